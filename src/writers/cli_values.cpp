// The value operations the command-line catalogue writers share. Depends on the format toolkit only, so
// that the Hermes reader can be fuzzed without the rest of the writers.
#include <algorithm>

#include "config/client_types.hpp"
#include "utils/json_strict.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"
#include "writers/cli_adapters.hpp"

namespace quorix::writers::cli_adapters {

namespace {

// Stands for a failed decode in free_of_controls. It lies above U+10FFFF, so it cannot clash with
// a real character.
constexpr std::size_t BAD = 0xFFFFFFFFu;

// No control character anywhere; text that is not UTF-8 fails too.
bool free_of_controls(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_utf8 moves pos forward; the loop has no other step.
        const std::uint32_t cp = utils::decode_utf8(text, pos);
        if (cp == BAD || utils::is_control(cp))
            return false;
    }
    return true;
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The length is compared first, since the subtraction would wrap around for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view trim_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

} // namespace

// Success also means that find_client_type has a row for this type: render and selection_endpoint
// dereference it afterwards without a test of their own.
Result<void> count(std::string_view client_type, std::size_t files) {
    const config::ClientType* row = config::find_client_type(client_type);
    if (!row || (row->family != config::WriterFamily::CliCatalog && row->family != config::WriterFamily::CliSingleModel))
        return std::unexpected(std::string("Unsupported CLI adapter"));
    const std::size_t expected = row->files.count;
    if (files != expected)
        return std::unexpected(std::string(client_type) + " requires exactly " + std::to_string(expected) +
                               " configuration files");
    return {};
}

// The path is trimmed of trailing slashes, then gets "/v1" unless it ends in it: "/api/" becomes
// "/api/v1", "/v1/" becomes "/v1", and a bare "/" becomes "/v1".
Result<std::string> endpoint(std::string_view base_url) {
    const std::string invalid = "Invalid CLI endpoint";
    // Tested on the raw text before parsing, because a URL parser may drop outer white space or
    // control characters without an error.
    if (utils::trim_unicode_whitespace(base_url) != base_url || !free_of_controls(base_url))
        return std::unexpected(invalid);
    auto url = utils::Url::parse(base_url);
    if (!url)
        return std::unexpected(invalid);
    if ((url->scheme() != "https" && url->scheme() != "http") || !url->host() || !url->username().empty() ||
        !url->password().empty() || url->query() || url->fragment())
        return std::unexpected(std::string("CLI endpoint must be HTTP(S) without credentials, query or fragment"));
    const std::string pathname = url->pathname();
    // Trimming comes before the search for request paths, so "/v1/models/" is refused just like
    // "/v1/models".
    std::string path(trim_slashes(pathname));
    for (const std::string_view request : {"/chat/completions", "/responses", "/messages", "/models"})
        if (ends_with(path, request))
            return std::unexpected(std::string("Use an API base URL, not a request endpoint"));
    if (!ends_with(path, "/v1"))
        path += "/v1";
    url->set_pathname(path);
    // trim_slashes returns a view into the result of href(), so it is copied into a string within
    // the same expression.
    return std::string(trim_slashes(url->href()));
}

// Makes the checks of render in one go for all models, dropping the reason for a failure. An empty
// selection gives none, and a single unfit model rejects the whole selection.
std::optional<std::string> selection_endpoint(const WriterInput& in, std::span<const Model> models) {
    if (models.empty() || !count(in.client_type, in.texts.size()))
        return std::nullopt;
    const config::ClientType& row = *config::find_client_type(in.client_type);
    if ((config::protocol_bit(in.provider.protocol) & row.writer_protocols) == 0)
        return std::nullopt;
    if (!plain(in.provider.api_key) || in.provider.id.empty())
        return std::nullopt;
    for (const Model& model : models)
        if (!plain(model.name) || (model.context_window && *model.context_window <= 0))
            return std::nullopt;
    auto base = endpoint(in.provider.base_url);
    if (!base)
        return std::nullopt;
    return std::move(*base);
}

// "my model" passes, as white space is refused only at the ends; " model" and "${KEY}" do not. A
// lone "$" or "{" is allowed.
bool plain(std::string_view text) {
    // The test for empty is needed on its own, because an empty text equals its trimmed form and
    // would pass the comparison.
    if (utils::trim_unicode_whitespace(text).empty() || utils::trim_unicode_whitespace(text) != text)
        return false;
    if (!free_of_controls(text))
        return false;
    for (const std::string_view form : {"${", "{env:", "{file:"})
        if (text.find(form) != std::string_view::npos)
            return false;
    return true;
}

// A member that is missing, not a string or not plain gives the same empty result, so the caller
// cannot tell these cases apart.
std::optional<std::string> text(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object())
        return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string() || !plain(it->get_ref<const std::string&>()))
        return std::nullopt;
    return it->get<std::string>();
}

// Searches the whole tree and stops at the first hit. "$include" and "$ref" count whatever their
// value, while "source" counts only with one of three values: {"source":"env"} is a hit,
// {"source":"other"} is not. Apart from those names, keys are not searched for placeholders.
bool references(const nlohmann::json& value) {
    if (value.is_object()) {
        if (value.contains("$include") || value.contains("$ref"))
            return true;
        if (const auto source = value.find("source"); source != value.end() && source->is_string()) {
            const auto& s = source->get_ref<const std::string&>();
            if (s == "env" || s == "file" || s == "exec")
                return true;
        }
        return std::any_of(value.begin(), value.end(), [](const nlohmann::json& member) { return references(member); });
    }
    if (value.is_array())
        return std::any_of(value.begin(), value.end(),
                           [](const nlohmann::json& element) { return references(element); });
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return s.find("${") != std::string::npos || s.find("{env:") != std::string::npos ||
               s.find("{file:") != std::string::npos;
    }
    return false;
}

// For the path a, b the values {} and {"a":{}} pass, while {"a":1} and {"a":null} are refused. A
// pass therefore means that put can follow the path without replacing a value of another type.
Result<void> branch(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
    const nlohmann::json* at = &value;
    for (const std::string_view key : path) {
        if (!at->is_object())
            return std::unexpected(std::string(MEMBER_NOT_OBJECT));
        const auto it = at->find(key);
        if (it == at->end())
            return {};
        at = &*it;
    }
    // The loop tests each value before looking inside it, so the one found under the last key
    // still has to be tested here.
    if (!at->is_object())
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    return {};
}

Result<void> object(const nlohmann::json& value) {
    if (!value.is_object())
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    return {};
}

// Only the key names are compared; the values under allowed keys are not looked at. An empty
// object passes.
Result<void> conflict(const nlohmann::json& entry, std::initializer_list<std::string_view> allowed) {
    if (!entry.is_object())
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    for (const auto& [key, member] : entry.items())
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            return std::unexpected(std::string(UNSUPPORTED_OVERRIDES));
    return {};
}

// On {} with the path a, b, the first round creates "a" as an object and the second stores the
// value under "b". An empty path changes nothing.
void put(nlohmann::json& root, std::initializer_list<std::string_view> path, nlohmann::json value) {
    nlohmann::json* at = &root;
    std::size_t left = path.size();
    for (const std::string_view key : path) {
        nlohmann::json& member = (*at)[std::string(key)];
        if (--left == 0) {
            member = std::move(value);
            return;
        }
        // operator[] has just created a missing member as null, which becomes an object here. An
        // existing string or array would be replaced in the same way and lost, hence the need to
        // check the path beforehand.
        if (!member.is_object())
            member = nlohmann::json::object();
        at = &member;
    }
}

Result<std::string> encode(const nlohmann::json& value) {
    auto text = utils::pretty_json(value);
    if (!text)
        return std::unexpected(std::string("Cannot encode CLI configuration"));
    return text;
}

// A slash in the model id is not escaped: "quorix-x" and "org/m" give "quorix-x/org/m". The model
// id is what follows the managed id and its slash, not what follows the last slash.
std::string reference(std::string_view managed, std::string_view model_id) {
    return std::string(managed) + "/" + std::string(model_id);
}

} // namespace quorix::writers::cli_adapters
