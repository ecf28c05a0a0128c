/*
 * Checks registration input locally and posts it to the service. Both public functions validate
 * before any request is made and then go through post, which resolves the site and demands an
 * explicit success flag in the reply. Errors from the request itself pass through unchanged; only
 * a 2xx reply without that flag becomes the caller's refusal text.
 */
#include "service/registration.hpp"

#include <nlohmann/json.hpp>

#include "service/request.hpp"
#include "service/texts.hpp"
#include "utils/utf8.hpp"

namespace quorix::service {

namespace {

// Counts Unicode scalar values; none for text that is not UTF-8.
std::optional<std::size_t> char_count(std::string_view text) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size()) {
        if (utils::decode_utf8(text, pos) == 0xFFFFFFFF)
            return std::nullopt;
        ++count;
    }
    return count;
}

bool six_digits(std::string_view code) {
    // The code stays text, so leading zeros survive: "012345" is valid. Only ASCII digits pass.
    if (code.size() != 6)
        return false;
    for (char c : code)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool succeeded(const nlohmann::json& answer) {
    if (!answer.is_object())
        return false;
    auto it = answer.find("success");
    // Only the boolean true counts; "true" as a string or the number 1 reads as refused.
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

Result<void> post(const std::string& path, const nlohmann::json& body, std::string_view refused) {
    auto site = TRY(site_url());
    auto answer = TRY(request_json(site, Method::Post, path, std::nullopt, body));
    if (!succeeded(answer))
        return std::unexpected(std::string(refused));
    return {};
}

} // namespace

bool valid_email(std::string_view email) {
    if (email.size() > 254)
        return false;
    std::size_t pos = 0;
    while (pos < email.size()) {
        const std::uint32_t c = utils::decode_utf8(email, pos);
        // Everything below 0x21 covers the space and the ASCII control characters before it.
        if (c == 0xFFFFFFFF || c < 0x21 || utils::is_control(c) || utils::is_unicode_whitespace(c))
            return false;
    }
    const auto at = email.find('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    const std::string_view domain = email.substr(at + 1);
    return domain.find('.') != std::string_view::npos && domain.find('@') == std::string_view::npos;
}

Result<void> request_verification(const std::string& email) {
    if (!valid_email(email))
        return std::unexpected(std::string(INVALID_EMAIL));
    return post("/api/desktop/auth/verification", {{"email", email}}, DESKTOP_VERIFICATION_FAILED);
}

Result<void> register_account(const std::string& email, const std::string& password, const std::string& code) {
    const auto chars = char_count(password);
    // The password is measured in characters, not bytes: eight three-byte characters are 24 bytes
    // and pass. chars must be tested before it is read, since malformed UTF-8 gives none.
    if (!valid_email(email) || !chars || *chars < 8 || *chars > 128 || !six_digits(code))
        return std::unexpected(std::string(INVALID_REGISTRATION));
    return post("/api/desktop/auth/register", {{"email", email}, {"password", password}, {"code", code}},
                DESKTOP_REGISTRATION_FAILED);
}

} // namespace quorix::service
