#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorix::platform {

// What happens to one of the child's output streams.
enum class StreamMode {
    Null,    // connected to the null device
    Discard, // a pipe read to its end, nothing kept (the child never stalls on a full pipe)
    Capture, // a pipe whose first bytes are kept
};

// What a captured stream does once `limit` bytes have been kept.
enum class Overflow {
    DropRest, // keep reading to the end, dropping the rest
    Abandon,  // stop at once: the run is abandoned and its process group killed
};

// How an abandoned child is reaped: waited for before the run answers, or by a background
// reaper so the run answers at once. Either way no zombie is left.
enum class Reap { Wait, Background };

struct StreamOptions {
    StreamMode mode = StreamMode::Null;
    std::size_t limit = 0;
    Overflow overflow = Overflow::DropRest;
};

struct Command {
    // Path of the program; it is not looked up in PATH.
    std::string program;
    // Arguments after the program name (argv[0] is the program path).
    std::vector<std::string> args;
    // The complete environment of the child, in this order; nothing else is inherited.
    std::vector<std::pair<std::string, std::string>> env;
    // Working folder; none keeps the caller's.
    std::optional<std::string> cwd;
};

struct RunOptions {
    // Counted on the monotonic clock from the moment the child has started.
    std::chrono::milliseconds timeout{0};
    StreamOptions out;
    StreamOptions err;
    Reap on_timeout = Reap::Wait;
    Reap on_overflow = Reap::Wait;
};

enum class RunStatus {
    Exited,      // the child ended by itself and every stream reached its end
    SpawnFailed, // the child could not be started
    TimedOut,    // the limit passed first; the process group was killed
    OutputLimit, // a stream with Overflow::Abandon reached its limit; the process group was killed
    IoFailed,    // reading a stream or waiting for the child failed; the process group was killed
};

struct RunResult {
    RunStatus status = RunStatus::SpawnFailed;
    // Set when the child exited normally (RunStatus::Exited).
    std::optional<int> exit_code;
    // Set when the child ended by a signal of its own (RunStatus::Exited).
    std::optional<int> term_signal;
    std::string out;
    std::string err;
    bool out_overflowed = false;
    bool err_overflowed = false;
    // The errno of a failed start or a failed read or wait.
    int error_number = 0;

    bool succeeded() const { return status == RunStatus::Exited && exit_code == 0; }
};

// Starts the child in its own process group with standard input from the null device, collects
// its output until it has exited and every pipe reached its end, under the time limit. Pipes are
// created close-on-exec so that children started at the same time from other threads never hold
// each other's pipe ends. The child is always reaped. Never throws.
RunResult run_process(const Command& command, const RunOptions& options);

} // namespace quorix::platform
