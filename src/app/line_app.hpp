#pragma once
// The host without a window: everything the commands ask of it comes out as JSON lines, for the
// headless driver and the test bridge.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/registry.hpp"

namespace quorix::app {

using LineSink = std::function<void(const std::string& line)>;

// Each message goes out as {"channel":ID,"index":N,"message":M}, N counting from 0.
class LineChannel : public Channel {
public:
    LineChannel(std::uint64_t id, LineSink sink) : m_id(id), m_sink(std::move(sink)) {}
    void send(const nlohmann::ordered_json& message) override;

private:
    std::uint64_t m_id;
    LineSink m_sink;
    std::atomic<std::uint64_t> m_index{0};
};

// In a test build with this switch set, a restart request also starts the installed program as the window
// does and answers whether it came up.
inline constexpr std::string_view RESTART_WATCH_SWITCH = "QUORIX_TEST_RESTART_WATCH";

// http(s) URLs to open print as {"openUrl":URL} (other schemes are refused, as the window refuses them)
// and a restart request as {"restartRequested":true,"path":EXECUTABLE} on
// `out`; channel messages go to `channel_out`.
class LineApp : public AppHandle {
public:
    LineApp(LineSink out, LineSink channel_out) : m_out(std::move(out)), m_channel_out(std::move(channel_out)) {}
    Result<void> open_url(const std::string& url) override;
    Result<void> request_restart(const std::string& executable) override;
    std::shared_ptr<Channel> channel(std::uint64_t id) override;

private:
    LineSink m_out;
    LineSink m_channel_out;
};

} // namespace quorix::app
