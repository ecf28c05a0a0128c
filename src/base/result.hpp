#pragma once
#include <expected>
#include <string>
#include <utility>

namespace quorix {
template <class T> using Result = std::expected<T, std::string>;
}

// Hands a failed call's error on to the caller unchanged, so a fallible call takes one line:
//     auto text = TRY(read_file(path));
//     TRY_VOID(write_file(path, text));
// Use them only where the error goes up untouched; a site that adds context to the error keeps its
// own `if` and its own words. TRY gives the value by value (moved out of a temporary, copied out of
// a named result). TRY_VOID is for Result<void>, or a result whose value is not needed.
// Both are GCC/Clang statement expressions; __extension__ keeps -Wpedantic quiet.
#define QUORIX_TRY_CAT2(a, b) a##b
#define QUORIX_TRY_CAT(a, b) QUORIX_TRY_CAT2(a, b)
#define QUORIX_TRY_IMPL(tmp, ...)                                                                                      \
    __extension__({                                                                                                    \
        auto&& tmp = (__VA_ARGS__);                                                                                    \
        if (!tmp)                                                                                                      \
            return std::unexpected(std::forward<decltype(tmp)>(tmp).error());                                          \
        *std::forward<decltype(tmp)>(tmp);                                                                             \
    })
#define QUORIX_TRY_VOID_IMPL(tmp, ...)                                                                                 \
    do {                                                                                                               \
        auto&& tmp = (__VA_ARGS__);                                                                                    \
        if (!tmp)                                                                                                      \
            return std::unexpected(std::forward<decltype(tmp)>(tmp).error());                                          \
    } while (false)
#define TRY(...) QUORIX_TRY_IMPL(QUORIX_TRY_CAT(quorix_try_, __COUNTER__), __VA_ARGS__)
#define TRY_VOID(...) QUORIX_TRY_VOID_IMPL(QUORIX_TRY_CAT(quorix_try_, __COUNTER__), __VA_ARGS__)
