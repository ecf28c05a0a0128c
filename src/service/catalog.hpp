#pragma once
// The account's model catalogue, its usage history and the public model catalogue: the reply records and
// the queries. The commands around them (session checks, AUTH) live in commands/desktop_catalog.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "utils/url.hpp"

namespace quorix::service {

inline constexpr std::string_view MODELS_PATH = "/api/desktop/models";
inline constexpr std::string_view USAGE_PATH = "/api/desktop/usage";
inline constexpr std::string_view PUBLIC_CATALOG_PATH = "/api/desktop/model-catalog";
inline constexpr std::string_view INVALID_PAGING = "无效分页参数。";
inline constexpr std::uint32_t USAGE_MAX_PAGE = 1'000'000;
inline constexpr std::uint32_t USAGE_MAX_PAGE_SIZE = 100;

struct DesktopModel {
    std::string id;
    std::string name;
    std::vector<std::string> protocols;
};

struct DesktopModels {
    std::optional<std::vector<DesktopModel>> models;
    std::optional<std::string> version;
    bool not_modified = false;

    // {"models"?, "version"?, "notModified"}: absent members are left out.
    nlohmann::ordered_json to_json() const;
};

struct UsageItem {
    std::string id;
    std::int64_t created_at = 0;
    std::string model;
    std::string source;
    double amount_usd = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
};

struct DesktopUsage {
    std::vector<UsageItem> items;
    std::uint64_t total = 0;
    std::uint32_t page = 0;
    std::uint32_t page_size = 0;

    nlohmann::ordered_json to_json() const;
};

// Exactly 64 characters of 0-9 and a-f.
bool valid_catalog_version(std::string_view text);

// Strict readers of the two reply records; any failure is a contract breach.
Result<DesktopModels> read_models(std::string_view text);
Result<DesktopUsage> read_usage(std::string_view text);

// Whether a catalogue reply may be handed to the page, given the version the request carried.
bool models_reply_acceptable(const DesktopModels& reply, const std::optional<std::string>& sent_version);

// GET of the catalogue ("?version=" added when given; the caller checked it).
Result<DesktopModels> fetch_models(const utils::Url& site, const std::string& token,
                                   const std::optional<std::string>& version);
// GET of one usage page (the caller checked the bounds).
Result<DesktopUsage> fetch_usage(const utils::Url& site, const std::string& token, std::uint32_t page,
                                 std::uint32_t page_size);
// GET of the public catalogue without any token: the reply as any JSON value, objects with sorted keys.
Result<nlohmann::json> fetch_public_catalog(const utils::Url& site);

} // namespace quorix::service
