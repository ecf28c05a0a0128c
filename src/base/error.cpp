/*
 * Renders an error in two forms: display() puts the kind's prefix before the message, while
 * debug() puts the kind's name around a rendering of the cause. For lower-layer kinds that
 * rendering is stored when the error is built; for the others it is quoted from the message at
 * each call. debug_quote does the quoting on both paths.
 */
#include "base/error.hpp"

#include <cstdio>

namespace quorix::utils {

namespace {
// The short constructor and debug() both rely on this set: a kind listed here is printed from
// m_debug, so that field must be filled for it.
bool is_lower_layer(AppError::Kind k) {
    return k == AppError::Kind::Database || k == AppError::Kind::Io || k == AppError::Kind::Json ||
           k == AppError::Kind::Http;
}

const char* prefix(AppError::Kind k) {
    switch (k) {
    case AppError::Kind::Database: return "Database error: ";
    case AppError::Kind::Io: return "IO error: ";
    case AppError::Kind::Json: return "JSON error: ";
    case AppError::Kind::Http: return "HTTP error: ";
    case AppError::Kind::Keychain: return "Keychain error: ";
    case AppError::Kind::Provider: return "Provider error: ";
    case AppError::Kind::Model: return "Model error: ";
    case AppError::Kind::Client: return "Client error: ";
    case AppError::Kind::Config: return "Config error: ";
    case AppError::Kind::NotFound: return "Not found: ";
    case AppError::Kind::InvalidInput: return "Invalid input: ";
    case AppError::Kind::Other: return "";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new kind has no prefix.
    return "";
}

const char* name(AppError::Kind k) {
    switch (k) {
    case AppError::Kind::Database: return "Database";
    case AppError::Kind::Io: return "Io";
    case AppError::Kind::Json: return "Json";
    case AppError::Kind::Http: return "Http";
    case AppError::Kind::Keychain: return "Keychain";
    case AppError::Kind::Provider: return "Provider";
    case AppError::Kind::Model: return "Model";
    case AppError::Kind::Client: return "Client";
    case AppError::Kind::Config: return "Config";
    case AppError::Kind::NotFound: return "NotFound";
    case AppError::Kind::InvalidInput: return "InvalidInput";
    case AppError::Kind::Other: return "Other";
    }
    return "";
}
} // namespace

AppError::AppError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {
    // A lower-layer kind built without its own debug form falls back to the quoted message. It
    // reads m_message because the parameter has already been moved from.
    if (is_lower_layer(kind)) m_debug = debug_quote(m_message);
}

AppError::AppError(Kind kind, std::string description, std::string debug)
    : m_kind(kind), m_message(std::move(description)), m_debug(std::move(debug)) {}

std::string AppError::display() const { return prefix(m_kind) + m_message; }

std::string AppError::debug() const {
    std::string out = name(m_kind);
    out += '(';
    out += is_lower_layer(m_kind) ? m_debug : debug_quote(m_message);
    out += ')';
    return out;
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative without this cast, and the
        // range test below would escape them as controls.
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls (U+0080..U+009F) arrive as 0xC2 0x80..0x9F and are escaped like the C0 ones.
        if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
            out += buf;
            ++i;
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                // Other bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 characters
                // whole.
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace quorix::utils
