// The strict value reader on YAML; whatever it reads, the YAML writer writes back to the same value, with the
// user's plain scalars kept as written or not.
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

    quorix::utils::PlainScalars plain;
    auto kept_value = quorix::utils::Unique::from_yaml(text, plain);
    if (!kept_value || kept_value->value() != value->value())
        std::abort();
    auto kept = quorix::utils::write_yaml(kept_value->value(), plain);
    if (!kept)
        std::abort();
    auto kept_back = quorix::utils::Unique::from_yaml(*kept);
    if (!kept_back || kept_back->value() != value->value())
        std::abort();
    return 0;
}
