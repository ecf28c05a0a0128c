// The URL parser: no crash, and a serialization parses back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utils/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto base = quorix::utils::Url::parse("https://gw.example/a/b?q#f");
    auto url = quorix::utils::Url::parse(text);
    // Resolved against a base that has a path, a query and a fragment.
    auto relative = quorix::utils::Url::parse(text, &*base);
    for (const auto* u : {&url, &relative}) {
        if (!*u)
            continue;
        const std::string href = (*u)->href();
        auto again = quorix::utils::Url::parse(href);
        // Compared with href, not with the input, since parsing may normalise. A relative result
        // is reparsed without the base, so its href must be absolute.
        if (!again || again->href() != href)
            std::abort();
        (void)(*u)->origin();
    }
    return 0;
}
