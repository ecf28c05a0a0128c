/*
 * Sends raw messages to the page bridge and compares the whole JSON answers, then checks which
 * addresses count as the app's own.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/page_bridge.hpp"

using namespace quorix::app;

namespace {
// Turns the callback into a return value. get() blocks until the answer arrives, which keeps the
// promise alive for the reference the callback holds; without an answer the test would hang.
std::string ask(const std::string& message) {
    std::promise<std::string> p;
    auto f = p.get_future();
    handle_page_message(message, Injected{}, [&p](std::string e) { p.set_value(std::move(e)); });
    return f.get();
}
} // namespace

TEST(PageBridge, AnswersTheFrameworkVersionAndRefusesOtherFrameworkCommands) {
    EXPECT_EQ(ask(R"({"cmd":"plugin:app|version","args":{}})"), std::string(R"({"ok":true,"value":")") + QUORIX_VERSION + "\"}");
    EXPECT_EQ(ask(R"({"cmd":"plugin:window|close"})"),
              R"({"ok":false,"error":"Command plugin:window|close not allowed by ACL"})");
}

TEST(PageBridge, UnknownNamesAndMalformedMessagesAreRefused) {
    EXPECT_EQ(ask(R"({"cmd":"create_provider","args":{"dto":{}}})"),
              R"({"ok":false,"error":"Command create_provider not found"})");
    for (const char* bad : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})"})
        EXPECT_EQ(ask(bad), R"({"ok":false,"error":"invalid bridge message"})") << bad;
}

TEST(PageBridge, OnlyTheAppsOwnOriginReachesTheBridge) {
    const std::string_view o = "quorix://localhost";
    EXPECT_TRUE(is_app_origin("quorix://localhost/", o));
    EXPECT_TRUE(is_app_origin("quorix://localhost/clients?x=1", o));
    EXPECT_TRUE(is_app_origin("quorix://localhost", o));
    for (const char* foreign : {"quorix://localhost.evil/", "quorix://localhost:8080/", "https://localhost/",
                                "quorix://other/", "file:///etc/passwd", "", "quorix://localhos"})
        EXPECT_FALSE(is_app_origin(foreign, o)) << foreign;
}
