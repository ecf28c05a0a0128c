/*
 * Gives database tests a migrated database of their own, opened before the test body runs, with
 * helpers that borrow a pooled connection for one script or query.
 */
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/database.hpp"
#include "support/temp_home.hpp"

namespace quorix::test {

// A freshly opened database in a temporary folder, plus raw SQL for arranging rows.
struct DbFixture : ::testing::Test {
    // Must stay first: path is built from it, and db, declared last, is released before it.
    TempHome home;
    std::filesystem::path path = home.path() / "database.db";
    std::shared_ptr<database::Database> db;

    void SetUp() override {
        auto r = database::Database::open(path);
        ASSERT_TRUE(r) << r.error().display();
        db = *r;
    }

    void sql(const std::string& script) {
        auto conn = db->acquire();
        ASSERT_TRUE(conn);
        auto r = (*conn)->execute_script(script);
        ASSERT_TRUE(r) << r.error().describe();
    }

    // Reads the first column of the first row; -1 if the query cannot be prepared.
    std::int64_t scalar(const std::string& query) {
        auto conn = db->acquire();
        auto stmt = (*conn)->prepare(query);
        EXPECT_TRUE(stmt) << stmt.error().describe();
        if (!stmt)
            return -1;
        auto row = stmt->step();
        EXPECT_TRUE(row && *row);
        return stmt->int64_at(0);
    }
};

} // namespace quorix::test
