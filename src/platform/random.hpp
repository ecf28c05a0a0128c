#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace quorix::platform {

// Fills the buffer from the operating system's random source (getrandom). Fails only when the
// kernel refuses, which is no state to continue in for key material.
Result<void> secure_random(std::span<std::uint8_t> out);

// A new random UUID (version 4) in its 36-character lower-case hyphenated form.
std::string uuid_v4();

} // namespace quorix::platform
