#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/env.hpp"

namespace quorix::test {

// A fresh temporary folder used as HOME; removed with everything below it at the end.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // An environment with HOME set to this folder and no XDG variables; PATH kept for children.
    platform::Env env() const;
    // Writes a file (creating parents) and returns its path.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& text,
                                std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write) const;

private:
    std::filesystem::path m_path;
};

// Reads a whole file; empty when missing.
std::string read_file(const std::filesystem::path& p);

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
    // The deadline passed: the child's process group was killed and the test marked as failed.
    bool timed_out = false;
};

// Runs a program with exactly this environment and optional standard input, and waits for it,
// at most until the deadline.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& input = "",
                          std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Runs quorix-invoke with the environment of a temporary home; each line of `lines` is a request
// when `lines` mode is used.
ProcessResult invoke(const TempHome& home, const std::string& name, const std::string& args_json = "{}");
ProcessResult invoke_lines(const TempHome& home, const std::string& request_lines);

} // namespace quorix::test
