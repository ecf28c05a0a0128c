#include "app/registry.hpp"

#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <thread>

namespace quorix::app {

namespace {

// How a JSON value is named in an argument error ("integer `5`", "string \"x\"", ...).
std::string unexpected(const json& v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
        json tmp = v;
        return "floating point `" + tmp.dump() + "`";
    }
    case json::value_t::string:
        return "string " + json(v.get<std::string>()).dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_type(const json& v, const char* expected) {
    return "invalid type: " + unexpected(v) + ", expected " + expected;
}

} // namespace

std::string Args::error(const char* key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + reason;
}

Result<const json*> Args::required(const char* key) const {
    if (m_object.is_object()) {
        auto it = m_object.find(key);
        if (it != m_object.end()) return &*it;
    }
    return std::unexpected(error(key, "command " + m_command + " missing required key " + key));
}

Result<std::string> Args::text(const char* key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(error(key, invalid_type(**v, "a string")));
    return (*v)->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(const char* key) const {
    if (!m_object.is_object()) return std::optional<std::string>{};
    auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(error(key, invalid_type(*it, "a string")));
    return std::optional<std::string>{it->get<std::string>()};
}

Result<bool> Args::boolean(const char* key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean()) return std::unexpected(error(key, invalid_type(**v, "a boolean")));
    return (*v)->get<bool>();
}

Result<std::optional<bool>> Args::optional_boolean(const char* key) const {
    if (!m_object.is_object()) return std::optional<bool>{};
    auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null()) return std::optional<bool>{};
    if (!it->is_boolean()) return std::unexpected(error(key, invalid_type(*it, "a boolean")));
    return std::optional<bool>{it->get<bool>()};
}

Result<std::vector<std::string>> Args::text_list(const char* key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_array()) return std::unexpected(error(key, invalid_type(**v, "a sequence")));
    std::vector<std::string> out;
    out.reserve((*v)->size());
    for (const auto& item : **v) {
        if (!item.is_string()) return std::unexpected(error(key, invalid_type(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::uint32_t> Args::u32(const char* key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    const json& j = **v;
    if (j.is_number_unsigned()) {
        auto n = j.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(error(key, "invalid value: " + unexpected(j) + ", expected u32"));
        return static_cast<std::uint32_t>(n);
    }
    if (j.is_number_integer())
        return std::unexpected(error(key, "invalid value: " + unexpected(j) + ", expected u32"));
    return std::unexpected(error(key, invalid_type(j, "u32")));
}

Result<std::int64_t> Args::i64(const char* key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    const json& j = **v;
    if (j.is_number_unsigned()) {
        auto n = j.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(error(key, "invalid value: " + unexpected(j) + ", expected i64"));
        return static_cast<std::int64_t>(n);
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    return std::unexpected(error(key, invalid_type(j, "i64")));
}

Result<std::string> Args::one_of(const char* key, std::span<const char* const> variants) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    std::string expected;
    for (size_t i = 0; i < variants.size(); ++i) {
        if (i) expected += ", ";
        expected += "`" + std::string(variants[i]) + "`";
    }
    if (!(*v)->is_string())
        return std::unexpected(error(key, invalid_type(**v, "a string")));
    auto s = (*v)->get<std::string>();
    for (auto* var : variants)
        if (s == var) return s;
    return std::unexpected(error(key, "unknown variant `" + s + "`, expected one of " + expected));
}

Result<std::uint64_t> Args::channel_id(const char* key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    const json& j = **v;
    if (j.is_object()) {
        auto it = j.find("__channel");
        if (it != j.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    }
    return std::unexpected(error(key, "invalid channel value " + unexpected(j)));
}

namespace {

const Command* find(std::string_view name) {
    for (const auto& c : command_table())
        if (name == c.name) return &c;
    return nullptr;
}

Result<json> run(const Command& c, const json& args, Injected& injected) {
    // Nothing thrown may cross the registry: a stray exception answers with its text.
    try {
        Args a(c.name, args);
        return c.handler(a, injected);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown error"));
    }
}

} // namespace

bool dispatch(std::string_view name, json args, Injected injected, Reply reply) {
    const Command* c = find(name);
    if (!c) return false;
    if (c->dispatch == Dispatch::Inline) {
        reply(run(*c, args, injected));
        return true;
    }
    // Commands block freely (downloads, child processes), so each gets a thread of its own.
    std::thread([c, args = std::move(args), injected = std::move(injected), reply = std::move(reply)]() mutable {
        reply(run(*c, args, injected));
    }).detach();
    return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Result<json> invoke_blocking(std::string_view name, json args, Injected injected) {
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto future = promise->get_future();
    if (!dispatch(name, std::move(args), std::move(injected), [promise](Result<json> r) { promise->set_value(std::move(r)); }))
        return std::unexpected(not_found_text(name));
    return future.get();
}

std::string envelope(const Result<json>& r) {
    json out = json::object();
    if (r) {
        out["ok"] = true;
        out["value"] = *r;
    } else {
        out["ok"] = false;
        out["error"] = r.error();
    }
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace quorix::app
