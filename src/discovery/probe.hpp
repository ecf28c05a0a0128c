#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/client_types.hpp"
#include "discovery/desktop_application.hpp"
#include "discovery/windows_desktop.hpp"
#include "platform/env.hpp"

// Whether a known client is installed for the user and which version it reports. Reads only: it
// writes nothing and takes no lock.
namespace quorix::discovery {

inline constexpr const char* UNSUPPORTED_CLIENT = "不支持检测此应用。";

struct ProbeOutcome {
    std::string name;
    bool installed = false;
    std::optional<std::string> version;
    // No version because the probe ran out of time (a slow client, a loaded machine), not because the
    // client gave none.
    bool version_timed_out = false;
};

// What detection reads from the process: the environment snapshot and the inventory's source.
struct DetectContext {
    platform::Env env;
    windows_desktop::InventorySource inventory;
    // The context of this process, read now.
    static DetectContext current();
};

// The inventory of desktop applications (on this platform the start-menu stand-in).
Result<std::vector<DesktopApplication>> desktop_installations(const DetectContext& ctx);

// The outcome of one desktop row: the first installed entry of its application type decides.
ProbeOutcome inventory_outcome(const config::ClientType& row, const std::vector<DesktopApplication>& apps);

// Whether one client type is installed and its version, or "不支持检测此应用。" or the
// inventory's failure text. With `retry`, a version probe that ran out of time is made once more under
// that longer limit.
Result<ProbeOutcome> probe_client(std::string_view client_type, const DetectContext& ctx,
                                  std::optional<std::chrono::milliseconds> retry = std::nullopt);

// The first version probe's limit, and the longer one a connect's probe gets when the first ran out.
std::chrono::milliseconds version_probe_limit(const platform::Env& env);
std::chrono::milliseconds version_probe_retry_limit(const platform::Env& env);

} // namespace quorix::discovery
