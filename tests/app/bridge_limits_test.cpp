// The page bridge refuses what would harm the process before it parses or copies anything.
#include <gtest/gtest.h>

#include <future>

#include "app/page_bridge.hpp"

using namespace quorix::app;

namespace {
std::string ask(const std::string& message) {
    std::promise<std::string> p;
    auto f = p.get_future();
    handle_page_message(message, Injected{}, [&p](std::string e) { p.set_value(std::move(e)); });
    return f.get();
}
} // namespace

namespace {
std::string nested_args(std::size_t depth, const std::string& cmd = "list_clients") {
    return R"({"cmd":")" + cmd + R"(","args":{"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}}";
}
} // namespace

TEST(PageBridge, ArgumentsDeeperThanTheStrictReadersLimitAreRefusedBeforeAnyCopy) {
    const std::string refused = R"({"ok":false,"error":"Invalid arguments: nested deeper than 128 levels"})";
    // Deep enough to exhaust the stack of a recursive copy.
    EXPECT_EQ(ask(nested_args(200000)), refused);
    EXPECT_EQ(ask(nested_args(129)), refused);
    // At the limit the call goes on to the registry (which does not know this name).
    EXPECT_EQ(ask(nested_args(128, "no_such_command")), R"({"ok":false,"error":"Command no_such_command not found"})");
    // Brackets inside strings are text, not nesting.
    EXPECT_EQ(ask(R"({"cmd":"no_such_command","args":{"x":")" + std::string(1000, '[') + "\"}}"),
              R"({"ok":false,"error":"Command no_such_command not found"})");
}

TEST(PageBridge, ErrorsEchoOnlyAShortPrefixOfAHugeName) {
    const std::string huge(10 * 1024 * 1024, 'a');
    const std::string answer = ask(R"({"cmd":")" + huge + R"("})");
    EXPECT_LT(answer.size(), 200u);
    EXPECT_EQ(answer, R"({"ok":false,"error":"Command )" + std::string(64, 'a') + "… not found\"}");
}
