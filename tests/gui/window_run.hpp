#pragma once
// The real program under Xvfb in a temporary HOME, reporting its events to a file and photographing its
// window: the set-up every window test shares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

namespace quorix::test {

class WindowRun {
public:
    // The program's environment before the test adds its own: HOME, PATH, LANG, the report and the
    // screenshot, the running time and the sanitizer options of this process.
    explicit WindowRun(const std::string& run_ms) {
        env = {
            {"HOME", home.path().string()},
            {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"},
            {"QUORIX_TEST_REPORT", report.string()},
            {"QUORIX_TEST_SCREENSHOT", shot.string()},
            {"QUORIX_TEST_RUN_MS", run_ms},
        };
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = std::getenv(name))
                env[name] = v;
    }

    // Runs the window once with `env`, at most 90 s inside xvfb-run.
    ProcessResult run() const {
        return run_process(
            {"/usr/bin/timeout", "90", "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", QUORIX_APP_PATH}, env,
            "", std::chrono::seconds(120));
    }

    // The reported events in order; a line that is not JSON is skipped.
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(report);
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_discarded())
                out.push_back(j);
        }
        return out;
    }

    // Copies the screenshot into QUORIX_TEST_ARTIFACTS under this name, when that folder is given.
    void keep_screenshot(const std::string& name) const {
        const char* dir = std::getenv("QUORIX_TEST_ARTIFACTS");
        if (!dir || !*dir)
            return;
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(shot, std::filesystem::path(dir) / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    TempHome home;
    std::filesystem::path report = home.path() / "report.jsonl";
    std::filesystem::path shot = home.path() / "window.png";
    std::map<std::string, std::string> env;
};

} // namespace quorix::test
