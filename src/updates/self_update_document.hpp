#pragma once
// The release document of Quorix's own release endpoint, read by the rules of the release service.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "updates/self_update_settings.hpp"

namespace quorix::updates {

// What a release document announces.
struct ReleaseDocument {
    std::string version; // without its leading "v" characters
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
    bool mandatory = false; // the top-level "mandatory" is the literal true
    nlohmann::json document;
};

// Reads a release document for `platform_key`; an error names what is wrong (never shown to the page).
Result<ReleaseDocument> read_release_document(std::string_view body, std::string_view platform_key = SELF_PLATFORM_KEY);

} // namespace quorix::updates
