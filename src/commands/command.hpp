#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/state.hpp"
#include "base/result.hpp"

namespace quorix::commands {

// Arguments and results keep the key order they were built with: records whose key order is fixed
// are built in that order, and records with sorted keys are built from a sorted nlohmann::json.
using json = nlohmann::ordered_json;

// Reads one command's arguments by their camelCase keys. Each reader answers the value or the
// argument error the page sees: "invalid args `key` for command `cmd`: reason".
class Args {
public:
    Args(std::string command, const json& object) : m_command(std::move(command)), m_object(object) {}

    Result<std::string> text(const char* key) const;
    Result<std::optional<std::string>> optional_text(const char* key) const;
    Result<bool> boolean(const char* key) const;
    Result<std::optional<bool>> optional_boolean(const char* key) const;
    Result<std::vector<std::string>> text_list(const char* key) const;
    Result<std::uint32_t> u32(const char* key) const;
    Result<std::int64_t> i64(const char* key) const;
    // One of the given strings (an enumeration on the wire).
    Result<std::string> one_of(const char* key, std::span<const char* const> variants) const;
    // The page's channel argument {"__channel": id}.
    Result<std::uint64_t> channel_id(const char* key) const;

    const std::string& command() const { return m_command; }

private:
    std::string error(const char* key, const std::string& reason) const;
    Result<const json*> required(const char* key) const;

    std::string m_command;
    const json& m_object;
};

using Handler = std::function<Result<json>(const Args&, Injected&)>;

// How the registry runs a command. Task: spawned on the command pool, where a call waits for a worker
// once every worker is busy. Inline: to its end on the thread that receives the call. Prompt: spawned
// on a small pool of its own, for a command that takes no lock and answers at once, so that it never
// queues behind blocked commands.
enum class Dispatch { Task, Inline, Prompt };

// A step that must happen at once: the registry runs it on the thread that receives the call, before
// the task is spawned. It takes no lock and cannot fail.
using FirstStep = void (*)();

struct Command {
    const char* name;
    Handler handler;
    Dispatch dispatch = Dispatch::Task;
    FirstStep first = nullptr; // only for commands without page arguments: it runs before any is read
};

// The fixed table of commands the page may call (command_table.cpp).
const std::vector<Command>& command_table();

} // namespace quorix::commands
