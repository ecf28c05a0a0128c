// The strict value reader on JSON5 and JSON.
#include <cstdint>
#include <string_view>

#include "utils/unique.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)quorix::utils::Unique::from_json5(text);
    (void)quorix::utils::Unique::from_json(text);
    return 0;
}
