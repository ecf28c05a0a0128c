#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorix::app {

// One embedded file: its URL path and its Brotli stream.
struct AssetEntry {
    std::string_view key;
    const unsigned char* data;
    std::size_t size;
};

// The hash sources of one HTML document's own inline scripts.
struct DocumentHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

// The page as built: entries sorted by key, the hash source of every script file (applies to
// every HTML document), and each document's inline-script hashes.
struct AssetTable {
    std::span<const AssetEntry> entries;
    std::span<const std::string_view> script_hashes;
    std::span<const DocumentHashes> documents;
};

// The table compiled into the program (generated at build time; linked from quorix_assets).
const AssetTable& embedded_assets();
// The application icon, a PNG compiled in beside the page.
std::span<const unsigned char> application_icon_png();

// The entry with exactly this key, or none. No allocation.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The entry that serves a request path: the path itself, then with ".html", then with
// "/index.html", then the entry document. Query and fragment are ignored. None only when the
// entry document itself is missing.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path);

// Decompresses one stored Brotli stream.
Result<std::string> brotli_decode(const unsigned char* data, std::size_t size);

// The content type that a key's extension implies.
std::string_view content_type_for(std::string_view key);

// The content-security policy for an HTML document: the compiled-in policy with script-src
// extended by the global script hashes and then the document's own.
std::string csp_for_document(const AssetTable& table, std::string_view key);

// One response of the page's origin.
struct ServedAsset {
    std::string key;
    std::string content_type;
    std::string body;
    std::optional<std::string> csp; // set for HTML documents
};

// Resolves, decompresses and types one request path.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

} // namespace quorix::app
