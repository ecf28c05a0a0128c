/*
 * Checks which addresses LineApp agrees to open and that each accepted one is printed as a JSON
 * line through the first callback.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/line_app.hpp"

TEST(LineApp, OpensOnlyWebAddressesLikeTheWindow) {
    std::vector<std::string> lines;
    quorix::app::LineApp app([&](const std::string& l) { lines.push_back(l); }, [](const std::string&) {});
    EXPECT_TRUE(app.open_url("https://quorix.example/desktop/authorize?userCode=A&login=google"));
    EXPECT_TRUE(app.open_url("http://127.0.0.1:1/x"));
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS-x://a", "mailto:a@b.c", ""})
        EXPECT_FALSE(app.open_url(refused)) << refused;
    // Two lines for two accepted addresses: the five refused ones printed nothing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"openUrl":"https://quorix.example/desktop/authorize?userCode=A&login=google"})");
}
