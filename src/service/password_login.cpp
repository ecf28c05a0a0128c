/*
 * Checks the user's input, posts it to the service and turns the answer into a saved login or a
 * pending second factor. login_password sends the challenge derived from the verifier, not the
 * verifier itself. If a second factor is demanded, it stores the verifier, challenge id, site,
 * deadline and login generation in the AUTH state, and login_two_factor needs that stored step to
 * send the verifier with the code. The generation ties both calls to one attempt: once
 * LOGIN_GENERATION differs, the attempt counts as cancelled.
 */
#include "service/password_login.hpp"

#include "service/account.hpp"
#include "service/auth_state.hpp"
#include "service/reply.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "service/texts.hpp"
#include "service/token_response.hpp"
#include "utils/build_settings.hpp"
#include "utils/digest.hpp"
#include "utils/utf8.hpp"

namespace quorix::service {

namespace {

constexpr std::string_view PASSWORD_PATH = "/api/desktop/auth/password";
constexpr std::string_view TWO_FACTOR_PATH = "/api/desktop/auth/two-factor";

bool has_control(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_utf8 moves pos past what it read, and 0xFFFFFFFF marks bytes that are not UTF-8.
        // Malformed text is thus refused along with control characters.
        const std::uint32_t c = utils::decode_utf8(text, pos);
        if (c == 0xFFFFFFFF || utils::is_control(c))
            return true;
    }
    return false;
}

bool username_valid(const std::string& username) {
    // The limit counts bytes: 85 three-byte characters (255) fit, 86 (258) do not. Trimming only
    // tests for a blank name; the name is sent as typed.
    return username.size() <= 256 && !utils::trim_unicode_whitespace(username).empty() && !has_control(username);
}

// Either access_token is set and the rest keeps its defaults, or it is none and the other three
// members are filled.
struct PasswordReply {
    std::optional<std::string> access_token;
    std::string status;
    std::string challenge_id;
    std::uint64_t expires_in = 0;
};

// An object with a string accessToken is Authorized whatever else it holds; otherwise the three
// members of the second-factor shape are required.
Result<PasswordReply> read_password_reply(std::string_view text) {
    auto object = TRY(reply::object(text));
    PasswordReply r;
    if (auto token = reply::text(object, "accessToken")) {
        r.access_token = std::move(*token);
        return r;
    }
    auto status = reply::text(object, "status");
    auto id = reply::text(object, "challengeId");
    auto expires = reply::u64(object, "expiresIn");
    // The user does not see this text, because request() replaces a reader's failure with the
    // contract message.
    if (!status || !id || !expires)
        return std::unexpected(std::string("data did not match any variant of untagged enum PasswordResponse"));
    r.status = std::move(*status);
    r.challenge_id = std::move(*id);
    r.expires_in = *expires;
    return r;
}

std::chrono::steady_clock::time_point monotonic() {
    return utils::build_settings::monotonic_now(platform::Env::current());
}

// The answer is only a snapshot, so login_password asks again after its request.
bool moved(std::uint64_t generation) { return LOGIN_GENERATION.load() != generation; }

Result<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

} // namespace

std::string challenge_of(const std::string& verifier) { return utils::sha256_base64url(verifier); }

Result<std::string> login_password(const std::string& username, const std::string& password,
                                   const std::optional<std::string>& turnstile_token) {
    if (!username_valid(username) || password.empty() || password.size() > 16'384 ||
        (turnstile_token && turnstile_token->size() > 8'192))
        return fail(INVALID_CREDENTIALS_INPUT);

    // Held across the network request, so another sign-in through these functions waits for this
    // one. moved() does not take AUTH and can therefore notice a change meanwhile.
    auto auth = AUTH.lock();
    auto begun = TRY(begin_login(*auth));
    const std::uint64_t generation = begun.generation;
    // Both pointers refer into begun, which has to outlive them.
    const utils::Url* site = &begun.site;
    std::string* verifier = &begun.verifier;
    if (moved(generation))
        return fail(DESKTOP_LOGIN_CANCELLED);

    // Without a Turnstile token the key is still sent, with the value null.
    nlohmann::json body = {{"username", username},
                           {"password", password},
                           {"challenge", challenge_of(*verifier)},
                           {"turnstileToken", turnstile_token ? nlohmann::json(*turnstile_token) : nlohmann::json()}};
    auto answer = TRY(request(*site, Method::Post, PASSWORD_PATH, std::nullopt, body, read_password_reply));
    if (answer.access_token)
        return save_login(*site, *answer.access_token, generation);

    // expiresIn is accepted from 1 to 300 seconds; 0 or 301 is a contract breach and stores
    // nothing.
    if (answer.status != TWO_FACTOR_REQUIRED || !secret_valid(answer.challenge_id) || answer.expires_in < 1 ||
        answer.expires_in > 300)
        return fail(CONTRACT_MESSAGE);
    // The request may have taken seconds, and an attempt cancelled meanwhile must not leave a
    // pending step behind.
    if (moved(generation))
        return fail(DESKTOP_LOGIN_CANCELLED);
    // The deadline counts from the handling of the reply, on the monotonic clock. The verifier is
    // moved out here, so nothing after this may read it from begun.
    auth->two_factor = TwoFactor{std::move(answer.challenge_id), std::move(*verifier), site->href(),
                                 monotonic() + std::chrono::seconds(answer.expires_in), generation};
    return std::string(TWO_FACTOR_REQUIRED);
}

Result<std::string> login_two_factor(const std::string& code) {
    if (code.empty() || code.size() > 128 || has_control(code))
        return fail(INVALID_TWO_FACTOR_INPUT);

    auto auth = AUTH.lock();
    auto site = TRY(site_url());
    if (!auth->two_factor)
        return fail(DESKTOP_NO_PENDING_TWO_FACTOR);
    // A copy, because the stored step is reset below before step.generation is used.
    const TwoFactor step = *auth->two_factor;
    // At exactly the deadline the step is already expired. The site is read anew on every call, so
    // a changed setting also ends it. After the reset a further try reports
    // DESKTOP_NO_PENDING_TWO_FACTOR.
    if (step.deadline <= monotonic() || step.site != site.href() || moved(step.generation)) {
        auth->two_factor.reset();
        return fail(DESKTOP_AUTH_EXPIRED_OR_INVALID);
    }

    nlohmann::json body = {{"challengeId", step.challenge_id}, {"verifier", step.verifier}, {"code", code}};
    auto answer = request(site, Method::Post, TWO_FACTOR_PATH, std::nullopt, body, read_token_response);
    if (!answer) {
        // Only this error ends the step. After a refused code or a timeout it stays, and the user
        // can try again until the deadline.
        if (answer.error() == DESKTOP_AUTH_EXPIRED_OR_INVALID)
            auth->two_factor.reset();
        return std::unexpected(answer.error());
    }
    if (!answer->access_token)
        return fail(CONTRACT_MESSAGE);
    // The step is used up once a token arrived, even if save_login then fails.
    auth->two_factor.reset();
    return save_login(site, *answer->access_token, step.generation);
}

} // namespace quorix::service
