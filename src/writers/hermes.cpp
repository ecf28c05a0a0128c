// Hermes: one provider entry under `providers` and the `model` selection in config.yaml, rewritten whole, and
// the key in the sibling .env under a variable the entry names. The YAML is read only when a line-based scan
// finds nothing a whole-file rewrite would silently change (documents, anchors, tags, block scalars, ...).
#include <algorithm>

#include "utils/unique.hpp"
#include "utils/utf8.hpp"
#include "utils/yaml.hpp"
#include "writers/cli_adapters.hpp"

namespace quorix::writers::cli_adapters {

namespace {

// Lies beyond the last Unicode code point, U+10FFFF, so no real character can equal it.
constexpr std::uint32_t BAD = 0xFFFFFFFFu;
// Written both as the provider's `transport` and as the model section's `api_mode`, which keeps
// the two equal.
constexpr const char* TRANSPORT = "chat_completions";
constexpr std::string_view MANAGED_PREFIX = "quorix-";

// Lines end at a line feed; a carriage return right before it belongs to the ending. A last line without a
// line feed counts when it is not empty.
template <typename Visit> void for_each_line(std::string_view text, Visit visit) {
    // "a\r\nb" gives "a" and "b"; "a\n" gives only "a", because nothing is left after the line
    // feed; "\n" gives one empty line.
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        visit(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
}

// BAD is tested first, so a broken byte counts as non-white without being looked up.
bool is_white(std::uint32_t cp) {
    return cp != BAD && utils::is_unicode_whitespace(cp);
}

// Walks one line with a small quote state that starts afresh each time, so a quote still open at
// the end means a scalar that runs on, and is refused. In `'it''s'` the doubled quote closes and
// reopens at once, and the line ends closed. An apostrophe in a plain word opens a quote too, so
// `note: it's` is refused.
Result<void> scan_line(std::string_view line) {
    const std::string_view trimmed = utils::trim_unicode_whitespace(line);
    if (trimmed == "---" || trimmed == "..." || trimmed.starts_with('%'))
        return std::unexpected(std::string("Multi-document or directive YAML is not safely editable"));

    char32_t quote = 0;
    bool escaped = false;
    // Starts as a space so that the first column counts as following white space: a line that
    // opens with `*a` is refused and one that opens with `#` is a comment.
    std::uint32_t previous = ' ';
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = pos;
        std::uint32_t cp = utils::decode_utf8(line, pos);
        if (cp == BAD)
            pos = start + 1; // not UTF-8: an ordinary character here, refused by the reader afterwards
        if (quote) {
            if (escaped)
                escaped = false;
            else if (quote == '"' && cp == '\\')
                escaped = true;
            else if (cp == quote)
                quote = 0;
        } else {
            // Position decides whether a character is an indicator: `a: *b` and `[*b]` are
            // refused, while `a*b`, `a#b` and `a|b` are plain text and pass.
            const bool after_white = is_white(previous);
            if ((cp == '!' || cp == '&' || cp == '*') &&
                (after_white || previous == ',' || previous == ':' || previous == '[' || previous == '{'))
                return std::unexpected(std::string("YAML anchors, aliases and tags are not safely editable"));
            if (cp == '"' || cp == '\'')
                quote = static_cast<char32_t>(cp);
            else if (cp == '#' && after_white)
                return {};
            else if ((cp == '|' || cp == '>') && after_white)
                return std::unexpected(std::string("YAML block scalars are not safely editable"));
        }
        previous = cp;
    }
    if (quote || escaped)
        return std::unexpected(std::string("Multiline YAML scalars are not safely editable"));
    return {};
}

// Plain ASCII ranges, independent of the locale; a digit may follow but not lead, so `A1` is a
// name and `1A` is not.
bool key_char(char c, bool first) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    return first ? letter : letter || (c >= '0' && c <= '9');
}

// Printable ASCII without the space, less the quotes, `$`, backslash and backtick. A single quote
// would end the quoted value `env_write` produces. The parameter is unsigned so that bytes from
// 0x80 up compare above `~` and fail.
bool safe_credential_byte(unsigned char c) {
    return c >= '!' && c <= '~' && c != '"' && c != '$' && c != '\'' && c != '\\' && c != '`';
}

} // namespace

// The visitor cannot leave the loop, so `stop` skips the remaining lines; without it a later good
// line would overwrite the refusal with success.
Result<void> yaml_scan(std::string_view text) {
    Result<void> verdict;
    bool stop = false;
    for_each_line(text, [&](std::string_view line) {
        if (stop)
            return;
        verdict = scan_line(line);
        stop = !verdict;
    });
    return verdict;
}

Result<nlohmann::json> yaml(const std::optional<std::string_view>& text, utils::PlainScalars* plain) {
    const std::string_view source = text.value_or("{}");
    // Must come before the read: the JSON value no longer shows whether an anchor, alias or block
    // scalar stood in the text.
    TRY_VOID(yaml_scan(source));
    // The record of plain scalars is filled only for a caller that means to write the file back.
    auto read = plain ? utils::Unique::from_yaml(source, *plain) : utils::Unique::from_yaml(source);
    if (!read)
        return std::unexpected(std::string("Invalid or duplicate-key Hermes YAML; original preserved"));
    nlohmann::json root = std::move(*read).value();
    // An empty file or one with only comments parses to null; it is treated like an absent file.
    if (root.is_null())
        root = nlohmann::json::object();
    if (!root.is_object())
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    // A missing `providers` passes, but one that is present with a null value is refused. The
    // renderer relies on this when it searches the section without checking its type again.
    if (const auto providers = root.find("providers"); providers != root.end() && !providers->is_object())
        return std::unexpected(std::string(MEMBER_NOT_OBJECT));
    TRY_VOID(branch(root, {"model"}));
    if (const auto legacy = root.find("custom_providers"); legacy != root.end() && !legacy->is_array())
        return std::unexpected(std::string("Hermes legacy providers must be an array"));
    return root;
}

// For "quorix-ab12" the result is QUORIX_HERMES_AB12_API_KEY. Only a to z are changed, so the rest
// of the id must consist of letters, digits and underscores for `env_lines` to accept the name
// when the file is next read.
std::string env_key(std::string_view managed) {
    if (managed.starts_with(MANAGED_PREFIX))
        managed.remove_prefix(MANAGED_PREFIX.size());
    std::string key = "QUORIX_HERMES_";
    for (const char c : managed)
        key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return key + "_API_KEY";
}

// Gives one entry per line in file order. Each keeps its original text, so `env_write` can put it
// back unchanged; blank lines and comments have no key. One bad line refuses the whole file.
Result<std::vector<EnvLine>> env_lines(std::string_view text) {
    std::vector<EnvLine> lines;
    Result<void> failure;
    for_each_line(text, [&](std::string_view line) {
        // Keeps the first refusal: the remaining lines are skipped and cannot replace it.
        if (!failure)
            return;
        EnvLine entry{std::string(line), std::nullopt, {}};
        std::string_view rest = utils::trim_unicode_whitespace(line);
        if (rest.empty() || rest.starts_with('#')) {
            lines.push_back(std::move(entry));
            return;
        }
        // Only the view used for parsing loses the word; `entry.text` still has it, so the line is
        // written back as it was.
        if (rest.size() >= 7 && rest.starts_with("export "))
            rest.remove_prefix(7);
        // Splits at the first `=` only: `A=b=c` has the key `A` and the value `b=c`.
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) {
            failure = std::unexpected(std::string("Unsupported Hermes dotenv syntax"));
            return;
        }
        const std::string_view key = utils::trim_unicode_whitespace(rest.substr(0, eq));
        const std::string_view value = utils::trim_unicode_whitespace(rest.substr(eq + 1));
        bool valid = !key.empty();
        for (std::size_t i = 0; valid && i < key.size(); ++i)
            valid = key_char(key[i], i == 0);
        // Entries without a key are empty optionals and match nothing here. `export A=1` followed
        // by `A=2` counts as a duplicate, since the prefix is already gone.
        if (!valid || std::any_of(lines.begin(), lines.end(), [&](const EnvLine& l) { return l.key == key; })) {
            failure = std::unexpected(std::string("Invalid or duplicate Hermes dotenv key; original preserved"));
            return;
        }
        // The size test catches a value that is one lone quote, whose first and last characters
        // are the same byte and would otherwise pass as a closed pair.
        const bool quoted = value.starts_with('"') || value.starts_with('\'');
        if ((quoted && (value.size() < 2 || value.back() != value.front())) ||
            value.find('\0') != std::string_view::npos) {
            failure = std::unexpected(std::string("Multiline Hermes dotenv is not safely editable"));
            return;
        }
        entry.key = std::string(key);
        entry.value = std::string(value);
        lines.push_back(std::move(entry));
    });
    TRY_VOID(failure);
    return lines;
}

// An error means the file could not be read as dotenv; an empty optional means it could, but has
// no such key. Keys are unique after `env_lines`, so the first match is the only one.
Result<std::optional<std::string>> env_value(std::string_view text, std::string_view key) {
    auto lines = TRY(env_lines(text));
    for (const EnvLine& line : lines) {
        if (line.key != key)
            continue;
        std::string_view value = line.value;
        // Strips one matching pair, `'k'` to `k`, and resolves no escapes inside it.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::optional<std::string>(value);
    }
    return std::optional<std::string>();
}

// Drops the old line of the key and appends the new one, so the variable moves to the end. The
// other lines keep their text and order, but their endings all become a single line feed. An empty
// value passes the check and is written as `''`.
Result<std::string> env_write(std::string_view text, std::string_view key, std::string_view value) {
    if (!std::all_of(value.begin(), value.end(),
                     [](char c) { return safe_credential_byte(static_cast<unsigned char>(c)); }))
        return std::unexpected(std::string("Credential cannot be safely represented in Hermes dotenv"));
    auto lines = TRY(env_lines(text));
    std::string out;
    // The 4 covers `='`, the closing quote and the line feed; the size is only a hint.
    out.reserve(text.size() + key.size() + value.size() + 4);
    for (const EnvLine& line : lines) {
        if (line.key == key)
            continue;
        out += line.text;
        out += '\n';
    }
    out += key;
    out += "='";
    out += value;
    out += "'\n";
    return out;
}

Result<Texts> render_hermes(std::string_view config, std::string_view dotenv, std::string_view endpoint,
                            std::string_view managed, std::string_view api_key, const Model& model) {
    // The user's plain `no` or `0755` stays plain, or a YAML 1.1 client would read a string where it read a
    // boolean or a number.
    utils::PlainScalars plain;
    auto read = TRY(yaml(config, &plain));
    return render_hermes_read(std::move(read), std::move(plain), dotenv, endpoint, managed, api_key, model);
}

// Works on its own copy of the parsed file and makes its checks for foreign settings before the
// first change. `plain` must come from the same read as `root`, since it records how that file's
// scalars were written.
Result<Texts> render_hermes_read(nlohmann::json root, utils::PlainScalars plain, std::string_view dotenv,
                                 std::string_view endpoint, std::string_view managed, std::string_view api_key,
                                 const Model& model) {
    const std::string key_env = env_key(managed);

    const auto section = root.find("model");
    // `contains` is false for a value that is not an object, so a null section passes this loop.
    if (section != root.end())
        for (const char* route : {"extra_headers", "extra_body", "headers", "transport", "fallbacks"})
            if (section->contains(route))
                return std::unexpected(std::string("Hermes model has custom route overrides; original preserved"));
    // `contains` has to come before the subscript, because `item` is const and a missing key
    // cannot be added to it.
    if (const auto legacy = root.find("custom_providers"); legacy != root.end())
        for (const auto& item : *legacy)
            if (item.is_object() && item.contains("name") && item["name"] == std::string(managed))
                return std::unexpected(std::string("Hermes has a same-name legacy provider; resolve before switching"));

    nlohmann::json models = nlohmann::json::object();
    if (const auto providers = root.find("providers"); providers != root.end()) {
        if (const auto entry = providers->find(managed); entry != providers->end()) {
            // The list names the same six members the `put` below writes, so the two must change
            // together.
            TRY_VOID(conflict(*entry, {"name", "api", "transport", "key_env", "default_model", "models"}));
            const auto name = entry->find("name");
            const auto env = entry->find("key_env");
            // Both the name and the variable must be the ones derived from `managed`; an entry
            // that lacks either is taken as someone else's.
            if (name == entry->end() || *name != std::string(managed) || env == entry->end() || *env != key_env)
                return std::unexpected(std::string("Hermes provider ID is already occupied"));
            const auto existing = entry->find("models");
            if (existing == entry->end() || !existing->is_object())
                return std::unexpected(std::string(MEMBER_NOT_OBJECT));
            // Starts from the models already there, so that earlier ones survive when the entry is
            // written anew.
            models = *existing;
            if (const auto same = models.find(model.name); same != models.end())
                TRY_VOID(conflict(*same, {"context_length"}));
        }
    }
    // Replaces the model's item whole: without a context window it becomes an empty object, and a
    // length written earlier disappears.
    nlohmann::json item = nlohmann::json::object();
    if (model.context_window)
        item["context_length"] = *model.context_window;
    models[model.name] = std::move(item);

    put(root, {"providers", managed},
        {{"name", managed},
         {"api", endpoint},
         {"transport", TRANSPORT},
         {"key_env", key_env},
         {"default_model", model.name},
         {"models", std::move(models)}});
    // Clears what the previous selection may have left, in both spellings, or an old key or
    // context length would stay beside the new route. Members not listed here or set below are
    // kept.
    if (const auto current = root.find("model"); current != root.end() && current->is_object())
        for (const char* owned : {"api_key", "api", "key_env", "api_key_env", "key_cmd", "context_length", "apiMode",
                                  "baseUrl", "apiKey", "keyEnv", "apiKeyEnv", "url"})
            current->erase(owned);
    put(root, {"model", "default"}, model.name);
    // Points at the entry written above: for "quorix-ab12" the value is "custom:quorix-ab12".
    put(root, {"model", "provider"}, "custom:" + std::string(managed));
    put(root, {"model", "base_url"}, endpoint);
    put(root, {"model", "api_mode"}, TRANSPORT);

    // What is written here is the program's own, quoted wherever any reader could take it for another type.
    plain.forget({"providers", managed});
    // Only these four are forgotten, so the user's other plain scalars in the section keep their
    // form.
    for (const char* owned : {"default", "provider", "base_url", "api_mode"})
        plain.forget({"model", owned});
    auto written = utils::write_yaml(root, plain);
    if (!written)
        return std::unexpected(std::string("Cannot encode Hermes YAML"));
    // The texts are returned only together, so a credential refused here also discards the
    // finished YAML.
    auto env = TRY(env_write(dotenv, key_env, api_key));
    return texts_of(std::move(*written), std::move(env));
}

} // namespace quorix::writers::cli_adapters
