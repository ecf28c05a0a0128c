// The appcast reader: no crash, bounded work, and a release only with versions that satisfy the grammar.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "updates/release.hpp"
#include "updates/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto outcome = quorix::updates::parse_appcast(text);
    if (const auto* release = std::get_if<quorix::updates::Release>(&outcome)) {
        if (!quorix::updates::parse_version(release->version) || release->version.starts_with('v'))
            std::abort();
        if (release->build && !quorix::updates::parse_version(*release->build))
            std::abort();
    } else if (std::get<quorix::updates::CheckError>(outcome).kind != quorix::updates::CheckError::Invalid) {
        std::abort(); // the fuzzer's inputs are far below the size limit
    }
    return 0;
}
