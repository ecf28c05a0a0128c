/*
 * Turns a release source into an address, fetches the document there and reduces it to a version
 * or an error kind. lookup_release puts a deadline around fetch_release, which hands the body to
 * the appcast or the JSON parser by source kind, and stamps the outcome with its times for the
 * cache. Failures of the exchange and of parsing travel as CheckError values inside Outcome, so
 * they can be cached and shown like releases. The cache itself is one process-wide map that
 * callers reach only while holding the check lock.
 */
#include "updates/release.hpp"

#include "config/client_types.hpp"
#include "updates/version.hpp"
#include "utils/build_settings.hpp"
#include "utils/http_client_settings.hpp"
#include "utils/json_strict.hpp"

namespace quorix::updates {

namespace bs = utils::build_settings;
using namespace std::chrono_literals;

// The result is also the cache key and the mark by which check_installed spots duplicates, so
// equal sources must give equal text.
std::string Source::url() const {
    const std::string arch(ARCHITECTURE);
    switch (kind) {
    case SourceKind::NpmPackage: {
        std::string path;
        // The slash of a scoped name is escaped to keep the name one path segment: "@scope/tool"
        // becomes "/@scope%2ftool/latest".
        for (char c : package) {
            if (c == '/')
                path += "%2f";
            else
                path += c;
        }
        return "https://" + std::string(NPM_REGISTRY_HOST) + "/" + path + "/latest";
    }
    case SourceKind::ClaudeDesktopFeed:
        return "https://" + std::string(CLAUDE_DESKTOP_HOST) + "/releases/darwin/universal/RELEASES.json";
    case SourceKind::CursorDesktopFeed:
        return "https://" + std::string(CURSOR_DESKTOP_HOST) + "/updates/api/update/darwin-" + arch +
               "/cursor/0.0.0/stable";
    case SourceKind::CodexDesktopAppcast:
        return "https://" + std::string(CODEX_DESKTOP_HOST) + "/codex-app-prod/appcast-" + arch + ".xml";
    case SourceKind::WorkBuddyDesktopFeed:
        return "https://" + std::string(WORKBUDDY_DESKTOP_HOST) + "/v2/update?platform=workbuddy-darwin-" + arch;
    }
    return {};
}

// open_update_refusal uses this only to tell whether a type has a desktop feed, so a new feed here
// also changes the refusal for its type.
std::optional<Source> desktop_source(std::string_view app_type) {
    switch (config::release_feed(app_type)) {
    case config::ReleaseFeed::None:
        return std::nullopt;
    case config::ReleaseFeed::ClaudeDesktop:
        return Source::of(SourceKind::ClaudeDesktopFeed);
    case config::ReleaseFeed::CursorDesktop:
        return Source::of(SourceKind::CursorDesktopFeed);
    case config::ReleaseFeed::CodexDesktopAppcast:
        return Source::of(SourceKind::CodexDesktopAppcast);
    case config::ReleaseFeed::WorkBuddyDesktop:
        return Source::of(SourceKind::WorkBuddyDesktopFeed);
    }
    return std::nullopt;
}

bool is_fresh(const CachedRelease& entry, std::chrono::steady_clock::time_point now) {
    // Whole seconds: an entry exactly 180 s old is stale; one from a later instant (a clock stepped back
    // in a test) counts as age 0.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry.fetched_at);
    // The cast drops fractions, so 179.9 s counts as 179 and is still fresh. The kind of outcome
    // plays no part: errors stay fresh as long as releases.
    return age < CACHE_FRESH_FOR;
}

// The parameter is there to make callers show a lock; it is not examined, so holding the right
// mutex remains their duty.
ReleaseCache& release_cache(const std::unique_lock<std::mutex>&) {
    // Never destroyed: a check may still run on a worker while the process ends.
    static ReleaseCache* cache = new ReleaseCache();
    return *cache;
}

Result<UpdateClient> update_client(const platform::Env& env) {
    UpdateClient client;
    client.env = env;
    utils::HttpClientSpec spec{.connect_limit_name = "UPDATE_CONNECT",
                               .connect_limit = 10s,
                               .total_limit_name = "UPDATE_TOTAL",
                               .total_limit = 15s,
                               .trust = platform::http::Trust::System,
                               .system_proxy = true,
                               .user_agent = std::string(USER_AGENT)};
    auto settings = utils::http_client_settings(spec, env);
    if (!settings)
        return std::unexpected(std::string(CLIENT_INIT_FAILED));
    client.settings = std::move(*settings);
    client.lookup_deadline = bs::time_limit("UPDATE_LOOKUP", LOOKUP_DEADLINE, env);
    // Build one handle now so that a client that cannot be made fails the check before any lookup.
    if (!platform::http::Client::create(client.settings))
        return std::unexpected(std::string(CLIENT_INIT_FAILED));
    return client;
}

Outcome fetch_release(const UpdateClient& client, const Source& source) {
    auto http = platform::http::Client::create(client.settings);
    // CheckError has no kind for a handle that cannot be made, so it is reported as a network
    // failure.
    if (!http)
        return CheckError{CheckError::Network};
    platform::http::Request request;
    request.method = platform::http::Method::Get;
    request.url = source.url();
    request.body_limit = FEED_LIMIT;
    // An error reply is judged by its status alone, so its body is not needed.
    request.skip_error_body = true;
    auto reply = http->send(request);
    if (!reply) {
        switch (reply.error().kind) {
        case platform::http::Failure::Timeout:
            return CheckError{CheckError::Timeout};
        case platform::http::Failure::Transport:
        case platform::http::Failure::Read:
            return CheckError{CheckError::Network};
        case platform::http::Failure::TooLarge:
            return CheckError{CheckError::TooLarge};
        }
        return CheckError{CheckError::Network};
    }
    // Anything outside 200 to 299 ends here with its code, a 302 included, and never reaches a
    // parser.
    if (reply->status < 200 || reply->status > 299)
        return CheckError{CheckError::HttpStatus, static_cast<std::uint16_t>(reply->status)};
    if (source.kind == SourceKind::CodexDesktopAppcast)
        return parse_appcast(reply->body);
    return parse_json_release(source, reply->body);
}

std::pair<std::string, CachedRelease> lookup_release(const UpdateClient& client, const std::string& address,
                                                     const Source& source) {
    // The real clock measures the elapsed time, while the stamps below come from the clocks of
    // build_settings, which the environment is passed to.
    const auto start = std::chrono::steady_clock::now();
    // A copy, because the limit is tightened for this lookup only and the caller's client is
    // const.
    UpdateClient bounded = client;
    // The exchange itself never outlives the deadline.
    bounded.settings.total_timeout = std::min(bounded.settings.total_timeout, client.lookup_deadline);
    // Keeps the limit positive when the deadline is zero or negative.
    if (bounded.settings.total_timeout.count() <= 0)
        bounded.settings.total_timeout = 1ms;
    Outcome outcome = fetch_release(bounded, source);
    // With a deadline of 15 s, a release that arrives after exactly 15 s is still discarded for a
    // time-out.
    if (std::chrono::steady_clock::now() - start >= client.lookup_deadline)
        outcome = CheckError{CheckError::Timeout};
    // Both stamps are taken after the fetch, so a slow lookup does not use up its own freshness:
    // fetched_at serves is_fresh, checked_at the record.
    CachedRelease entry{std::move(outcome), bs::monotonic_now(client.env),
                        std::chrono::duration_cast<std::chrono::seconds>(bs::now(client.env).time_since_epoch())
                            .count()};
    // The address goes along because lookups finish in any order and the collector needs the key.
    return {address, std::move(entry)};
}

Outcome parse_json_release(const Source& source, std::string_view body) {
    // Repeats the limit of the fetch, so that it also holds for a body from elsewhere.
    if (body.size() > FEED_LIMIT)
        return CheckError{CheckError::TooLarge};
    const CheckError invalid{CheckError::Invalid};
    auto doc = utils::read_json(body);
    if (!doc || !doc->is_object())
        return invalid;
    // The document must name the package that was asked for, or the version of another package
    // could be reported.
    if (source.kind == SourceKind::NpmPackage) {
        auto name = doc->find("name");
        if (name == doc->end() || !name->is_string() || name->get_ref<const std::string&>() != source.package)
            return invalid;
    }
    // The default serves npm and WorkBuddy; the other two JSON feeds keep their version under keys
    // of their own.
    const char* key = "version";
    if (source.kind == SourceKind::CursorDesktopFeed)
        key = "name";
    else if (source.kind == SourceKind::ClaudeDesktopFeed)
        key = "currentRelease";
    auto value = doc->find(key);
    if (value == doc->end() || !value->is_string())
        return invalid;
    auto cleaned = clean_version(value->get_ref<const std::string&>());
    if (!cleaned)
        return invalid;
    if (source.kind != SourceKind::WorkBuddyDesktopFeed)
        return Release{*cleaned, std::nullopt};
    auto parsed = parse_version(*cleaned);
    // Exactly four numbers and no pre-release are accepted, which also makes the three indexes
    // below valid.
    if (!parsed || parsed->core.size() != 4 || parsed->pre_release)
        return invalid;
    std::string three = std::to_string(parsed->core[0]) + "." + std::to_string(parsed->core[1]) + "." +
                        std::to_string(parsed->core[2]);
    return Release{three, *cleaned};
}

} // namespace quorix::updates
