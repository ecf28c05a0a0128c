/*
 * Produces one update record for each installed application in two passes. The first starts one
 * detached thread for each distinct source address without a fresh cache entry and moves the
 * outcomes through a shared box into the cache; only the calling thread touches the cache, so the
 * lock its caller holds is enough. The second builds the records from the cache alone, turning
 * each outcome into a status and a message, and sorts them. A lookup that fails with a CheckError
 * still gives a record with status "failed", while a lookup that throws or a thread that cannot
 * start fails the whole check.
 */
#include "updates/application_update.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "config/client_types.hpp"
#include "platform/known_folders.hpp"
#include "updates/version.hpp"
#include "utils/build_settings.hpp"

namespace quorix::updates {

namespace bs = utils::build_settings;

// The client table's rows with a managed npm installation, in its order.
const std::vector<NpmClient> NPM_CLIENTS = [] {
    std::vector<NpmClient> out;
    for (const auto& row : config::CLIENT_TYPES)
        if (!row.npm.package.empty())
            out.push_back({row.client_type, row.npm.package, row.stem});
    return out;
}();

// The pointer leads into NPM_CLIENTS, which is const and never resized, so it stays valid once
// that vector is built. Null means the type has no npm package or is not in the table.
const NpmClient* npm_client(std::string_view client_type) {
    for (const auto& c : NPM_CLIENTS)
        if (c.client_type == client_type)
            return &c;
    return nullptr;
}

namespace {

constexpr const char* UNSUPPORTED = "尚无可靠的官方更新源适配，请在应用内检查更新；这不代表已是最新";
constexpr const char* UNKNOWN_UNCOMPARABLE = "已查到官方最新版本，但本机版本或构建号未知、无法可靠比较";
constexpr const char* UPDATE_AVAILABLE = "官方更新源发现新版本";
constexpr const char* UP_TO_DATE = "当前版本与本次官方稳定渠道查询结果一致";
constexpr const char* UNKNOWN_NEWER = "本机版本高于官方稳定渠道，可能属于不同渠道或灰度发布；不建议降级";
// Both notes open with a full-width semicolon because update_result appends them to a finished
// message.
constexpr const char* MANAGED_NOTE = "；升级仅管理 Quorix 独立安装，执行前仍须通过安装环境检查及确认";
constexpr const char* EXTERNAL_NOTE =
    "；检测到的原生或外部安装不由 Quorix 升级；可另行安装新版 Quorix 独立版，不会替换原安装";

std::string failure_message(const CheckError& e) {
    switch (e.kind) {
    case CheckError::Timeout:
        return "官方更新查询超时，请稍后重试";
    case CheckError::Network:
        return "无法连接官方更新源，请检查网络后重试";
    case CheckError::HttpStatus:
        return "官方更新源返回 HTTP " + std::to_string(e.status) + "，无法确认最新版本";
    case CheckError::TooLarge:
        return "官方更新信息超过安全大小限制，未解析响应";
    case CheckError::Invalid:
        return "官方更新信息格式异常或缺少可靠版本，无法确认是否有更新";
    }
    // Reached only by a value outside the enumerators; it is worded like Invalid, so the message
    // is never empty.
    return "官方更新信息格式异常或缺少可靠版本，无法确认是否有更新";
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
    // Both branches are spelled out as JSON values because a string and nullptr have no common
    // type for the conditional operator.
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

} // namespace

nlohmann::ordered_json to_json(const ApplicationUpdate& u) {
    nlohmann::ordered_json j;
    j["app_type"] = u.app_type;
    j["current_version"] = optional_text(u.current_version);
    j["latest_version"] = optional_text(u.latest_version);
    j["status"] = u.status;
    j["message"] = u.message;
    j["source_url"] = optional_text(u.source_url);
    j["download_url"] = optional_text(u.download_url);
    j["checked_at"] = u.checked_at;
    j["can_install"] = u.can_install;
    j["can_download"] = u.can_download;
    return j;
}

// Starts from "unsupported" and overwrites status and message as more is known, so each early
// return leaves a complete record. download_url, can_install and can_download keep their defaults
// here.
ApplicationUpdate update_result(const Installed& installed, const std::optional<CachedRelease>& outcome,
                                const platform::Env& env) {
    ApplicationUpdate u;
    u.app_type = installed.app_type;
    u.current_version = installed.current_version;
    u.status = "unsupported";
    u.message = UNSUPPORTED;
    if (installed.source)
        u.source_url = installed.source->url();
    // A cached outcome brings the time of its own lookup, so a record served from the cache shows
    // when the source was really asked.
    u.checked_at = outcome ? outcome->checked_at
                           : std::chrono::duration_cast<std::chrono::seconds>(bs::now(env).time_since_epoch()).count();
    if (!outcome)
        return u;
    if (const auto* error = std::get_if<CheckError>(&outcome->result)) {
        u.status = "failed";
        u.message = failure_message(*error);
        return u;
    }
    const auto& release = std::get<Release>(outcome->result);
    u.latest_version = release.version;
    // "unknown" stands for three cases: no installed version, two versions that cannot be ordered,
    // and an installed version newer than the release. Only the last gets a message of its own.
    u.status = "unknown";
    u.message = UNKNOWN_UNCOMPARABLE;
    if (installed.current_version) {
        auto order = compare_versions(*installed.current_version, release.version);
        if (order == std::strong_ordering::less) {
            u.status = "update_available";
            u.message = UPDATE_AVAILABLE;
        } else if (order == std::strong_ordering::equal) {
            u.status = "up_to_date";
            u.message = UP_TO_DATE;
        } else if (order == std::strong_ordering::greater) {
            u.message = UNKNOWN_NEWER;
        }
    }
    u.message += installed.managed ? MANAGED_NOTE : EXTERNAL_NOTE;
    const auto* row = config::find_client_type(installed.app_type);
    if (row && !row->npm.major_change_note.empty() && installed.current_version) {
        auto current = parse_version(*installed.current_version);
        auto latest = parse_version(release.version);
        // Compares just the leading number, in either direction: 1.9.0 against 2.0.1 adds the
        // client's note, 2.0.1 against 2.3.0 does not.
        if (current && latest && current->core.front() != latest->core.front())
            u.message += row->npm.major_change_note;
    }
    return u;
}

bool is_managed_installation(const std::optional<std::filesystem::path>& executable, const platform::Env& env) {
    if (!executable)
        return false;
    auto home = platform::home_dir(env);
    if (!home)
        return false;
    std::error_code ec;
    // canonical resolves links and needs an existing path, so a user without the tools folder gets
    // an error code here and the answer false.
    auto folder = std::filesystem::canonical(*home / MANAGED_TOOLS_RELATIVE / "lib" / "node_modules", ec);
    if (ec || !std::filesystem::is_directory(folder, ec))
        return false;
    auto f = folder.begin();
    auto p = executable->begin();
    // Whole components are compared, so a sibling such as "node_modules-old" does not match as a
    // text prefix would. The end test comes first because an executable path shorter than the
    // folder must not be dereferenced past its end.
    for (; f != folder.end(); ++f, ++p)
        if (p == executable->end() || *f != *p)
            return false;
    return true;
}

Result<std::vector<ApplicationUpdate>> check_installed(const std::vector<Installed>& installed, ReleaseCache& cache,
                                                       const UpdateClient& client) {
    // The lookups run on threads of their own and hand their outcomes over through this box; a thread
    // that outlives a failed check keeps the box alive and its outcome is dropped.
    struct Box {
        std::mutex mutex;
        std::condition_variable cv;
        // An empty element stands for a lookup that threw. It is pushed all the same, since the
        // collecting loop waits for one element per started thread.
        std::vector<std::optional<std::pair<std::string, CachedRelease>>> done;
    };
    auto box = std::make_shared<Box>();

    // Read once, so that all cache entries are judged against the same instant.
    const auto now = bs::monotonic_now(client.env);
    std::set<std::string> handled;
    std::size_t started = 0;
    bool start_failed = false;
    for (const auto& app : installed) {
        if (!app.source)
            continue;
        std::string address = app.source->url();
        if (!handled.insert(address).second)
            continue;
        if (auto it = cache.find(address); it != cache.end() && is_fresh(it->second, now))
            continue;
        try {
            // Everything is captured by copy: the thread is detached and may still run after this
            // function has returned on a failure.
            std::thread([box, client, address, source = *app.source] {
                std::optional<std::pair<std::string, CachedRelease>> outcome;
                // An exception leaving a thread function would end the process, so it is turned
                // into an empty outcome.
                try {
                    outcome = lookup_release(client, address, source);
                } catch (...) {
                    // Reported as a lookup without an outcome.
                }
                std::lock_guard lock(box->mutex);
                box->done.push_back(std::move(outcome));
                box->cv.notify_all();
            }).detach();
        } catch (...) {
            // No thread for this lookup: the ones already started are collected, then the check fails.
            start_failed = true;
            break;
        }
        // Skipped by the break above, so the count covers running threads only; one too many would
        // make the loop below wait forever.
        ++started;
    }

    for (std::size_t collected = 0; collected < started; ++collected) {
        std::optional<std::pair<std::string, CachedRelease>> outcome;
        {
            std::unique_lock lock(box->mutex);
            // The predicate covers spurious wake-ups and outcomes pushed before the wait began.
            box->cv.wait(lock, [&] { return !box->done.empty(); });
            outcome = std::move(box->done.front());
            box->done.erase(box->done.begin());
        }
        if (!outcome)
            return std::unexpected(std::string(TASK_UNFINISHED));
        // Replaces a stale entry. CheckError outcomes are stored too, so a failing source is not
        // asked again while its entry is fresh.
        cache.insert_or_assign(outcome->first, std::move(outcome->second));
    }
    // Tested only after collecting, so the outcomes that did arrive stay cached for the next
    // attempt.
    if (start_failed)
        return std::unexpected(std::string(TASK_UNFINISHED));

    std::vector<ApplicationUpdate> out;
    out.reserve(installed.size());
    // Each application with a source finds an entry by now, either fresh from before or just
    // stored; one without a source passes no outcome and becomes "unsupported".
    for (const auto& app : installed) {
        std::optional<CachedRelease> outcome;
        if (app.source)
            if (auto it = cache.find(app.source->url()); it != cache.end())
                outcome = it->second;
        out.push_back(update_result(app, outcome, client.env));
    }
    // Stable, so records with the same app_type keep the order of the installed list.
    std::stable_sort(out.begin(), out.end(),
                     [](const ApplicationUpdate& a, const ApplicationUpdate& b) { return a.app_type < b.app_type; });
    return out;
}

std::string open_update_refusal(std::string_view app_type) {
    return desktop_source(app_type) ? DESKTOP_DOWNLOAD_UNSUPPORTED : NO_INSTALLER_LINK;
}

} // namespace quorix::updates
