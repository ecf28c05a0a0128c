// JSON with comments: cleaning keeps offsets, splices always read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/jsonc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool commas : {false, true}) {
        auto cleaned = quorix::utils::clean_jsonc_options(text, commas);
        // Equal length is what lets an offset in the cleaned text point at the same byte of the
        // original.
        if (cleaned && cleaned->size() != text.size())
            std::abort();
    }
    (void)quorix::utils::parse_jsonc(text);
    // One level, nested, and an empty-string key above two more levels.
    const std::vector<std::string> paths[] = {{"a"}, {"model", "name"}, {"", "x", "y"}};
    for (const auto& path : paths) {
        auto out = quorix::utils::set_jsonc(text, path, nlohmann::json{{"k", "v"}});
        // set_jsonc may refuse the text, but whatever it returns must parse.
        if (out && !quorix::utils::parse_jsonc(*out))
            std::abort();
    }
    (void)quorix::utils::object(std::string_view(text));
    return 0;
}
