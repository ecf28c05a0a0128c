#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorix::service {

// The error string of a reply whose status is outside 200..299: a known "error" code of the body wins over
// the status. `path` is the request's path as the caller gave it; `sent_body` the JSON body it sent (the
// integration endpoint's refusals depend on its "clientType").
std::string error_for_reply(long status, std::string_view body, std::string_view path,
                            const std::optional<nlohmann::json>& sent_body);

} // namespace quorix::service
