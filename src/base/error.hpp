#pragma once
#include <string>
#include <string_view>

namespace quorix::utils {

// The store's one error type: a kind and its cause. The first four kinds carry a lower layer's
// error, kept as that layer's description and its debug rendering.
class AppError {
public:
    enum class Kind { Database, Io, Json, Http, Keychain, Provider, Model, Client, Config, NotFound, InvalidInput, Other };

    // A message kind (Keychain .. Other).
    AppError(Kind kind, std::string message);
    // A lower-layer kind (Database, Io, Json, Http): its description and its own debug form.
    AppError(Kind kind, std::string description, std::string debug);

    static AppError database(std::string description, std::string debug) {
        return {Kind::Database, std::move(description), std::move(debug)};
    }
    static AppError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
    static AppError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
    static AppError keychain(std::string m) { return {Kind::Keychain, std::move(m)}; }
    static AppError other(std::string m) { return {Kind::Other, std::move(m)}; }

    Kind kind() const { return m_kind; }
    const std::string& message() const { return m_message; }

    // "Database error: ..." and the like; Other shows its bare message.
    std::string display() const;
    // Kind name, then the cause's debug rendering in parentheses: Other("a \"b\"").
    std::string debug() const;

private:
    Kind m_kind;
    std::string m_message;
    std::string m_debug;
};

// A message as a double-quoted literal with backslash, quote and control characters escaped.
std::string debug_quote(std::string_view text);

} // namespace quorix::utils
