/*
 * Runs the browser sign-in as a start followed by repeated polls, with the progress kept in
 * AuthState.pending between calls. The start binds a loopback listener, registers its port, path
 * and state with the service, checks the reply and opens the authorisation page. Each poll first
 * waits for the listener's code, then exchanges it with the device code and verifier for a token,
 * which save_login confirms and stores. Start and poll hold AUTH across their network requests, so
 * a cancel first moves LOGIN_GENERATION without that lock and clears the state afterwards. Both
 * compare the generation after slow steps.
 */
#include "service/browser_login.hpp"

#include <algorithm>
#include <vector>

#include "platform/env.hpp"
#include "service/account.hpp"
#include "service/auth_state.hpp"
#include "service/desktop_callback.hpp"
#include "service/password_login.hpp"
#include "service/reply.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "service/texts.hpp"
#include "service/token_response.hpp"
#include "utils/build_settings.hpp"

namespace quorix::service {

namespace {

constexpr std::string_view START_PATH = "/api/desktop/auth/start";
constexpr std::string_view TOKEN_PATH = "/api/desktop/auth/token";
constexpr std::string_view LOGOUT_PATH = "/api/desktop/auth/logout";
// Equal to the longest expiresIn that login_start accepts. The listener is bound before the
// service's reply is known, so its limit cannot be taken from that reply.
constexpr std::chrono::seconds LISTENER_LIMIT{600};
constexpr std::chrono::seconds MAX_INTERVAL{60};
constexpr std::chrono::seconds SLOW_DOWN_STEP{5};

// Keeps the device code apart from LoginStart, which is returned to the caller; the code itself
// goes only into Pending for the token request.
struct StartResponse {
    std::string device_code;
    LoginStart start;
};

Result<StartResponse> read_start(std::string_view text) {
    auto object = TRY(reply::object(text));
    auto device = reply::text(object, "deviceCode");
    auto uri = reply::text(object, "verificationUri");
    auto code = reply::text(object, "userCode");
    auto expires = reply::u64(object, "expiresIn");
    auto interval = reply::u64(object, "interval");
    if (!device || !uri || !code || !expires || !interval)
        return std::unexpected(std::string("start reply"));
    return StartResponse{std::move(*device), {std::move(*uri), std::move(*code), *expires, *interval}};
}

// The deadline and next_poll are set and compared through this one clock; mixing in another would
// make those comparisons meaningless.
std::chrono::steady_clock::time_point monotonic() {
    return utils::build_settings::monotonic_now(platform::Env::current());
}

bool moved(std::uint64_t generation) { return LOGIN_GENERATION.load() != generation; }

template <class T = void>
Result<T> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Decodes '+' to a space and %XX to one byte, so "a%26b+c" gives "a&b c". A '%' without two hex
// digits after it is kept as it stands.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        auto hex = [](char h) {
            if (h >= '0' && h <= '9')
                return h - '0';
            if (h >= 'a' && h <= 'f')
                return h - 'a' + 10;
            if (h >= 'A' && h <= 'F')
                return h - 'A' + 10;
            return -1;
        };
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Form encoding of a value made of ASCII letters only (the three modes).
std::string query_with_mode(const std::optional<std::string>& query, const std::string& mode) {
    std::string q = query.value_or("");
    if (!q.empty())
        q += "&";
    return q + "login=" + mode;
}

} // namespace

nlohmann::ordered_json LoginStart::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["verificationUri"] = verification_uri;
    j["userCode"] = user_code;
    j["expiresIn"] = expires_in;
    j["interval"] = interval;
    return j;
}

Result<void> validate_verification(const utils::Url& site, std::string_view uri, std::string_view user_code) {
    auto url = utils::Url::parse(uri);
    // Opaque origins serialise as "null" and would compare equal to each other, so that value is
    // refused separately from the origin comparison.
    if (!url || !url->username().empty() || !url->password().empty() || url->fragment() ||
        url->origin() != site.origin() || url->origin() == "null" || url->pathname() != "/desktop/authorize" ||
        !url->query())
        return fail(CONTRACT_MESSAGE);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string_view query = *url->query();
    std::size_t start = 0;
    // The query is split before decoding, so an encoded '&' or '=' stays inside its value. For
    // "userCode=AB" of length 11, end becomes 11 and start 12, which ends the loop. Empty pieces
    // are skipped, so a trailing '&' does no harm, but a second pair such as "&x" makes the check
    // below fail.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            pairs.emplace_back(form_decode(pair.substr(0, eq)),
                               eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    if (pairs.size() != 1 || pairs[0].first != "userCode" || pairs[0].second != user_code)
        return fail(CONTRACT_MESSAGE);
    return {};
}

Result<LoginStart> login_start(const std::optional<std::string>& mode_arg, const OpenUrl& open_url) {
    const std::string mode = mode_arg.value_or("google");
    if (mode != "google" && mode != "account" && mode != "register")
        return fail<LoginStart>(CONTRACT_MESSAGE);

    auto auth = AUTH.lock();
    // Clears the earlier sign-in and takes a new generation. From here on, a failure leaves no
    // pending sign-in, because auth->pending is filled only at the end.
    auto begun = TRY(begin_login(*auth));
    const std::uint64_t generation = begun.generation;
    const utils::Url* site = &begun.site;
    std::string* verifier = &begun.verifier;
    auto path_secret = TRY(random_secret());
    auto state = TRY(random_secret());
    const std::string path = std::string(CALLBACK_PATH_PREFIX) + path_secret;

    auto callback = TRY(Callback::bind(path, state, utils::build_settings::time_limit("LOGIN_CALLBACK", LISTENER_LIMIT),
                                       site->origin()));
    // From here on, every failure drops the new Callback, which stops its listener.
    if (auto stored = CALLBACK_ABORT.store(callback->abort_handle()); !stored)
        return fail<LoginStart>(CALLBACK_PROTECT_FAILED);
    // Must come after the abort handle is stored. end_sign_ins moves the counter first and then
    // aborts: if it ran before the store, this check sees the moved counter; if the counter moves
    // after this check, the abort finds the new handle in the slot.
    if (moved(generation))
        return fail<LoginStart>(DESKTOP_LOGIN_CANCELLED);

    // Only the challenge derived from the verifier is sent now. The verifier itself stays in
    // Pending until the token request, where it shows that the same client started the sign-in.
    const nlohmann::json body = {{"callbackPath", path},
                                 {"callbackPort", callback->port()},
                                 {"callbackState", state},
                                 {"challenge", challenge_of(*verifier)}};
    auto answer = TRY(request(*site, Method::Post, START_PATH, std::nullopt, body, read_start));
    const LoginStart& start = answer.start;
    // The bounds also keep the later conversions to seconds small, and an interval of at least 1
    // stops polls from reaching the service without a pause.
    if (!secret_valid(answer.device_code) || start.expires_in < 1 || start.expires_in > 600 || start.interval < 1 ||
        start.interval > 60 || start.user_code.empty() || start.user_code.size() > 32)
        return fail<LoginStart>(CONTRACT_MESSAGE);
    TRY_VOID(validate_verification(*site, start.verification_uri, start.user_code));
    if (moved(generation))
        return fail<LoginStart>(DESKTOP_LOGIN_CANCELLED);

    auto page = utils::Url::parse(start.verification_uri);
    if (!page)
        return fail<LoginStart>(CONTRACT_MESSAGE);
    // The mode is added only after validate_verification, which accepts nothing but the user code
    // in the query. "userCode=AB" becomes "userCode=AB&login=google".
    page->set_query(query_with_mode(page->query(), mode));
    if (!open_url || !open_url(page->href()))
        return fail<LoginStart>(BROWSER_OPEN_FAILED);

    const auto now = monotonic();
    Pending pending;
    pending.callback = std::move(callback);
    pending.verifier = std::move(*verifier);
    pending.device_code = answer.device_code;
    pending.site = site->href();
    pending.deadline = now + std::chrono::seconds(start.expires_in);
    // The first poll may go ahead at once; the interval counts from the first token request.
    pending.next_poll = now;
    pending.interval = std::chrono::seconds(start.interval);
    pending.generation = generation;
    auth->pending = std::move(pending);
    return start;
}

Result<std::string> login_poll() {
    auto auth = AUTH.lock();
    auto site = TRY(site_url());
    if (!auth->pending)
        return fail<std::string>(DESKTOP_NO_PENDING_LOGIN);
    Pending& p = *auth->pending;
    const auto now = monotonic();
    // The site is read anew on each poll, so changing it during a sign-in ends that sign-in and
    // keeps its codes from going to another site.
    if (now >= p.deadline || p.site != site.href()) {
        auth->pending.reset();
        return fail<std::string>(DESKTOP_AUTH_EXPIRED_OR_INVALID);
    }
    if (now < p.next_poll)
        return std::string("pending");
    // The pending sign-in owns the listener, so this reference and p are valid only until
    // auth->pending is reset.
    auto& callback = *std::static_pointer_cast<Callback>(p.callback);
    if (!p.code) {
        if (!callback.finished())
            return std::string("pending");
        auto result = callback.take_result();
        if (result && result->kind == ListenerResult::Kind::Code) {
            // The result is taken from the listener once and kept here, so later polls skip the
            // listener and send the same code again while the service answers "pending".
            p.code = std::move(result->text);
        } else {
            auth->pending.reset();
            if (result && result->kind == ListenerResult::Kind::Failure)
                return std::unexpected(std::move(result->text));
            return fail<std::string>(DESKTOP_AUTH_EXPIRED_OR_INVALID);
        }
    }
    // Set before the request so that a failed one also counts against the interval. With an
    // interval of 5 s, a poll at 100 s lets the next request out at 105 s.
    p.next_poll = now + p.interval;
    const std::uint64_t generation = p.generation;

    const nlohmann::json body = {{"code", *p.code}, {"deviceCode", p.device_code}, {"verifier", p.verifier}};
    auto answer = request(site, Method::Post, TOKEN_PATH, std::nullopt, body, read_token_response);
    // Compared before the answer is looked at, so a cancel wins over both success and error. A
    // token that arrived anyway is sent to the logout path, and the outcome of that is ignored.
    if (moved(generation)) {
        auth->pending.reset();
        if (answer && answer->access_token)
            (void)request_text(site, Method::Post, LOGOUT_PATH, *answer->access_token, std::nullopt);
        return fail<std::string>(DESKTOP_LOGIN_CANCELLED);
    }
    if (answer && answer->access_token) {
        if (!secret_valid(*answer->access_token)) {
            auth->pending.reset();
            return fail<std::string>(CONTRACT_MESSAGE);
        }
        auto saved = save_login(site, *answer->access_token, generation);
        // The listener is told whether the session was saved before the reset below drops it.
        callback.finish(saved.has_value());
        auth->pending.reset();
        return saved;
    }
    if (answer) {
        if (answer->status == "pending")
            return std::string("pending");
        auth->pending.reset();
        return fail<std::string>(CONTRACT_MESSAGE);
    }
    if (answer.error() == DESKTOP_SLOW_DOWN) {
        // Each slow-down adds 5 s up to the cap: 5 becomes 10, and 58 becomes 60. The clock is
        // read again because the request itself took time, so the longer wait starts at the
        // answer.
        p.interval = std::min(p.interval + SLOW_DOWN_STEP, MAX_INTERVAL);
        p.next_poll = monotonic() + p.interval;
        return std::string("pending");
    }
    // Only this error ends the sign-in. Others, such as a failed connection, are returned with the
    // pending state kept, so a later poll can try again until the deadline.
    if (answer.error() == DESKTOP_AUTH_EXPIRED_OR_INVALID)
        auth->pending.reset();
    return std::unexpected(answer.error());
}

void login_cancel() {
    // Must run before clear_sign_ins, which waits for AUTH. A poll in the middle of a request
    // holds that lock, and without the moved counter it could still complete the sign-in while the
    // cancel waits.
    end_sign_ins();
    clear_sign_ins();
}

void clear_sign_ins() {
    auto auth = AUTH.lock();
    auth->clear();
}

} // namespace quorix::service
