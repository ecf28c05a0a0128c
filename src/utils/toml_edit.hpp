#pragma once
// A format-preserving TOML 1.0 editor. The document keeps its text; every edit splices that text, so every
// byte outside the edited item stays as it was (comments, blank lines, key order, quoting, line endings).
// Reads tell standard tables, implicit tables (no header of their own), dotted-key tables, inline tables
// and arrays of tables apart. Never throws; a failed edit leaves the document unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorix::utils {

enum class TomlKind {
    None,
    String,
    Integer,
    Float,
    Boolean,
    OffsetDateTime,
    LocalDateTime,
    LocalDate,
    LocalTime,
    Array,
    InlineTable,
    Table,         // a table with a header of its own, or the root
    ImplicitTable, // a table known only through the headers of its sub-tables
    DottedTable,   // a table made by dotted keys (a.b = 1)
    ArrayOfTables
};

// A value to write; rendered in the editor's default form ("text", 1, 1.5, true, ["a", "b"]).
struct TomlValue {
    enum class Kind { String, Integer, Float, Boolean, Array };
    Kind kind = Kind::String;
    std::string string;
    std::int64_t integer = 0;
    double floating = 0;
    bool boolean = false;
    std::vector<TomlValue> items;

    static TomlValue of(std::string text);
    static TomlValue of(const char* text) { return of(std::string(text)); }
    static TomlValue of(std::int64_t number);
    static TomlValue of(int number) { return of(static_cast<std::int64_t>(number)); }
    static TomlValue of(double number);
    static TomlValue of(bool flag);
    static TomlValue strings(const std::vector<std::string>& texts);
};

// One item of a document as its text, to be put into another document with its formatting.
struct TomlItemCopy {
    enum class Kind { Value, Table };
    Kind kind = Kind::Value;
    std::string text; // a value: everything after "=" on its line(s); a table: its header and body lines
};

using TomlPath = std::span<const std::string>;

// One replacement of the byte range [begin, end) of a document's text.
struct TomlSplice {
    std::uint32_t begin, end;
    std::string text;
};

class TomlDocument {
public:
    TomlDocument();
    ~TomlDocument();
    TomlDocument(TomlDocument&&) noexcept;
    TomlDocument& operator=(TomlDocument&&) noexcept;
    TomlDocument(const TomlDocument&);
    TomlDocument& operator=(const TomlDocument&);

    // Parses TOML 1.0; an empty text is an empty document.
    static Result<TomlDocument> parse(std::string_view text);

    // The whole document as text.
    const std::string& text() const;
    // The text, moved out of a document that is done with: spares copying a large result.
    std::string take_text() &&;

    // ---- reads
    TomlKind kind(TomlPath path) const;
    bool contains(TomlPath path) const { return kind(path) != TomlKind::None; }
    std::optional<std::string> get_string(TomlPath path) const;
    std::optional<std::int64_t> get_integer(TomlPath path) const;
    std::optional<double> get_float(TomlPath path) const;
    std::optional<bool> get_boolean(TomlPath path) const;
    // An array whose elements are all strings.
    std::optional<std::vector<std::string>> get_string_array(TomlPath path) const;
    // Keys of a table (any kind) or inline table, in document order; empty for anything else.
    std::vector<std::string> keys(TomlPath path) const;
    // The item as text: a value with the white space and comment after it on its line; a table with its
    // header line, its key-value lines and those of its sub-tables; nothing when absent.
    std::optional<std::string> render(TomlPath path) const;
    // What the document means, as JSON: tables and inline tables as objects, arrays of tables as arrays;
    // dates, times and non-finite floats as {"$toml": kind, "text": the raw text}.
    nlohmann::json to_json() const;
    // A copy of a value in a key-value line or of a table with a header (sub-tables included).
    Result<TomlItemCopy> copy(TomlPath path) const;

    // ---- edits
    // Sets a value. An existing value is replaced in place and keeps its decoration (white space and
    // comments around it); a new key is appended to its table (a root key after the last root key, before
    // the first header); a missing parent table is created with a header.
    Result<void> set(TomlPath path, const TomlValue& value);
    // As set, but a value that already reads as `value` would be written (that text, then the line's end,
    // white space or a comment) is left alone: such a set would change no byte.
    Result<void> set_unless_same(TomlPath path, const TomlValue& value);
    // Puts a copied item at the path, replacing what is there.
    Result<void> set_copy(TomlPath path, const TomlItemCopy& item);
    // Creates a standard table with a header when the path holds nothing; an existing table of any kind
    // is left alone; a value there is an error.
    Result<void> ensure_table(TomlPath path);
    // Replaces whatever is at the path by a standard table holding exactly these keys in this order; an
    // existing standard table keeps its header line and place.
    Result<void> replace_table(TomlPath path, const std::vector<std::pair<std::string, TomlValue>>& entries);
    // Removes a key or a table (with its sub-tables); absent paths are no error.
    Result<void> remove(TomlPath path);

    // Renders a key for a header or key-value line: bare when it can be, else a quoted string.
    static Result<std::string> key_text(std::string_view key);
    static Result<std::string> value_text(const TomlValue& value);

    struct Index;

private:
    // How a pending insertion may take in a later one at the same place (see commit).
    enum class Joins : std::uint8_t { None, Line, Section };
    // An edit not yet made to the text: splices of the text the index describes, with the paths it touches.
    struct Pending {
        std::uint32_t begin, end;
        std::string text;
        std::vector<std::vector<std::string>> touched;
        Joins joins = Joins::None;
        std::uint32_t table = 0; // Line: the table the lines went into; Section: the table whose family grew
        std::uint32_t after = 0; // Line: bytes at the end of `text` that stay after lines added later
    };

    // The text lives in the index: the index holds views into it, which must survive moves of the document.
    // Edits are kept as pending splices of that text while reads and other edits can still go by the index
    // (they touch other paths and other bytes); the splices are made together when the text is read or
    // something near them is, and leave the index stale, to be rebuilt on the next use. So a run of edits
    // of different keys costs no parse of its own, and the result is read once.
    mutable std::unique_ptr<Index> m_index;
    mutable std::vector<Pending> m_pending;
    bool m_retry = false; // an edit met a pending one it cannot go beside: made again after settling

    explicit TomlDocument(std::unique_ptr<Index> index) noexcept; // a parse's own index
    const Index& index() const;
    Result<void> usable() const;
    // Makes the pending splices (all of them, or those whose paths meet `path`).
    void settle() const;
    void settle(TomlPath path) const;
    std::string spliced(std::size_t room) const;
    Result<void> commit(TomlPath path, std::vector<TomlSplice> splices, Joins joins = Joins::None,
                        std::uint32_t table = 0, std::string bare = {}, std::uint32_t after = 0);
    Result<void> remove_now(TomlPath path);
    template <class F> Result<void> edit(TomlPath path, F&& impl);
    Result<void> insert_line(TomlPath path, const std::string& line);
    Result<void> set_impl(TomlPath path, const TomlValue& value, bool unless_same = false);
    Result<void> set_copy_impl(TomlPath path, const TomlItemCopy& item);
    Result<void> ensure_table_impl(TomlPath path);
    Result<void> replace_table_impl(TomlPath path, const std::vector<std::pair<std::string, TomlValue>>& entries);
    Result<void> remove_impl(TomlPath path);
};

} // namespace quorix::utils
