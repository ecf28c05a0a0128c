/*
 * Learns a command-line client's version by running it with `--version` and reading what it
 * prints. Control runs from detect_cli_version, which resolves a stem to an executable, to
 * probe_version, which builds a reduced environment, runs the child within a time and output limit
 * and hands its standard output to parse_version. Parsing works on text alone and starts no
 * process. Failures end as an empty version, and only the VersionProbe result tells a time-out
 * from the rest.
 */
#include "discovery/client_version.hpp"

#include <cstdint>

#include "platform/process.hpp"
#include "utils/utf8.hpp"

namespace quorix::discovery {

namespace fs = std::filesystem;

namespace {

// Lower-cases valid UTF-8 for matching ASCII words. Only ASCII letters and the two characters
// whose full lower case holds an ASCII letter (KELVIN SIGN, LATIN CAPITAL I WITH DOT ABOVE) can
// change whether an ASCII word occurs, so other characters are left as they are.
std::string lower_for_ascii_match(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t here = pos;
        const std::uint32_t cp = utils::decode_utf8(s, pos);
        if (cp == 0xFFFFFFFFu)
            pos = here + 1; // an invalid byte is kept as it is
        if (cp >= 'A' && cp <= 'Z')
            out.push_back(static_cast<char>(cp - 'A' + 'a'));
        else if (cp == 0x212A)
            out.push_back('k');
        else if (cp == 0x0130)
            out += "i\xCC\x87";
        else
            out.append(s.substr(here, pos - here));
    }
    return out;
}

// Counts the groups between dots and wants exactly three, each with at least one digit: "1.0.102"
// passes, "1.2" stops at two groups, and "1..3" or an empty string fails on an empty group. The
// digits are never converted to a number, so a long group cannot overflow.
bool three_numeric_parts(std::string_view core) {
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = core.find('.', start);
        const std::string_view part =
            core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty())
            return false;
        for (char c : part)
            if (c < '0' || c > '9')
                return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts == 3;
}

} // namespace

std::optional<std::string> parse_version(std::string_view output, std::string_view name) {
    // The views below point into this repaired copy, so it has to live until the function returns;
    // the result is copied into its own string for the same reason.
    const std::string text = utils::utf8_lossy(output);
    const std::string_view trimmed = utils::trim_unicode_whitespace(text);
    if (trimmed.empty() || trimmed.size() > VERSION_OUTPUT_LIMIT)
        return std::nullopt;
    const std::string lower = lower_for_ascii_match(trimmed);
    // The whole output is searched, not only the first line, and a hit inside a longer word counts
    // too: "errors" rejects the output just as "error" does.
    for (const char* word : {"error", "not found", "failed", "warning"})
        if (lower.find(word) != std::string::npos)
            return std::nullopt;

    std::string_view first_line = trimmed.substr(0, trimmed.find('\n'));
    if (!first_line.empty() && first_line.back() == '\r')
        first_line.remove_suffix(1);
    first_line = utils::trim_unicode_whitespace(first_line);
    // `name` is compared with lower-cased text, so the caller has to pass it in lower case for it
    // to match.
    const bool names_client = lower.find(name) != std::string::npos;

    for (std::string_view token : utils::split_unicode_space(trimmed)) {
        std::string_view proper = token;
        auto wrap = [](char c) { return c == '(' || c == ')' || c == ','; };
        // A sentence's closing mark after the number ("GitHub Copilot CLI 1.0.102.") is not part of it.
        auto closing = [&](char c) { return wrap(c) || c == '.' || c == ';' || c == ':' || c == '!' || c == '?'; };
        while (!proper.empty() && wrap(proper.front()))
            proper.remove_prefix(1);
        // Taken before the sentence marks are cut. For the token "1.0.102." `wrapped` keeps the
        // last dot while `proper` becomes "1.0.102", so a first line with or without that dot can
        // equal one of the two.
        std::string_view wrapped = proper;
        while (!wrapped.empty() && wrap(wrapped.back()))
            wrapped.remove_suffix(1);
        while (!proper.empty() && closing(proper.back()))
            proper.remove_suffix(1);
        std::string_view candidate = proper;
        if (!candidate.empty() && candidate.front() == 'v')
            candidate.remove_prefix(1);
        // Only the part before a suffix has to be numeric: "v2.1.0-beta.1" is tested as "2.1.0"
        // but returned as "2.1.0-beta.1".
        const std::string_view core = candidate.substr(0, candidate.find_first_of("-+"));
        if (!three_numeric_parts(core))
            continue;
        // Output that does not name the client counts only if its first line is nothing but the
        // version. A line such as "runtime 20.1.0" is therefore passed over, as the number may
        // belong to something else.
        if (names_client || first_line == proper || first_line == wrapped)
            return std::string(candidate);
    }
    return std::nullopt;
}

std::optional<std::vector<std::pair<std::string, std::string>>> probe_environment(const platform::Env& env,
                                                                                  Naming naming) {
    auto path = join_path_list(cli_search_directories(env, naming), naming);
    if (!path)
        return std::nullopt;
    std::vector<std::pair<std::string, std::string>> vars;
    for (const char* key : PROBE_ENV_ALLOW_LIST)
        if (auto v = env.get(key))
            vars.emplace_back(key, *v);
    // PATH is not in the allow-list, so this is its only entry and the process's own PATH is not
    // copied.
    vars.emplace_back("PATH", std::move(*path));
    return vars;
}

std::optional<std::string> probe_cli_version(const fs::path& path, std::string_view name, const platform::Env& env,
                                             std::chrono::milliseconds timeout) {
    return probe_version(path, name, env, timeout).version;
}

VersionProbe probe_version(const fs::path& path, std::string_view name, const platform::Env& env,
                           std::chrono::milliseconds timeout) {
    // A launcher script of the other platform is never run.
    if (path.extension() == ".cmd")
        return {};
    auto vars = probe_environment(env);
    if (!vars)
        return {};

    platform::RunOptions options;
    options.timeout = timeout;
    // One byte past the limit is enough to know the output is too long.
    options.out = {platform::StreamMode::Capture, VERSION_OUTPUT_LIMIT + 1, platform::Overflow::Abandon};
    // Standard error is not read, so a version printed only there gives none.
    options.err = {platform::StreamMode::Null, 0, platform::Overflow::DropRest};
    options.on_overflow = platform::Reap::Background;
    options.on_timeout = platform::Reap::Wait;
    auto r = platform::run_process({path.string(), {"--version"}, std::move(*vars), std::nullopt}, options);
    // Tested before the general failure below, which would otherwise swallow the time-out and lose
    // the flag.
    if (r.status == platform::RunStatus::TimedOut)
        return {std::nullopt, true};
    if (!r.succeeded())
        return {};
    return {parse_version(r.out, name), false};
}

std::optional<std::string> detect_cli_version(std::string_view stem, std::string_view name, const platform::Env& env) {
    auto hit = find_cli_executable(stem, env);
    if (!hit)
        return std::nullopt;
    return probe_cli_version(hit->found, name, env);
}

} // namespace quorix::discovery
