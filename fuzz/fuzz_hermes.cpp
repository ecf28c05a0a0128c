// The Hermes reader on text the user wrote: the line-safety scan and the strict reader never crash, and what
// they accept, once written back by the YAML writer, passes them again with the same value, so a later
// connection can always edit what an earlier one wrote. The .env reader and writer run on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utils/yaml.hpp"
#include "writers/cli_adapters.hpp"

namespace cli = quorix::writers::cli_adapters;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto written = cli::env_write(text, "QUORIX_HERMES_64_API_KEY", "sk-1")) {
        auto again = cli::env_write(*written, "QUORIX_HERMES_64_API_KEY", "sk-1");
        if (!again || cli::env_value(*again, "QUORIX_HERMES_64_API_KEY").value() != "sk-1")
            std::abort();
    }

    // The user's plain scalars kept as written must pass the scan and the reader too.
    quorix::utils::PlainScalars plain;
    auto value = cli::yaml(text, &plain);
    if (!value)
        return 0;
    auto written = quorix::utils::write_yaml(*value, plain);
    if (!written)
        std::abort();
    auto back = cli::yaml(*written);
    if (!back || *back != *value)
        std::abort();
    return 0;
}
