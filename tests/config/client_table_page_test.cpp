// The page's client facts are generated from the native client table into ui/src/catalog/clientTable.ts.
// This test renders the table the same way and fails on any difference; run it with
// QUORIX_WRITE_CLIENT_TABLE=1 to rewrite the page's file after a change to the table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/client_types.hpp"

namespace fs = std::filesystem;
using namespace quorix::config;

namespace {

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The page lists a type's protocols in this order.
std::string protocols(ProtocolSet set) {
    std::string out = "[";
    for (const auto& [bit, name] : {std::pair{OPENAI, "openai"}, {ANTHROPIC, "anthropic"}, {GEMINI, "gemini"}}) {
        if ((set & bit) == 0)
            continue;
        if (out.size() > 1)
            out += ", ";
        out += quoted(name);
    }
    return out + "]";
}

std::string_view kind(ClientKind k) {
    return k == ClientKind::Cli ? "cli" : k == ClientKind::Desktop ? "desktop" : "retired";
}

std::string boolean(bool value) {
    return value ? "true" : "false";
}

std::string page_module() {
    std::ostringstream out;
    out << "// Generated from the native client table (src/config/client_types.hpp); do not edit.\n"
           "// tests/config/client_table_page_test.cpp fails on any difference and rewrites this file when run\n"
           "// with QUORIX_WRITE_CLIENT_TABLE=1.\n"
           "import type { Protocol } from \"../bridge/types\";\n\n"
           "/** Every client type the native side knows, in its table's order. */\n"
           "export const clientTypes = [\n";
    for (const auto& row : CLIENT_TYPES)
        out << "  " << quoted(row.client_type) << ",\n";
    out << "] as const;\n\n"
           "export type ClientType = (typeof clientTypes)[number];\n\n"
           "export interface ClientFacts {\n"
           "  kind: \"cli\" | \"desktop\" | \"retired\";\n"
           "  /** The executable's file name; empty for desktop applications. */\n"
           "  command: string;\n"
           "  /** The protocols its writer accepts, in the page's order; none: it cannot be connected. */\n"
           "  protocols: readonly Protocol[];\n"
           "  /** Installed and updated through the managed npm installation. */\n"
           "  managedInstall: boolean;\n"
           "  /** Connect refuses it on this platform whatever is chosen. */\n"
           "  alwaysRefused: boolean;\n"
           "  /** Connect runs its writer's platform gate (macOS only). */\n"
           "  platformGate: boolean;\n"
           "  /** Connect requires choosing it as the default service. */\n"
           "  needsDefault: boolean;\n"
           "  /** Connect takes only an installed 2.x version. */\n"
           "  versionTwo: boolean;\n"
           "  /** The type its writer knows it by; null: its own. */\n"
           "  alias: ClientType | null;\n"
           "}\n\n"
           "export const clientFacts: Readonly<Record<ClientType, ClientFacts>> = {\n";
    for (const auto& row : CLIENT_TYPES) {
        const ProtocolSet offered = row.connect.protocols == NO_PROTOCOL ? NO_PROTOCOL : row.writer_protocols;
        out << "  " << quoted(row.client_type) << ": {\n"
            << "    kind: " << quoted(kind(row.kind)) << ",\n"
            << "    command: " << quoted(row.stem) << ",\n"
            << "    protocols: " << protocols(offered) << ",\n"
            << "    managedInstall: " << boolean(!row.npm.package.empty()) << ",\n"
            << "    alwaysRefused: " << boolean(row.connect.refusal == Refusal::Always) << ",\n"
            << "    platformGate: " << boolean(row.connect.after_probe == AfterProbe::PlatformGate) << ",\n"
            << "    needsDefault: " << boolean(row.connect.refusal == Refusal::WithoutCodexDefault) << ",\n"
            << "    versionTwo: " << boolean(row.connect.after_probe == AfterProbe::VersionTwo) << ",\n"
            << "    alias: " << (row.alias.empty() ? std::string("null") : quoted(row.alias)) << ",\n"
            << "  },\n";
    }
    out << "};\n";
    return out.str();
}

} // namespace

TEST(ClientTablePage, ThePageModuleIsTheNativeTable) {
    const fs::path path = fs::path(QUORIX_SOURCE_DIR) / "ui/src/catalog/clientTable.ts";
    const std::string expected = page_module();
    if (const char* write = std::getenv("QUORIX_WRITE_CLIENT_TABLE"); write && std::string(write) == "1") {
        std::ofstream(path, std::ios::binary) << expected;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path;
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), expected) << "the page's client facts differ from the native table; rerun this test with "
                                       "QUORIX_WRITE_CLIENT_TABLE=1";
}
