/*
 * Answers a page request from a table of brotli-compressed assets. serve_asset resolves the path
 * to an entry, decompresses its body, derives the content type from the entry's key and, for HTML,
 * adds a content-security policy carrying the script hashes. Lookup is a binary search, so the
 * table's entries must be sorted by key. The table is only read, and nothing is cached: each
 * request decompresses again.
 */
#include "app/assets.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <brotli/decode.h>

#include "app/app_config.hpp"

namespace quorix::app {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    // lower_bound gives the first entry not less than the key, which may be a different, later
    // one.
    if (it == table.entries.end() || it->key != key)
        return nullptr;
    return &*it;
}

namespace {
// Looks up path + suffix; the key is built in a stack buffer, only an overlong path uses the heap.
const AssetEntry* find_with_suffix(const AssetTable& table, std::string_view path, std::string_view suffix) {
    char buf[512];
    // The key must fit together with its suffix, 512 bytes at most. The view into buf lasts only
    // for this call, but the result points into the table, so it may be returned.
    if (path.size() + suffix.size() <= sizeof buf) {
        std::copy(path.begin(), path.end(), buf);
        std::copy(suffix.begin(), suffix.end(), buf + path.size());
        return find_asset(table, std::string_view(buf, path.size() + suffix.size()));
    }
    return find_asset(table, std::string(path).append(suffix));
}
} // namespace

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    if (const auto* e = find_asset(table, path))
        return e;
    // With "/about?x=1" the tries are "/about", "/about.html", "/about/index.html" and at last
    // "/index.html". The result is null only if the table lacks "/index.html".
    if (const auto* e = find_with_suffix(table, path, ".html"))
        return e;
    if (const auto* e = find_with_suffix(table, path, "/index.html"))
        return e;
    // Every other path is a route of the page: the entry document answers it.
    return find_asset(table, "/index.html");
}

Result<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!s)
        return std::unexpected(std::string("brotli: out of memory"));
    std::string out;
    std::size_t avail_in = size;
    const std::uint8_t* next_in = data;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buf[65536];
    // All the input is offered on the first call, so a request for more input means a truncated
    // stream; it ends the loop and is reported as damaged below.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t avail_out = sizeof buf;
        auto* next_out = reinterpret_cast<std::uint8_t*>(buf);
        r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(buf, sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(s);
    // Bytes left over after a complete stream are an error too.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
        return std::unexpected(std::string("brotli: damaged stream"));
    return out;
}

std::string_view content_type_for(std::string_view key) {
    auto dot = key.rfind('.');
    auto slash = key.rfind('/');
    // A dot before the last slash belongs to a directory: "/v1.2/file" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(key.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"map", "application/json"},
    };
    for (const auto& [e, t] : TYPES)
        if (ext == e)
            return t;
    return "application/octet-stream";
}

std::string csp_for_document(const AssetTable& table, std::string_view key) {
    std::string extra;
    // Each hash brings its own leading space, because csp_text appends this text straight after
    // the script-src sources.
    for (auto h : table.script_hashes)
        extra.append(" ").append(h);
    for (const auto& d : table.documents)
        if (d.key == key)
            for (auto h : d.hashes)
                extra.append(" ").append(h);
    return config::csp_text(extra);
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
    const AssetEntry* e = resolve_asset(table, path);
    if (!e)
        return std::unexpected(std::string("not found"));
    auto body = TRY(brotli_decode(e->data, e->size));
    ServedAsset out;
    out.key = std::string(e->key);
    // Taken from the resolved key, not the requested path: a route answered by "/index.html" is
    // served as text/html and gets that document's policy.
    out.content_type = std::string(content_type_for(e->key));
    out.body = std::move(body);
    if (out.content_type == "text/html")
        out.csp = csp_for_document(table, e->key);
    return out;
}

} // namespace quorix::app
