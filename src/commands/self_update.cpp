#include "commands/self_update.hpp"

#include <expected>
#include <future>
#include <optional>

#include "platform/env.hpp"
#include "updates/self_update.hpp"
#include "utils/build_settings.hpp"

namespace quorix::commands {

namespace {

constexpr const char* UPDATE_BUSY = "UPDATE_BUSY";
constexpr const char* UPDATE_CHECK_FAILED = "UPDATE_CHECK_FAILED";
constexpr const char* UPDATE_DOWNLOAD_FAILED = "UPDATE_DOWNLOAD_FAILED";
constexpr const char* UPDATE_VERIFICATION_FAILED = "UPDATE_VERIFICATION_FAILED";
constexpr const char* UPDATE_INSTALL_FAILED = "UPDATE_INSTALL_FAILED";
// The new program did not start: it was not installed (or was taken back) and the old one is kept.
constexpr const char* UPDATE_START_FAILED = "UPDATE_START_FAILED";
// The new program is installed but did not start, and the old one could not be put back.
constexpr const char* UPDATE_RESTORE_FAILED = "UPDATE_RESTORE_FAILED";

// A progress message; a page that is gone never changes the outcome.
void send(const std::shared_ptr<Channel>& channel, const json& message) {
    if (!channel)
        return;
    try {
        channel->send(message);
    } catch (...) {
    }
}

json stage(const char* name) {
    json m = json::object();
    m["stage"] = name;
    return m;
}

// A key that is absent, not text or blank (any Unicode white space) means no update checks.
bool has_pubkey(const nlohmann::ordered_json& plugins) {
    auto updater = plugins.find("updater");
    if (updater == plugins.end() || !updater->is_object())
        return false;
    auto key = updater->find("pubkey");
    if (key == updater->end() || !key->is_string())
        return false;
    const std::string& text = key->get_ref<const std::string&>();
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            ++i;
            continue;
        }
        // The white space beyond ASCII: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
        // U+205F, U+3000.
        std::string_view rest = std::string_view(text).substr(i);
        static constexpr std::string_view WIDE[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                    "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                                    "\u3000"};
        bool space = false;
        for (auto w : WIDE)
            if (rest.starts_with(w)) {
                i += w.size();
                space = true;
                break;
            }
        if (!space)
            return true;
    }
    return false;
}

json desktop_release(const updates::PendingRelease& r) {
    json out = json::object();
    out["version"] = r.version;
    out["currentVersion"] = r.current_version;
    out["notes"] = r.notes ? json(*r.notes) : json(nullptr);
    out["mandatory"] = r.mandatory;
    return out;
}

} // namespace

Result<json> desktop_check_release(const Args&, Injected& injected) {
    UpdateState& state = *injected.state;
    auto permit = UpdatePermit::try_take(state);
    if (!permit)
        return std::unexpected(std::string(UPDATE_BUSY));
    state.pending.reset();

    const auto env = platform::Env::current();
    json plugins = json::object();
    plugins["updater"] = updates::updater_settings(env);
    if (!has_pubkey(plugins))
        return json(nullptr);

    auto found = updates::check_release(plugins["updater"], utils::version(), env);
    if (!found)
        return std::unexpected(std::string(UPDATE_CHECK_FAILED));
    if (!*found)
        return json(nullptr);
    json reply = desktop_release(**found);
    state.pending = std::move(**found);
    return reply;
}

Result<json> desktop_install_release(const Args& args, Injected& injected) {
    auto version = TRY(args.text("version"));
    auto channel_id = TRY(args.channel_id("progress"));

    UpdateState& state = *injected.state;
    auto permit = UpdatePermit::try_take(state);
    if (!permit)
        return std::unexpected(std::string(UPDATE_BUSY));
    if (!state.pending || state.pending->version != version)
        return std::unexpected(std::string(UPDATE_CHECK_FAILED));
    const updates::PendingRelease& release = *state.pending;
    const auto env = platform::Env::current();
    std::shared_ptr<Channel> channel = injected.app ? injected.app->channel(channel_id) : nullptr;

    updates::DownloadProgress progress;
    send(channel, progress.start(std::chrono::steady_clock::now()));
    updates::DownloadEvents events;
    events.chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        if (auto m = progress.chunk(length, total, std::chrono::steady_clock::now()))
            send(channel, *m);
    };
    events.finish = [&] { send(channel, stage("verifying")); };
    auto file = updates::download_release(release, events, env);
    if (!file)
        return std::unexpected(std::string(file.error() == updates::DownloadFailure::Verification
                                               ? UPDATE_VERIFICATION_FAILED
                                               : UPDATE_DOWNLOAD_FAILED));
    send(channel, stage("installing"));

    auto target = updates::self_executable(env);
    if (!target)
        return std::unexpected(std::string(UPDATE_INSTALL_FAILED));
    // The installation step works on its own thread with its own copy of the release; this task keeps
    // the lock and waits for it.
    using Installed = std::expected<updates::PreviousExecutable, updates::InstallError>;
    std::optional<Installed> installed;
    try {
        auto step = std::async(std::launch::async, [copy = release, &file, path = *target, &env] {
            return updates::install_release(copy, *file, path, env);
        });
        installed.emplace(step.get());
    } catch (...) {
    }
    if (!installed || !*installed)
        return std::unexpected(std::string(installed && (*installed).error().kind == updates::InstallFailure::NotStarted
                                               ? UPDATE_START_FAILED
                                               : UPDATE_INSTALL_FAILED));
    send(channel, stage("restarting"));
    // The new program passed its self-test, yet its real start can still fail: the old executable goes
    // back and the running program goes on, so the next start of Quorix is the version that works.
    if (injected.app && !injected.app->request_restart(*target))
        return std::unexpected(std::string((*installed)->restore() ? UPDATE_START_FAILED : UPDATE_RESTORE_FAILED));
    permit->release();
    return json(nullptr);
}

} // namespace quorix::commands
