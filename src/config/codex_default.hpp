#pragma once
// The Codex command-line default configuration that a Codex Desktop connection points at the gateway:
// writing it, telling whether the file still holds what was written, and putting the user's earlier
// default back. Only `model_provider`, `model` and the `model_providers.quorix-desktop` table are ever
// touched; everything else (comments and layout included) stays through the format-preserving editor.
// Texts in, texts out: nothing here opens a file.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "utils/toml_edit.hpp"

namespace quorix::config::codex_default {

// The one refusal for foreign or unreadable content.
inline constexpr const char* CONFLICT = "Codex 默认配置存在冲突，已保留原配置。";
inline constexpr const char* GATEWAY_REQUIRED = "Codex Desktop 需要 Quorix 专属网关和桌面密钥。";
inline constexpr const char* PROFILE_OR_LOGIN = "Codex 指定了独立配置或登录方式，请先确认启动配置。";

inline constexpr std::string_view PROVIDER_ID = "quorix-desktop";
inline constexpr std::string_view PROVIDER_NAME = "Quorix Desktop";

// The gateway origin followed by "/v1": the only base URL written or accepted.
std::string gateway_base_url();

// The text as a document (none: an empty one), or CONFLICT when it is not TOML.
Result<utils::TomlDocument> parse(const std::optional<std::string>& text);

// The kind of `model_providers` -> `quorix-desktop`; None when absent.
utils::TomlKind provider(const utils::TomlDocument& doc);

// Checks that `model_providers` can be edited as a table section (an absent one is created without a
// header line of its own when the entry is written); CONFLICT otherwise.
Result<void> providers(const utils::TomlDocument& doc);

// The current text with the gateway as the default provider and `model_id` as the default model.
Result<std::string> render(const std::optional<std::string>& current, std::string_view base_url, std::string_view key,
                           std::string_view model_id);

// Whether the current document still holds what the applied document was written with: the selector
// keys, `profile`, `forced_login_method` and the provider entry render to the same text.
bool matches_applied(const utils::TomlDocument& current, const utils::TomlDocument& applied);

// matches_applied on two texts; false when either is not TOML.
bool matches(const std::optional<std::string>& current, const std::optional<std::string>& applied);

// The text that puts the baseline's default back (none: the file is to be absent), or CONFLICT when the
// file no longer holds what was applied.
Result<std::optional<std::string>> restore(const std::optional<std::string>& current,
                                           const std::optional<std::string>& baseline,
                                           const std::optional<std::string>& applied);

} // namespace quorix::config::codex_default
