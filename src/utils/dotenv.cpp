/*
 * Edits and reads dotenv text line by line, refusing the whole text when a line falls outside the
 * plain NAME=value form. split_lines cuts the text and check_line judges each line; merging and
 * putting back copy accepted lines into a new string, so the input is untouched and an error
 * yields no partial result. Reading values first runs a merge without updates just for its checks,
 * then parses the lines again. The three public functions wrap the *_impl ones and turn exceptions
 * into error results.
 */
#include "utils/dotenv.hpp"

#include <algorithm>
#include <optional>

#include "utils/utf8.hpp"

namespace quorix::utils {

namespace {

// Lines end at line feeds; a carriage return before the line feed belongs to the ending; a last piece
// after the final line feed counts only when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = lf;
        // The guard keeps the look back inside this line: an empty line has no character of its
        // own before the line feed.
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

// ASCII letters, digits and underscore, with no digit first: "_A1" passes, "1A" and "A-B" do not.
bool valid_name(std::string_view name) {
    if (name.empty())
        return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name[0]))
        return false;
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// merge_impl writes values between single quotes without escaping, so a quote inside would end the
// value early. `$`, backslash and backtick are refused because values_impl would refuse the line
// when reading it back.
bool unsafe_value(std::string_view value) {
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::uint32_t cp = decode_utf8(value, pos);
        if (cp == 0xFFFFFFFFu) {
            ++pos; // not a character we could name; the file writer checks encodings
            continue;
        }
        if (is_control(cp) || cp == '$' || cp == '\'' || cp == '\\' || cp == '`')
            return true;
    }
    return false;
}

// Both members are views into the checked text, which must outlive them. The value still has its
// quotes and any trailing comment.
struct Assignment {
    std::string_view name;
    std::string_view value;
};

// Checks one line as merge_env does; returns the assignment, or nothing for a blank or comment line.
Result<std::optional<Assignment>> check_line(std::string_view line) {
    std::string_view rest = trim_unicode_whitespace(line);
    if (rest.empty() || rest.front() == '#')
        return std::optional<Assignment>{};
    // The prefix needs exactly one plain space after the word to match; "export" followed by a tab
    // stays in the name, which valid_name then refuses.
    if (rest.size() > 6 && rest.substr(0, 7) == "export ")
        rest.remove_prefix(7);
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos)
        return std::unexpected(std::string("Unsupported dotenv syntax; original preserved"));
    const std::string_view name = trim_unicode_whitespace(rest.substr(0, eq));
    if (!valid_name(name))
        return std::unexpected(std::string("Unsupported dotenv key; original preserved"));
    const std::string_view value = trim_unicode_whitespace(rest.substr(eq + 1));
    // A lone quote opens a value that goes on over the next lines, just as an unclosed one does.
    const bool opens_quote = !value.empty() && (value.front() == '"' || value.front() == '\'');
    // Just the first and last characters are compared, so a quoted value followed by a comment,
    // such as "a" # note, is refused too. The size test catches a lone quote, which would match
    // itself.
    if (opens_quote && (value.size() == 1 || value.back() != value.front()))
        return std::unexpected(std::string("Multiline dotenv is not safely editable"));
    // These two names pass only with a value that switches them off: 0, false or a quoted false.
    // Anything else, including an empty value or a quoted 0, refuses the whole text.
    if (name == "GOOGLE_GENAI_USE_GCA" || name == "GOOGLE_GENAI_USE_VERTEXAI") {
        if (value != "0" && value != "false" && value != "'false'" && value != "\"false\"")
            return std::unexpected(
                std::string("Gemini dotenv selects Vertex/Google authentication; resolve before switching"));
    }
    return std::optional<Assignment>{Assignment{name, value}};
}

} // namespace

namespace {

Result<std::string> merge_impl(std::string_view text, const std::vector<std::pair<std::string, std::string>>& updates) {
    // All values are checked before any output is built, so one bad value refuses the whole set of
    // updates.
    for (const auto& [name, value] : updates)
        if (unsafe_value(value))
            return std::unexpected(std::string("Credential/model contains unsafe dotenv characters"));

    std::string out;
    out.reserve(text.size() + 64);
    for (const std::string_view line : split_lines(text)) {
        // An error leaves the function here, so one unsupported line anywhere stops the merge even
        // if no update concerns it.
        auto checked = TRY(check_line(line));
        if (checked) {
            const std::string_view name = checked->name;
            const bool updated =
                std::any_of(updates.begin(), updates.end(), [&](const auto& u) { return u.first == name; });
            // Every old assignment of an updated name goes, repeated ones included. Text "A=1",
            // "B=2" with the update A=3 becomes "B=2", "A='3'".
            if (updated)
                continue;
        }
        out.append(line);
        // Each kept line ends in a plain line feed, so a CRLF ending becomes LF and an
        // unterminated last line gains an ending.
        out.push_back('\n');
    }
    for (const auto& [name, value] : updates) {
        out.append(name);
        out.append("='");
        out.append(value);
        out.append("'\n");
    }
    return out;
}

Result<std::map<std::string, std::string>> values_impl(std::string_view text) {
    // The merged text is thrown away; the call is made so that every line passes check_line before
    // any value is read.
    TRY_VOID(merge_impl(text, {}));
    std::map<std::string, std::string> values;
    for (const std::string_view line : split_lines(text)) {
        std::string_view rest = trim_unicode_whitespace(line);
        if (rest.size() >= 7 && rest.substr(0, 7) == "export ")
            rest.remove_prefix(7);
        if (rest.empty() || rest.front() == '#')
            continue;
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos)
            return std::unexpected(std::string("Invalid dotenv"));
        const std::string_view name = trim_unicode_whitespace(rest.substr(0, eq));
        std::string_view value = trim_unicode_whitespace(rest.substr(eq + 1));
        // Matching outer quotes are removed and the inside is taken as it is, so a # there stays.
        // The length test keeps size() - 2 from wrapping.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        } else {
            // Without quotes a comment starts at a space followed by #: "a #b" gives "a", while
            // "a#b" is kept whole.
            const std::size_t comment = value.find(" #");
            if (comment != std::string_view::npos)
                value = trim_unicode_whitespace(value.substr(0, comment));
        }
        // Applies to quoted values as well, even single-quoted ones, so a returned value holds
        // nothing that a shell would expand.
        if (value.find_first_of("$\\`") != std::string_view::npos)
            return std::unexpected(std::string("Dynamic dotenv values cannot be resolved safely"));
        // emplace does nothing when the name is already there, which is what makes the first
        // assignment win.
        values.emplace(std::string(name), std::string(value));
    }
    return values;
}

Result<std::string> put_back_impl(std::string_view current, std::string_view baseline,
                                  const std::vector<std::string>& names) {
    // Blank and comment lines count as not named, so those of `current` stay and those of
    // `baseline` are not copied.
    auto named = [&](std::string_view line) -> Result<bool> {
        auto checked = TRY(check_line(line));
        return checked && std::find(names.begin(), names.end(), checked->name) != names.end();
    };
    std::string out;
    out.reserve(current.size() + baseline.size());
    for (const std::string_view line : split_lines(current)) {
        auto drop = TRY(named(line));
        if (drop)
            continue;
        out.append(line);
        out.push_back('\n');
    }
    // With A named, `current` "A=2", "C=3" and `baseline` "A=1", "B=0" give "C=3", "A=1". A name
    // that `baseline` does not assign simply disappears. Unnamed baseline lines are checked too,
    // so a malformed one fails the call.
    for (const std::string_view line : split_lines(baseline)) {
        auto keep = TRY(named(line));
        if (!keep)
            continue;
        out.append(line);
        out.push_back('\n');
    }
    return out;
}

} // namespace

// Never throws: an allocation failure reads as syntax the routine cannot handle.
Result<std::string> merge_env(std::string_view text, const std::vector<std::pair<std::string, std::string>>& updates) {
    try {
        return merge_impl(text, updates);
    } catch (const std::exception&) {
        return std::unexpected(std::string("Unsupported dotenv syntax; original preserved"));
    }
}

Result<std::string> put_back_env(std::string_view current, std::string_view baseline,
                                 const std::vector<std::string>& names) {
    try {
        return put_back_impl(current, baseline, names);
    } catch (const std::exception&) {
        return std::unexpected(std::string("Unsupported dotenv syntax; original preserved"));
    }
}

Result<std::map<std::string, std::string>> dotenv_values(std::string_view text) {
    try {
        return values_impl(text);
    } catch (const std::exception&) {
        // Covers exceptions only; a line refused by check_line keeps its own message.
        return std::unexpected(std::string("Invalid dotenv"));
    }
}

} // namespace quorix::utils
