#pragma once
// Starting a program that must show it came up: it inherits the write end of a pipe, named by an
// environment variable, and writes one agreed word on it once it is ready. The starter waits for the word
// within a limit; a program that exits or stays silent is ended and the starter hears why.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quorix::platform {

// Starts `argv` (its first entry the program's path) with exactly the environment `env` plus
// `fd_variable`=N, where N is the inherited pipe's write end, in a session of its own so that it outlives
// the starter. Answers once the program wrote `word` as its first line on the pipe; it is then left
// running. Otherwise, when it exits, closes the pipe without the word or stays silent for `limit`, its
// process group is killed, it is reaped and the answer says what happened.
Result<void> start_and_watch(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& env, std::string_view fd_variable,
                             std::string_view word, std::chrono::milliseconds limit);

// The program's side: the descriptor named by `fd_variable`, taken out of the environment (so that the
// program's own children never see it) and made close-on-exec; -1 when the variable is unset or does not
// name an open pipe.
int take_start_pipe(std::string_view fd_variable);

// Writes `word` and a line feed on the descriptor and closes it. Does nothing for -1.
void tell_started(int fd, std::string_view word);

} // namespace quorix::platform
