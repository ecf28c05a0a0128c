/*
 * Turns a list of Name/AppID pairs into one record per known application, each marked installed or
 * not. The detect function takes the bytes from a configured program or from the desktop entries
 * written out as JSON, so both sources meet the same size check and strict reader. There
 * from_inventory parses them with StartAppReader, app_type maps each pair to a known type, and the
 * types found set the flags. Detailed reader errors end in detect, which answers each failure with
 * INVENTORY_FAILURE.
 */
#include "discovery/windows_desktop.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "config/client_types.hpp"
#include "platform/desktop_entries.hpp"
#include "platform/process.hpp"
#include "utils/utf8.hpp"

namespace quorix::discovery::windows_desktop {

namespace {

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters stay as they are and the locale
// plays no part.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The fields are optional so that a missing member differs from an empty string: an empty Name is
// accepted, an absent one is refused.
struct StartApp {
    std::optional<std::string> name;
    std::optional<std::string> app_id;
};

// Reads exactly an array of objects, each holding "Name" and "AppID" as strings once; other
// members (whatever they hold) are skipped. The parser itself refuses trailing text.
class StartAppReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<StartApp> apps;
    std::string error;

    bool null() override { return scalar(false); }
    bool boolean(bool) override { return scalar(false); }
    bool number_integer(number_integer_t) override { return scalar(false); }
    bool number_unsigned(number_unsigned_t) override { return scalar(false); }
    bool number_float(number_float_t, const string_t&) override { return scalar(false); }
    bool string(string_t& val) override {
        if (!scalar(true))
            return false;
        // The field is set only after a Name or AppID key directly inside an entry, so strings in
        // other members fall through and are dropped.
        if (m_depth == 2 && m_field) {
            *m_field = std::move(val);
            m_field = nullptr;
        }
        return true;
    }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }
    bool start_object(std::size_t) override {
        if (m_depth == 0)
            return fail("expected an array");
        if (m_depth == 2 && m_field)
            return fail("Name and AppID must be strings");
        // Only an object directly in the outer array starts an entry; one inside a skipped member
        // just raises the depth.
        if (m_depth == 1)
            apps.emplace_back();
        ++m_depth;
        return true;
    }
    bool end_object() override {
        --m_depth;
        // Depth 1 after the decrement means an entry has just closed. A nested object closes to
        // depth 2 or more and is not checked.
        if (m_depth == 1 && (!apps.back().name || !apps.back().app_id))
            return fail("missing field Name or AppID");
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_depth == 1)
            return fail("expected an object");
        if (m_depth == 2 && m_field)
            return fail("Name and AppID must be strings");
        ++m_depth;
        return true;
    }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool key(string_t& val) override {
        m_field = nullptr;
        // Keys inside a skipped member never bind to the entry, so {"x":{"Name":1}} raises no type
        // error for that inner Name.
        if (m_depth != 2)
            return true;
        auto& app = apps.back();
        std::optional<std::string>* field = val == "Name" ? &app.name : val == "AppID" ? &app.app_id : nullptr;
        // Tests whether the optional is already filled, not its text, so a second Name is refused
        // even when the first was empty.
        if (field && *field)
            return fail("duplicate field " + val);
        m_field = field;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        return fail(ex.what());
    }

private:
    // A scalar where a value is due: at the top it is no array, inside the array no object, and
    // in place of Name or AppID no string.
    bool scalar(bool is_string) {
        if (m_depth == 0)
            return fail("expected an array");
        if (m_depth == 1)
            return fail("expected an object");
        if (m_depth == 2 && m_field && !is_string)
            return fail("Name and AppID must be strings");
        return true;
    }
    // Returning false stops the parser, and the first message is the one kept.
    bool fail(std::string message) {
        if (error.empty())
            error = std::move(message);
        return false;
    }

    // 0 before the outer array, 1 inside it, 2 inside an entry, 3 or more inside a skipped member.
    int m_depth = 0;
    // Points into the last element of apps. Adding an entry could move the elements, so the
    // pointer must be null again by then; string() clears it once the value is stored.
    std::optional<std::string>* m_field = nullptr;
};

} // namespace

std::optional<std::string> app_type(std::string_view name, std::string_view app_id) {
    const std::string id = ascii_lower(app_id);
    // All rows are tried by ID before any name is looked at, so an ID match in a late row beats a
    // name match in an early one. The ID is lowered but the prefix is not, so a table prefix must
    // be in lower case to match.
    for (const auto& row : config::CLIENT_TYPES) {
        const auto& prefix = row.inventory.app_id_prefix;
        // Every string starts with an empty prefix, so a row without one has to be skipped here.
        if (!prefix.empty() && id.starts_with(prefix))
            return std::string(row.inventory.app_type);
    }
    const std::string key = ascii_lower(utils::trim_unicode_whitespace(name));
    if (key.empty())
        return std::nullopt;
    // Names must match whole, after trimming and lowering: " ABC " matches a menu name "abc", but
    // "ABC 2" does not.
    for (const auto& row : config::CLIENT_TYPES)
        for (const auto& menu_name : row.inventory.menu_names)
            if (!menu_name.empty() && key == menu_name)
                return std::string(row.inventory.app_type);
    return std::nullopt;
}

Result<std::vector<DesktopApplication>> from_inventory(std::string_view bytes) {
    // The parser would skip a byte-order mark silently; the inventory must not have one.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("expected value at line 1 column 1");
    // The parser takes a NUL byte for the end of input; JSON text never holds a raw one.
    if (bytes.find('\0') != std::string_view::npos)
        return std::unexpected("control character in the inventory");
    StartAppReader reader;
    const bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::json::input_format_t::json,
                                              /*strict=*/true);
    if (!ok)
        return std::unexpected(reader.error.empty() ? std::string("invalid inventory") : reader.error);

    // A set, because several menu entries may map to the same type.
    std::set<std::string> installed;
    // Both optionals are filled here, since end_object refuses an entry lacking either.
    for (const auto& a : reader.apps)
        if (auto t = app_type(*a.name, *a.app_id))
            installed.insert(*t);
    std::vector<DesktopApplication> out;
    // The output follows the specs, not the inventory: an empty array still gives one record per
    // spec, none of them installed.
    for (const auto& spec : APPLICATION_SPECS) {
        auto app = application_result(spec);
        app.is_installed = installed.count(app.app_type) != 0;
        out.push_back(std::move(app));
    }
    return out;
}

Result<std::string> run_inventory_command(const std::string& program, const platform::Env& env,
                                          std::chrono::milliseconds timeout) {
    platform::RunOptions options;
    options.timeout = timeout;
    // One byte past the limit is enough to refuse the output.
    options.out = {platform::StreamMode::Capture, INVENTORY_OUTPUT_LIMIT + 1, platform::Overflow::Abandon};
    options.err = {platform::StreamMode::Discard, 0, platform::Overflow::DropRest};
    std::vector<std::pair<std::string, std::string>> vars(env.vars().begin(), env.vars().end());
    auto r = platform::run_process({program, {}, std::move(vars), std::nullopt}, options);
    if (!r.succeeded())
        return std::unexpected(INVENTORY_FAILURE);
    return std::move(r.out);
}

InventorySource inventory_source([[maybe_unused]] const platform::Env& env) {
    InventorySource source;
#ifdef QUORIX_TEST_HOOKS
    if (auto cmd = env.non_empty("QUORIX_TEST_DESKTOP_INVENTORY"))
        source.command = *cmd;
    if (auto ms = env.non_empty("QUORIX_TEST_INVENTORY_TIMEOUT_MS")) {
        try {
            // stoll throws on text with no leading number or one out of range, and the default
            // limit then stays. Trailing text is ignored: "250ms" gives 250.
            source.timeout = std::chrono::milliseconds(std::stoll(*ms));
        } catch (...) {
        }
    }
#endif
    return source;
}

Result<std::vector<DesktopApplication>> detect(const platform::Env& env, const InventorySource& source) {
    std::string bytes;
    if (source.command) {
        auto out = run_inventory_command(*source.command, env, source.timeout);
        if (!out)
            return std::unexpected(INVENTORY_FAILURE);
        bytes = std::move(*out);
    } else {
        // The scan takes a point in time, not a duration, so the limit is added to the steady
        // clock, which changes to the system time do not affect.
        auto entries = platform::menu_entries(env, std::chrono::steady_clock::now() + source.timeout);
        if (!entries)
            return std::unexpected(INVENTORY_FAILURE);
        bytes = platform::menu_inventory_json(*entries);
    }
    // Exactly 2097152 bytes still pass and one more is refused. The capture limit above leaves
    // room for that extra byte.
    if (bytes.size() > INVENTORY_OUTPUT_LIMIT)
        return std::unexpected(INVENTORY_FAILURE);
    auto apps = from_inventory(bytes);
    if (!apps)
        return std::unexpected(INVENTORY_FAILURE);
    return apps;
}

Result<std::vector<DesktopApplication>> detect() {
    // One snapshot serves both the choice of source and the detection itself.
    const auto env = platform::Env::current();
    return detect(env, inventory_source(env));
}

} // namespace quorix::discovery::windows_desktop
