// dotenv: merging and reading never fail open.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/dotenv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto merged = quorix::utils::merge_env(text, {{"GEMINI_API_KEY", "key"}, {"GEMINI_MODEL", "m"}});
    // A refused merge is fine, but an accepted one cannot be empty, since two keys went in, and
    // must end in a newline.
    if (merged && (merged->empty() || merged->back() != '\n'))
        std::abort();
    auto values = quorix::utils::dotenv_values(text);
    // Aborts only when the reader accepts text that an empty merge refuses; the reverse passes.
    if (values.has_value() != quorix::utils::merge_env(text, {}).has_value() && values)
        std::abort();
    return 0;
}
