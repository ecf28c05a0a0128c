/*
 * Reads typed members out of a parsed reply and reports a mismatch as an error instead of
 * converting. value and object parse the text; the member readers then combine a lookup with a
 * conversion, through required or optional_member. These two templates decide what absence and
 * null mean, while the conversions check only the JSON type and range. Errors found in a member
 * carry its key in front.
 */
#include "service/reply.hpp"

#include <limits>

#include "utils/json_strict.hpp"

namespace quorix::service::reply {

namespace {

// Gives texts such as "`expiresIn`: missing". The returned unexpected converts to a Result of
// whatever type the caller answers.
std::unexpected<std::string> bad(std::string_view key, std::string_view what) {
    return std::unexpected("`" + std::string(key) + "`: " + std::string(what));
}

const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(std::string(key));
    // The pointer refers into object and is valid only while that object lives unchanged. A member
    // holding null is found; nullptr means absent.
    return it == object.end() ? nullptr : &*it;
}

// The result has two layers: an error for a wrong type, and inside a success none for absent or
// null. Callers have to check both.
template <class T, class Read>
Result<std::optional<T>> optional_member(const nlohmann::json& object, std::string_view key, Read read) {
    const auto* v = find(object, key);
    if (!v || v->is_null())
        return std::optional<T>();
    auto r = read(*v);
    if (!r)
        return bad(key, r.error());
    return std::optional<T>(std::move(*r));
}

// The return type is taken from the reader; the decltype expression is never run. A null member
// goes to the reader like any other value and fails there as a wrong type, not as "missing".
template <class Read> auto required(const nlohmann::json& object, std::string_view key, Read read) -> decltype(read(object)) {
    const auto* v = find(object, key);
    if (!v)
        return bad(key, "missing");
    auto r = read(*v);
    if (!r)
        return bad(key, r.error());
    return r;
}

Result<bool> as_bool(const nlohmann::json& v) {
    if (!v.is_boolean())
        return std::unexpected(std::string("not a boolean"));
    return v.get<bool>();
}

Result<std::vector<std::string>> as_texts(const nlohmann::json& v) {
    if (!v.is_array())
        return std::unexpected(std::string("not an array"));
    std::vector<std::string> out;
    // One element of another type, null included, fails the whole list; an empty array gives an
    // empty list.
    for (const auto& e : v) {
        if (!e.is_string())
            return std::unexpected(std::string("an element is not a string"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

} // namespace

Result<nlohmann::json> value(std::string_view text) {
    utils::JsonReadOptions options;
    // Without this option a repeated key would keep its last value, as it does for request_json,
    // and a contradictory record would go unnoticed.
    options.duplicates = utils::DuplicateKeys::Refuse;
    return utils::read_json(text, options);
}

Result<nlohmann::json> object(std::string_view text) {
    auto v = value(text);
    if (!v)
        return v;
    if (!v->is_object())
        return std::unexpected(std::string("not an object"));
    return v;
}

Result<std::string> as_text(const nlohmann::json& v) {
    if (!v.is_string())
        return std::unexpected(std::string("not a string"));
    return v.get<std::string>();
}

Result<std::uint64_t> as_u64(const nlohmann::json& v) {
    // The check is on the stored number type, so -1 and 1.0 are refused rather than converted.
    if (!v.is_number_unsigned())
        return std::unexpected(std::string("not an unsigned integer"));
    return v.get<std::uint64_t>();
}

Result<std::string> text(const nlohmann::json& object, std::string_view key) { return required(object, key, as_text); }
Result<bool> boolean(const nlohmann::json& object, std::string_view key) { return required(object, key, as_bool); }
Result<std::uint64_t> u64(const nlohmann::json& object, std::string_view key) { return required(object, key, as_u64); }

Result<std::uint32_t> u32(const nlohmann::json& object, std::string_view key) {
    auto v = TRY(u64(object, key));
    // 4294967295 passes and 4294967296 fails; without the check the cast would turn the latter
    // into 0.
    if (v > std::numeric_limits<std::uint32_t>::max())
        return bad(key, "out of range");
    return static_cast<std::uint32_t>(v);
}

Result<std::int64_t> i64(const nlohmann::json& object, std::string_view key) {
    return required(object, key, [](const nlohmann::json& v) -> Result<std::int64_t> {
        // Unsigned values come first because is_number_integer is true for them as well.
        // 9223372036854775807 passes, while 9223372036854775808 is out of range instead of turning
        // negative in the cast.
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(std::string("out of range"));
            return static_cast<std::int64_t>(v.get<std::uint64_t>());
        }
        if (!v.is_number_integer())
            return std::unexpected(std::string("not an integer"));
        return v.get<std::int64_t>();
    });
}

Result<double> f64(const nlohmann::json& object, std::string_view key) {
    return required(object, key, [](const nlohmann::json& v) -> Result<double> {
        if (!v.is_number())
            return std::unexpected(std::string("not a number"));
        // Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 reads
        // as 9007199254740992.
        return v.get<double>();
    });
}

Result<std::vector<std::string>> texts(const nlohmann::json& object, std::string_view key) {
    return required(object, key, as_texts);
}

Result<nlohmann::json> member_object(const nlohmann::json& object, std::string_view key) {
    return required(object, key, [](const nlohmann::json& v) -> Result<nlohmann::json> {
        if (!v.is_object())
            return std::unexpected(std::string("not an object"));
        // Returns a copy, so the result stays usable after the enclosing object is gone.
        return v;
    });
}

Result<nlohmann::json> member_array(const nlohmann::json& object, std::string_view key) {
    return required(object, key, [](const nlohmann::json& v) -> Result<nlohmann::json> {
        if (!v.is_array())
            return std::unexpected(std::string("not an array"));
        return v;
    });
}

Result<std::optional<std::string>> optional_text(const nlohmann::json& object, std::string_view key) {
    return optional_member<std::string>(object, key, as_text);
}

Result<std::optional<bool>> optional_boolean(const nlohmann::json& object, std::string_view key) {
    return optional_member<bool>(object, key, as_bool);
}

Result<std::optional<std::vector<std::string>>> optional_texts(const nlohmann::json& object, std::string_view key) {
    // An empty array gives an empty list, which callers can tell from the none of an absent
    // member.
    return optional_member<std::vector<std::string>>(object, key, as_texts);
}

} // namespace quorix::service::reply
