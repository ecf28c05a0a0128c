#pragma once
#include <expected>
#include <string>

namespace quorix {
template <class T> using Result = std::expected<T, std::string>;
}
