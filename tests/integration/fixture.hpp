#pragma once
// A temporary HOME as the process's home for the integration code, which reads the environment itself,
// and clients whose stored path is the supported one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/backup_store.hpp"
#include "config/config_locations.hpp"
#include "config/data_lock.hpp"
#include "database/client_dao.hpp"
#include "integration/store.hpp"
#include "support/env_guard.hpp"
#include "support/temp_home.hpp"
#include "base/result.hpp"

namespace quorix::test {

namespace fs = std::filesystem;

// The error text of a result, copied out of it (an ok result gives an empty text).
template <class T> std::string error_of(const Result<T>& r) {
    return r ? std::string() : r.error();
}

class IntegrationHome : public ::testing::Test {
protected:
    IntegrationHome() {
        m_env.set("HOME", m_home.path().string());
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME"})
            m_env.set(name, std::nullopt);
    }

    database::Client client(const std::string& type, const std::string& id = "0b6f1d7e-client") const {
        database::Client c;
        c.id = id;
        c.name = type;
        c.client_type = type;
        c.is_installed = true;
        auto main = config::expected_config_path(type);
        c.config_path = main ? main->string() : std::string("/nowhere");
        return c;
    }

    std::vector<fs::path> paths(const database::Client& c) const {
        auto p = config::client_config_paths(c);
        EXPECT_TRUE(p) << (p ? "" : p.error());
        return p ? *p : std::vector<fs::path>{};
    }

    fs::path root() const { return *config::backup_root(); }
    // The data folder's lock, as the commands hold it around a settle.
    static config::DataLock held() {
        auto lock = config::lock_data_folder();
        EXPECT_TRUE(lock) << error_of(lock);
        return std::move(*lock);
    }
    fs::path store_dir(const database::Client& c) const { return root() / "integrations" / c.id; }
    fs::path record_path(const database::Client& c) const { return store_dir(c) / "record.json"; }
    // The client's stored integration record; an empty one, and a failed expectation, when it cannot be read.
    integration::Record record_of(const database::Client& c) const {
        auto r = integration::decode_record(read_file(record_path(c)));
        EXPECT_TRUE(r) << error_of(r);
        return r ? *r : integration::Record{};
    }

    // Writes a file, or removes it for none.
    static void put(const fs::path& p, const std::optional<std::string>& text) {
        if (!text) {
            fs::remove(p);
            return;
        }
        fs::create_directories(p.parent_path());
        std::FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text->data(), 1, text->size(), f);
        std::fclose(f);
    }
    static std::optional<std::string> get(const fs::path& p) {
        if (!fs::exists(p))
            return std::nullopt;
        return read_file(p);
    }
    static std::size_t count(const fs::path& dir) {
        if (!fs::exists(dir))
            return 0;
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
            ++n;
        return n;
    }
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }

    EnvGuard m_env;
    TempHome m_home;
};

} // namespace quorix::test
