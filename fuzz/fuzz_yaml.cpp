// The strict value reader on YAML; whatever it reads, the YAML writer writes back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utils/unique.hpp"
#include "utils/yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = quorix::utils::Unique::from_yaml(text);
    if (!value)
        return 0;
    auto written = quorix::utils::write_yaml(value->value());
    if (!written)
        std::abort();
    auto back = quorix::utils::Unique::from_yaml(*written);
    if (!back || back->value() != value->value())
        std::abort();
    return 0;
}
