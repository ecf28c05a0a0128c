#pragma once
// The token exchange reply shared by the browser sign-in and the second factor: an object with a string
// accessToken is Authorized (whatever else it holds), otherwise an object with a string status is Pending.
#include <optional>
#include <string>
#include <string_view>

#include "service/reply.hpp"
#include "base/result.hpp"

namespace quorix::service {

struct TokenResponse {
    std::optional<std::string> access_token; // Authorized
    std::string status;                       // Pending
};

inline Result<TokenResponse> read_token_response(std::string_view text) {
    auto object = TRY(reply::object(text));
    TokenResponse r;
    if (auto token = reply::text(object, "accessToken")) {
        r.access_token = std::move(*token);
        return r;
    }
    auto status = reply::text(object, "status");
    if (!status)
        return std::unexpected(std::string("data did not match any variant of untagged enum TokenResponse"));
    r.status = std::move(*status);
    return r;
}

} // namespace quorix::service
