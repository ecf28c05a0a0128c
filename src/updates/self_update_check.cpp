/*
 * Asks the release endpoints in order whether a version newer than the running one exists. Every
 * endpoint template is filled and checked before a client is created and the first request goes
 * out. The first answer that is 204 or another 2xx decides; its document is parsed, compared with
 * the running version and tested for an acceptable download address, in that order. The result is
 * a PendingRelease that carries the address, signature, key and client settings, so later steps
 * need no second check.
 */
#include "updates/self_update_check.hpp"

#include <vector>

#include "updates/self_update_document.hpp"
#include "updates/self_update_settings.hpp"
#include "updates/version.hpp"
#include "utils/build_settings.hpp"
#include "utils/http_client_settings.hpp"
#include "utils/url.hpp"

namespace quorix::updates {

namespace bs = utils::build_settings;

namespace {

// The hook of every request the updater makes: connect time-out, https only, trusted anchors, the system's
// proxy.
Result<platform::http::ClientSettings> client_settings(const platform::Env& env) {
    return utils::http_client_settings({.connect_limit_name = "SELF_UPDATE_CONNECT",
                                        .connect_limit = CONNECT_LIMIT,
                                        .total_limit_name = "SELF_UPDATE_CHECK",
                                        .total_limit = CHECK_LIMIT,
                                        .trust = platform::http::Trust::BuiltIn,
                                        .system_proxy = true,
                                        .user_agent = "quorix/" + std::string(utils::version()),
                                        .max_redirects = MAX_REDIRECTS},
                                       env);
}

} // namespace

bool download_address_allowed(std::string_view text) {
    auto url = utils::Url::parse(text);
    // The parse result is tested first, so text that is not a URL gives false and is never
    // dereferenced.
    return url && url->scheme() == "https" && url->username().empty() && url->password().empty();
}

Result<std::optional<PendingRelease>> check_release(const nlohmann::ordered_json& settings,
                                                   std::string_view current_version, const platform::Env& env) {
    // Building the updater: the endpoints, the key and the client hook.
    auto endpoints = settings.find("endpoints");
    if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty())
        return std::unexpected(std::string("no endpoint"));
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string())
        return std::unexpected(std::string("no public key"));
    // These settings serve the check and are copied into the release below, where only the total
    // time limit changes.
    auto hook = TRY(client_settings(env));
    std::vector<std::string> addresses;
    for (const auto& e : *endpoints) {
        if (!e.is_string())
            return std::unexpected(std::string("endpoint is not text"));
        auto url = utils::Url::parse(fill_endpoint(e.get<std::string>(), current_version));
        // One bad entry fails the whole check, even when an earlier endpoint would have answered.
        if (!url || url->scheme() != "https")
            return std::unexpected(std::string("endpoint is not an https address"));
        addresses.push_back(url->href());
    }
    auto client = TRY(platform::http::Client::create(hook));

    // The endpoints in order; the first that answers decides.
    std::string last_error = "no endpoint answered";
    for (const auto& address : addresses) {
        platform::http::Request request;
        request.url = address;
        request.body_limit = RELEASE_DOCUMENT_LIMIT;
        request.skip_error_body = true;
        request.headers.emplace_back("Accept", "application/json");
        auto reply = client.send(request);
        // Transport failures and statuses outside 2xx are the only ones that lead on to the next
        // endpoint.
        if (!reply) {
            last_error = reply.error().detail;
            continue;
        }
        // Has to precede the range test, since 204 lies within 200 to 299 but brings no document.
        if (reply->status == 204)
            return std::optional<PendingRelease>();
        if (reply->status < 200 || reply->status > 299) {
            last_error = "status " + std::to_string(reply->status);
            continue;
        }
        auto doc = TRY(read_release_document(reply->body));
        auto order = compare_versions(doc.version, current_version);
        if (!order)
            return std::unexpected(std::string("versions do not compare"));
        // An equal version gives none too: 2.0.0 offered to a running 2.0.0 is no update. Such an
        // answer returns before its download address is looked at.
        if (*order != std::strong_ordering::greater)
            return std::optional<PendingRelease>();
        if (!download_address_allowed(doc.url))
            return std::unexpected(std::string("download address refused"));
        PendingRelease release;
        release.version = doc.version;
        release.current_version = std::string(current_version);
        release.notes = doc.notes;
        // The same text parsed a moment ago in download_address_allowed, so the result is there;
        // href stores the parsed form of the address.
        release.download_url = utils::Url::parse(doc.url)->href();
        release.mandatory = doc.mandatory;
        release.document = std::move(doc.document);
        release.signature = doc.signature;
        release.pubkey = pubkey->get<std::string>();
        release.client = hook;
        release.client.total_timeout = bs::time_limit("SELF_UPDATE_DOWNLOAD", DOWNLOAD_LIMIT, env);
        return std::optional<PendingRelease>(std::move(release));
    }
    // Reached only when every endpoint failed; the error is that of the last one tried.
    return std::unexpected(last_error);
}

} // namespace quorix::updates
