/*
 * Answers what a setting is for this run: the built-in value or, in a test build, what an
 * environment variable puts in its place. All switches but the public key are read through
 * switch_value, and numeric ones then pass read_number, so a missing or malformed number leaves
 * the normal value standing. The forms without an Env argument hand platform::Env::current() to
 * the ones that take it. Nothing is cached here, so each call looks at its Env again.
 */
#include "utils/build_settings.hpp"

#include <charconv>

namespace quorix::utils::build_settings {

namespace {

// The whole text must be one number that fits T: "12x", "+5", " 5" and an out-of-range value all
// give none, while "-5" is read.
template <class T> std::optional<T> read_number(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    T value{};
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// test_hooks() is a compile-time constant, so without the hooks the lookup is discarded and the
// result is none whatever `env` holds.
std::optional<std::string> switch_value([[maybe_unused]] const platform::Env& env,
                                        [[maybe_unused]] std::string_view name) {
    if constexpr (test_hooks())
        return env.non_empty(std::string(name));
    return std::nullopt;
}

} // namespace



std::string site_url_text(const platform::Env& env) {
    if (auto v = switch_value(env, SITE_URL_SWITCH))
        return *v;
    return std::string(site_url());
}

std::string site_url_text() { return site_url_text(platform::Env::current()); }

std::string updater_pubkey_text([[maybe_unused]] const platform::Env& env) {
    // Uses get instead of switch_value, whose non_empty lookup would not let a blank key through.
    if constexpr (test_hooks())
        if (auto v = env.get(std::string(UPDATER_PUBKEY_SWITCH)))
            return *v;
    return std::string(updater_pubkey());
}

std::optional<std::string> self_executable(const platform::Env& env) {
    return switch_value(env, SELF_EXECUTABLE_SWITCH);
}

std::optional<std::string> extra_trust_anchors_file(const platform::Env& env) {
    return switch_value(env, TRUST_ANCHORS_SWITCH);
}

std::vector<std::string> connect_to(const platform::Env& env) {
    std::vector<std::string> out;
    auto value = switch_value(env, CONNECT_TO_SWITCH);
    if (!value)
        return out;
    std::size_t start = 0;
    // Empty pieces are skipped: "a,,b" gives "a" and "b". With `<=`, a trailing comma costs one
    // more round that adds nothing, and the last step to size + 1 ends the loop.
    while (start <= value->size()) {
        auto comma = value->find(',', start);
        if (comma == std::string::npos)
            comma = value->size();
        if (comma > start)
            out.push_back(value->substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

std::chrono::milliseconds time_limit(std::string_view name, std::chrono::milliseconds normal,
                                     const platform::Env& env) {
    std::string key = std::string(LIMIT_SWITCH_PREFIX) + std::string(name) + "_MS";
    // Zero is accepted as a limit; a negative number counts as no switch and leaves `normal`.
    if (auto ms = read_number<std::int64_t>(switch_value(env, key)); ms && *ms >= 0)
        return std::chrono::milliseconds(*ms);
    return normal;
}

std::chrono::milliseconds time_limit(std::string_view name, std::chrono::milliseconds normal) {
    return time_limit(name, normal, platform::Env::current());
}

std::chrono::system_clock::time_point now(const platform::Env& env) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    // The fixed instant is looked up first, so when both clock switches are set the offset has no
    // effect.
    if (auto fixed = read_number<std::int64_t>(switch_value(env, FIXED_CLOCK_SWITCH)))
        return system_clock::time_point(seconds(*fixed));
    auto t = system_clock::now();
    if (auto offset = read_number<std::int64_t>(switch_value(env, CLOCK_OFFSET_SWITCH)))
        t += seconds(*offset);
    return t;
}

std::chrono::system_clock::time_point now() { return now(platform::Env::current()); }

std::chrono::steady_clock::time_point monotonic_now(const platform::Env& env) {
    using std::chrono::seconds;
    using std::chrono::steady_clock;
    if (auto fixed = read_number<std::int64_t>(switch_value(env, FIXED_CLOCK_SWITCH)))
        return steady_clock::time_point(seconds(*fixed));
    auto t = steady_clock::now();
    if (auto offset = read_number<std::int64_t>(switch_value(env, CLOCK_OFFSET_SWITCH)))
        t += seconds(*offset);
    return t;
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

} // namespace quorix::utils::build_settings
