/*
 * Turns a client's configuration texts into one connection verdict. The path-based inspect applies
 * the version gate, resolves and reads the file set, and hands the texts to inspect_contents,
 * which picks a reader through the client's family row. judge then compares what the reader found
 * with the saved providers and chooses the summary. A failed step returns its error at once, while
 * an incomplete configuration is a successful result with configured left false.
 */
#include "writers/inspect.hpp"
#include "writers/families.hpp"
#include "writers/inspect_json.hpp"

#include <algorithm>

#include "config/client_types.hpp"
#include "config/config_file.hpp"
#include "config/config_locations.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace quorix::writers {

namespace {

using namespace inspect_json;

// A missing version does not pass. Without a dot, find returns npos and substr keeps the whole
// text, so "2" and "2.1.0" pass while "20.1" gives "20" and "v2.0" gives "v2", which do not.
bool opencode_version(const std::optional<std::string>& version) {
    if (!version)
        return false;
    const std::string_view v = *version;
    return v.substr(0, v.find('.')) == "2";
}

// An endpoint a client can be said to be connected through: plain http(s) with a host and nothing else.
bool usable_endpoint(const std::optional<std::string>& endpoint) {
    if (!endpoint)
        return false;
    auto url = utils::Url::parse(*endpoint);
    // same_endpoint ignores user info, query and fragment, so a URL carrying them may still name a
    // provider in judge, yet this test keeps configured false.
    return url && (url->scheme() == "http" || url->scheme() == "https") && url->host() && !url->host()->empty() &&
           url->username().empty() && url->password().empty() && !url->query() && !url->fragment();
}

std::string without_trailing_slashes(std::string path) {
    // "/v1//" becomes "/v1" and "/" becomes empty, so a bare host compares equal with or without
    // its final slash.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

nlohmann::ordered_json to_json(const ClientConnection& c) {
    const auto optional = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    // ordered_json keeps insertion order, so the order of the assignments below is the order of
    // the keys in the output.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["configured"] = c.configured;
    out["provider_id"] = optional(c.provider_id);
    out["provider_name"] = optional(c.provider_name);
    out["model_name"] = optional(c.model_name);
    out["summary"] = c.summary;
    return out;
}

bool same_endpoint(std::string_view a, std::string_view b) {
    auto x = utils::Url::parse(a);
    auto y = utils::Url::parse(b);
    if (!x || !y)
        return false;
    return x->scheme() == y->scheme() && x->host() == y->host() && x->port_or_default() == y->port_or_default() &&
           without_trailing_slashes(x->pathname()) == without_trailing_slashes(y->pathname());
}

ClientConnection judge(const DetectedConnection& found, std::span<const Provider> providers) {
    ClientConnection out;
    if (found.endpoint) {
        const Provider* match = nullptr;
        std::size_t matches = 0;
        for (const Provider& p : providers) {
            if (p.protocol == found.protocol && same_endpoint(p.base_url, *found.endpoint)) {
                match = &p;
                ++matches;
            }
        }
        // Two providers with the same protocol and endpoint cannot be told apart, so with 0 or 2
        // matches the id and name stay absent instead of naming one by chance.
        if (matches == 1) {
            out.provider_id = match->id;
            out.provider_name = match->name;
        }
    }
    // The provider match plays no part here: a client pointed at an endpoint that no provider has
    // can still be configured.
    out.configured = found.has_credential && usable_endpoint(found.endpoint) && found.model && !blank(*found.model);
    out.summary = out.configured ? CONFIGURED_SUMMARY : NOT_CONFIGURED_SUMMARY;
    out.model_name = found.model;
    return out;
}

Result<ClientConnection> inspect_contents(std::string_view type, std::span<const std::optional<std::string>> texts,
                                          std::span<const Provider> providers) {
    const config::ClientType* row = config::find_client_type(type);
    const FamilyRow* family = row ? family_row(row->family) : nullptr;
    // An unknown type, a family without a row and a family without a reader all end in the same
    // message.
    if (!family || !family->inspect)
        return fail(DETECTION_ONLY);
    auto found = family->inspect(config::writer_type(*row), texts);
    if (!found)
        return fail(found.error());
    return judge(*found, providers);
}

Result<ClientConnection> inspect(const database::Client& client, std::span<const Provider> providers,
                                 const platform::Env& env) {
    const std::string& type = client.client_type;
    const config::ClientType* row = config::find_client_type(type);
    const FamilyRow* family = row ? family_row(row->family) : nullptr;
    if (family && family->opencode_version_gate && !opencode_version(client.version))
        return fail("Unsupported OpenCode version");
    auto paths = config::client_config_paths(client, env);
    if (!paths)
        return fail(paths.error());
    FileTexts texts;
    for (const auto& path : *paths) {
        auto text = config::read_optional(path);
        if (!text)
            return fail(text.error());
        // An absent file is pushed as an empty slot, because readers find their texts by position;
        // skipping it would shift the later ones.
        texts.push_back(std::move(*text));
    }
    // Codex Desktop counts as connected only through the Codex CLI default configuration it shares.
    if (family && family->inspects_through) {
        const auto at = config::file_index(*row, *family->inspects_through);
        // If the shared file has no index in this row, or the index is past the texts read, its
        // slot is empty, as if the file did not exist. The second slot is left empty on purpose:
        // the reader is given nothing from this client's other files.
        FileTexts shared{at && texts.size() > *at ? std::move(texts[*at]) : std::nullopt, std::nullopt};
        return inspect_contents(type, shared, providers);
    }
    return inspect_contents(type, texts, providers);
}

Result<ClientConnection> inspect(const database::Client& client, std::span<const Provider> providers) {
    return inspect(client, providers, platform::Env::current());
}

} // namespace quorix::writers
