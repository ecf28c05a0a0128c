#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace quorix::test {

// True when the process has ended (gone, or a zombie left to its new parent), waiting up to the
// given time for it.
bool process_gone(pid_t pid, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

// True when this process has no child left unreaped, waiting up to the given time for a
// background reaper to finish. Reaps nothing itself.
bool no_unreaped_children(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

// Reads a process id written by a fake into a file, waiting briefly for it to appear.
pid_t read_pid_file(const std::filesystem::path& file);

} // namespace quorix::test
