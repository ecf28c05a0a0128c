#include "utils/toml_edit.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "utils/big_buffer.hpp"
#include "utils/utf8.hpp"

namespace quorix::utils {

namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// The index of a large file takes several times the file's size. Faulting that memory in page by page
// costs more than the parse itself on some machines, so large blocks are mapped on their own, asked for
// huge pages where the system offers them, and populated in one go. Freed blocks are kept for the next
// index (up to BLOCK_CACHE_LIMIT bytes): mapping and clearing fresh memory again would cost as much as a
// parse on virtual machines, whose page-table changes are slow.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t BLOCK_CACHE_LIMIT = std::size_t{128} << 20;

struct BlockHeader {
    std::uintptr_t base;  // what mmap returned
    std::size_t total;    // what was mapped
    std::size_t capacity; // usable (and populated) bytes from the block's start: whole huge pages
};

BlockHeader* header_of(void* block) {
    return reinterpret_cast<BlockHeader*>(block) - 1;
}

struct BlockCache {
    std::mutex mutex;
    std::array<void*, 32> blocks{};
    std::size_t count = 0;
    std::size_t bytes = 0;
};

BlockCache& block_cache() {
    static BlockCache* cache = new BlockCache(); // never destroyed: blocks may be freed during exit
    return *cache;
}

void* take_cached_block(std::size_t bytes) {
    BlockCache& cache = block_cache();
    std::lock_guard lock(cache.mutex);
    // The smallest block that fits, unless it would waste most of itself.
    std::size_t best = cache.count;
    for (std::size_t i = 0; i < cache.count; ++i) {
        const std::size_t capacity = header_of(cache.blocks[i])->capacity;
        if (capacity >= bytes && capacity / 4 <= bytes &&
            (best == cache.count || capacity < header_of(cache.blocks[best])->capacity))
            best = i;
    }
    if (best == cache.count)
        return nullptr;
    void* block = cache.blocks[best];
    cache.blocks[best] = cache.blocks[--cache.count];
    cache.bytes -= header_of(block)->total;
    return block;
}

void* map_block(std::size_t bytes) {
    if (void* cached = take_cached_block(bytes))
        return cached;
    // Whole huge pages, so that blocks of about the same size can stand in for each other.
    const std::size_t capacity = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::size_t total = capacity + HUGE_PAGE + 64;
    void* raw = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + 64 + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    *header_of(reinterpret_cast<void*>(aligned)) = BlockHeader{base, total, capacity};
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), capacity, MADV_HUGEPAGE);
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    madvise(reinterpret_cast<void*>(aligned), capacity, MADV_POPULATE_WRITE); // a hint: failure only costs faults
    return reinterpret_cast<void*>(aligned);
}

void unmap_block(void* p) {
    const BlockHeader header = *header_of(p);
    {
        BlockCache& cache = block_cache();
        std::lock_guard lock(cache.mutex);
        if (cache.count < cache.blocks.size() && cache.bytes + header.total <= BLOCK_CACHE_LIMIT) {
            cache.blocks[cache.count++] = p;
            cache.bytes += header.total;
            return;
        }
    }
    munmap(reinterpret_cast<void*>(header.base), header.total);
}

template <class T> struct IndexAllocator {
    using value_type = T;
    static constexpr std::size_t LARGE = std::size_t{1} << 20;
    IndexAllocator() = default;
    template <class U> IndexAllocator(const IndexAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < LARGE)
            return std::allocator<T>{}.allocate(n);
        return static_cast<T*>(map_block(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < LARGE) {
            std::allocator<T>{}.deallocate(p, n);
            return;
        }
        unmap_block(p);
    }
    template <class U> bool operator==(const IndexAllocator<U>&) const noexcept { return true; }
};
template <class T> using IndexVector = std::vector<T, IndexAllocator<T>>;
// Tables (by headers, dotted keys or inline), arrays and inline tables may nest this deep; deeper input is
// refused rather than risking the stack of the readers that walk the tree.
constexpr std::uint32_t MAX_NESTING = 128;

enum class VType : std::uint8_t {
    String,
    Integer,
    Float,
    Boolean,
    OffsetDateTime,
    LocalDateTime,
    LocalDate,
    LocalTime,
    Array,
    InlineTable
};
enum class StrStyle : std::uint8_t { Basic, MultiBasic, Literal, MultiLiteral };
enum class TKind : std::uint8_t { Root, Header, Element, Implicit, Dotted, Inline };
enum class EKind : std::uint8_t { Value, Table, Aot };

struct ValueNode {
    VType type;
    StrStyle style = StrStyle::Basic;
    std::uint32_t start = 0, end = 0;
    std::uint32_t items_begin = 0, items_count = 0;
    std::uint32_t table = NONE; // inline tables
};

struct Entry {
    std::string_view key;
    EKind kind;
    std::uint32_t index; // value, table or array-of-tables index
    std::uint32_t kv;    // the key-value line of a value
    std::uint32_t table = NONE;
    std::uint32_t next = NONE; // the table's next entry, in document order
};

struct KeyValue {
    std::uint32_t line_start, eq, value, line_end, nl_end; // the value's span is in its node
    std::uint32_t section;                                 // the header table (or root) whose section holds the line
    std::uint32_t table;                                   // the table the value went into
    bool inline_member;
};

struct Table {
    TKind kind;
    std::uint32_t parent = NONE;
    std::string_view key;
    std::uint32_t first = NONE, last = NONE, count = 0; // entries, linked in document order
    std::uint32_t prefix_start = 0, header_start = 0, header_nl_end = 0, body_end = NONE;
    std::uint32_t last_kv = NONE; // dotted tables: last line defining into them
    std::uint32_t value = NONE;   // inline tables: their value node
    std::uint32_t depth = 0;      // levels below the root
    bool sealed = false;          // inside an inline table
};

struct Aot {
    std::vector<std::uint32_t> elements;
};

} // namespace

struct TomlDocument::Index {
    std::string text;
    bool stale = false;  // the text changed since the structures below were built
    bool broken = false; // rebuilding failed (an editor fault): reads find nothing, edits refuse
    IndexVector<Table> tables;
    IndexVector<ValueNode> values;
    IndexVector<std::uint32_t> items;
    IndexVector<KeyValue> kvs;
    std::vector<Aot> aots;
    std::vector<std::uint32_t> sections; // header and element tables in document order
    std::deque<std::string> owned_keys;
    bool crlf = false;

    // Every entry of every table, and one open-addressing map from (table, key) to entry: a few large
    // vectors instead of a container per table keep parsing of big files fast.
    IndexVector<Entry> entries;
    struct Slot {
        std::uint32_t hash;
        std::uint32_t index; // NONE when empty
    };
    IndexVector<Slot> slots;
    std::size_t used = 0;

    static std::uint32_t hash(std::uint32_t t, std::string_view key) {
        std::uint32_t h = 2166136261u ^ (t * 0x9E3779B1u);
        for (const char c : key)
            h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h ^ (h >> 15);
    }
    // Small tables are searched along their list (their entries sit close together); tables that grow
    // past BIG also get their entries into the map.
    static constexpr std::uint32_t BIG = 16;
    const Entry* find(std::uint32_t t, std::string_view key) const {
        const Table& table = tables[t];
        if (table.count <= BIG) {
            for (std::uint32_t i = table.first; i != NONE; i = entries[i].next)
                if (entries[i].key == key)
                    return &entries[i];
            return nullptr;
        }
        const std::size_t mask = slots.size() - 1;
        const std::uint32_t h = hash(t, key);
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot slot = slots[i];
            if (slot.index == NONE)
                return nullptr;
            if (slot.hash != h)
                continue;
            const Entry& e = entries[slot.index];
            if (e.table == t && e.key == key)
                return &e;
        }
    }
    void place(std::uint32_t index) { place(index, hash(entries[index].table, entries[index].key)); }
    void place(std::uint32_t index, std::uint32_t h) {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = h & mask;
        while (slots[i].index != NONE)
            i = (i + 1) & mask;
        slots[i] = Slot{h, index};
        ++used;
    }
    void grow_map() {
        IndexVector<Slot> old;
        old.swap(slots);
        slots.assign(std::max<std::size_t>(64, old.size() * 2), Slot{0, NONE});
        used = 0;
        for (const Slot& slot : old) // the stored hash spares reading every key again
            if (slot.index != NONE)
                place(slot.index, slot.hash);
    }
    void add(std::uint32_t t, Entry e) {
        e.table = t;
        e.next = NONE;
        entries.push_back(e);
        const auto index = static_cast<std::uint32_t>(entries.size() - 1);
        Table& table = tables[t];
        if (table.last == NONE)
            table.first = index;
        else
            entries[table.last].next = index;
        table.last = index;
        ++table.count;
        if (table.count > BIG) {
            const std::uint32_t fresh = table.count == BIG + 1 ? table.count : 1;
            if ((used + fresh) * 2 > slots.size())
                grow_map();
            if (fresh == 1) {
                place(index);
            } else {
                for (std::uint32_t i = table.first; i != NONE; i = entries[i].next)
                    place(i);
            }
        }
    }
    template <class F> void each(std::uint32_t t, F&& f) const {
        for (std::uint32_t i = tables[t].first; i != NONE; i = entries[i].next)
            f(entries[i]);
    }
    void reserve_for(std::string_view source) {
        const std::size_t lines = count_lines(source);
        kvs.reserve(lines);
        values.reserve(lines + 16);
        entries.reserve(lines + 16);
        tables.reserve(lines / 4 + 16);
        items.reserve(lines / 2 + 16);
    }
    // Line feeds plus one, eight bytes at a time.
    static std::size_t count_lines(std::string_view s) {
        constexpr std::uint64_t ONES = 0x0101010101010101u, LOW7 = 0x7F7F7F7F7F7F7F7Fu;
        std::size_t lines = 1, i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            const std::uint64_t x = w ^ (ONES * '\n');                 // zero bytes where the line feeds are
            const std::uint64_t nonzero = ((x & LOW7) + LOW7) | x;     // high bit set in every non-zero byte
            const std::uint64_t found = (~nonzero >> 7) & ONES;         // one in each line-feed byte
            lines += static_cast<std::size_t>((found * ONES) >> 56);    // their sum, in the top byte
        }
        for (; i < s.size(); ++i)
            lines += s[i] == '\n';
        return lines;
    }
    bool descends(std::uint32_t t, std::uint32_t ancestor) const {
        for (std::uint32_t cur = t; cur != NONE; cur = tables[cur].parent)
            if (cur == ancestor)
                return true;
        return false;
    }
};

namespace {

using Index = TomlDocument::Index;

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Scans (and with `out`, decodes) a string whose opening quote is at `p`. Returns the position after the
// closing quote, or NONE with `error` set.
std::uint32_t scan_string(std::string_view s, std::uint32_t p, StrStyle style, std::string* out, std::string& error) {
    const std::uint32_t n = static_cast<std::uint32_t>(s.size());
    const bool basic = style == StrStyle::Basic || style == StrStyle::MultiBasic;
    const bool multi = style == StrStyle::MultiBasic || style == StrStyle::MultiLiteral;
    const char quote = basic ? '"' : '\'';
    p += multi ? 3 : 1;
    if (multi) {
        if (p < n && s[p] == '\n')
            ++p;
        else if (p + 1 < n && s[p] == '\r' && s[p + 1] == '\n')
            p += 2;
    }
    for (;;) {
        if (p >= n) {
            error = "unterminated string";
            return NONE;
        }
        const auto c = static_cast<unsigned char>(s[p]);
        if (c == static_cast<unsigned char>(quote)) {
            if (!multi)
                return p + 1;
            std::uint32_t run = 0;
            while (p + run < n && s[p + run] == quote)
                ++run;
            if (run >= 3) {
                if (run > 5) {
                    error = "too many quotes at the end of a string";
                    return NONE;
                }
                if (out)
                    out->append(run - 3, quote);
                return p + run;
            }
            if (out)
                out->append(run, quote);
            p += run;
            continue;
        }
        if (basic && c == '\\') {
            if (p + 1 >= n) {
                error = "unterminated string";
                return NONE;
            }
            const char e = s[p + 1];
            if (multi) {
                // A line-ending backslash drops the line break and the white space after it.
                std::uint32_t q = p + 1;
                while (q < n && (s[q] == ' ' || s[q] == '\t'))
                    ++q;
                if (q < n && (s[q] == '\n' || (s[q] == '\r' && q + 1 < n && s[q + 1] == '\n'))) {
                    while (q < n && (s[q] == ' ' || s[q] == '\t' || s[q] == '\n' ||
                                     (s[q] == '\r' && q + 1 < n && s[q + 1] == '\n')))
                        ++q;
                    p = q;
                    continue;
                }
            }
            char plain = 0;
            switch (e) {
            case 'b':
                plain = '\b';
                break;
            case 't':
                plain = '\t';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'r':
                plain = '\r';
                break;
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case 'u':
            case 'U': {
                const std::uint32_t digits = e == 'u' ? 4 : 8;
                if (n - (p + 2) < digits) {
                    error = "invalid unicode escape";
                    return NONE;
                }
                std::uint32_t cp = 0;
                for (std::uint32_t i = 0; i < digits; ++i) {
                    const int h = hex_digit(s[p + 2 + i]);
                    if (h < 0) {
                        error = "invalid unicode escape";
                        return NONE;
                    }
                    cp = cp * 16 + static_cast<std::uint32_t>(h);
                }
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    error = "escape is not a Unicode scalar value";
                    return NONE;
                }
                if (out)
                    append_utf8(*out, cp);
                p += 2 + digits;
                continue;
            }
            default:
                error = "invalid escape sequence";
                return NONE;
            }
            if (out)
                out->push_back(plain);
            p += 2;
            continue;
        }
        if (c == '\n') {
            if (!multi) {
                error = "line break in a single-line string";
                return NONE;
            }
            if (out)
                out->push_back('\n');
            ++p;
            continue;
        }
        if (c == '\r') {
            if (!multi || p + 1 >= n || s[p + 1] != '\n') {
                error = "carriage return without line feed";
                return NONE;
            }
            if (out)
                out->push_back('\n');
            p += 2;
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            error = "control character in a string";
            return NONE;
        }
        if (c >= 0x80) {
            std::size_t q = p;
            if (decode_utf8(s, q) == 0xFFFFFFFFu) {
                error = "invalid UTF-8";
                return NONE;
            }
            if (out)
                out->append(s.substr(p, q - p));
            p = static_cast<std::uint32_t>(q);
            continue;
        }
        // Plain ASCII run.
        const std::uint32_t start = p;
        while (p < n) {
            const auto d = static_cast<unsigned char>(s[p]);
            if ((d < 0x20 && d != '\t') || d >= 0x7F || d == static_cast<unsigned char>(quote) || (basic && d == '\\'))
                break;
            ++p;
        }
        if (out)
            out->append(s.substr(start, p - start));
    }
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}

bool digits_at(std::string_view t, std::size_t at, std::size_t count, int& value) {
    if (t.size() < at + count)
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_digit(t[at + i]))
            return false;
        value = value * 10 + (t[at + i] - '0');
    }
    return true;
}

// HH:MM:SS(.fraction)? at `at`; returns the position after it or npos.
std::size_t scan_time(std::string_view t, std::size_t at) {
    int h, m, sec;
    if (!digits_at(t, at, 2, h) || t.size() < at + 3 || t[at + 2] != ':' || !digits_at(t, at + 3, 2, m) ||
        t.size() < at + 6 || t[at + 5] != ':' || !digits_at(t, at + 6, 2, sec))
        return std::string_view::npos;
    if (h > 23 || m > 59 || sec > 60)
        return std::string_view::npos;
    std::size_t p = at + 8;
    if (p < t.size() && t[p] == '.') {
        ++p;
        const std::size_t start = p;
        while (p < t.size() && is_digit(t[p]))
            ++p;
        if (p == start)
            return std::string_view::npos;
    }
    return p;
}

std::optional<VType> classify_datetime(std::string_view t) {
    int y, mo, d;
    if (t.size() >= 10 && digits_at(t, 0, 4, y) && t[4] == '-' && digits_at(t, 5, 2, mo) && t[7] == '-' &&
        digits_at(t, 8, 2, d)) {
        if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
            return std::nullopt;
        if (t.size() == 10)
            return VType::LocalDate;
        if (t[10] != 'T' && t[10] != 't' && t[10] != ' ')
            return std::nullopt;
        std::size_t p = scan_time(t, 11);
        if (p == std::string_view::npos)
            return std::nullopt;
        if (p == t.size())
            return VType::LocalDateTime;
        if ((t[p] == 'Z' || t[p] == 'z') && p + 1 == t.size())
            return VType::OffsetDateTime;
        int oh, om;
        if ((t[p] == '+' || t[p] == '-') && p + 6 == t.size() && digits_at(t, p + 1, 2, oh) && t[p + 3] == ':' &&
            digits_at(t, p + 4, 2, om) && oh <= 23 && om <= 59)
            return VType::OffsetDateTime;
        return std::nullopt;
    }
    if (t.size() >= 8 && t[2] == ':') {
        if (scan_time(t, 0) == t.size())
            return VType::LocalTime;
    }
    return std::nullopt;
}

// Digits with single underscores between them; appends the digits to `out`.
bool underscored_digits(std::string_view t, int radix, std::string& out) {
    if (t.empty())
        return false;
    bool prev_digit = false;
    for (char c : t) {
        if (c == '_') {
            if (!prev_digit)
                return false;
            prev_digit = false;
            continue;
        }
        const int v = hex_digit(c);
        if (v < 0 || v >= radix)
            return false;
        out.push_back(c);
        prev_digit = true;
    }
    return prev_digit;
}

std::optional<std::int64_t> parse_integer_token(std::string_view t) {
    std::string digits;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
        const int radix = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
        if (!underscored_digits(t.substr(2), radix, digits))
            return std::nullopt;
        std::uint64_t v = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, radix);
        if (ec != std::errc() || ptr != digits.data() + digits.size() || v > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    bool negative = false;
    std::string_view body = t;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || (body[0] == '0' && body.size() > 1))
        return std::nullopt;
    if (!underscored_digits(body, 10, digits))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return std::nullopt;
    if (negative) {
        if (magnitude > (std::uint64_t{1} << 63))
            return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// A TOML float; the digits without underscores go to `literal`.
bool parse_float_token(std::string_view t, std::string& literal) {
    std::string_view body = t;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        if (body[0] == '-')
            literal.push_back('-');
        body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
        literal.append(body);
        return true;
    }
    const std::size_t point = body.find('.');
    const std::size_t exp = body.find_first_of("eE");
    if (point == std::string_view::npos && exp == std::string_view::npos)
        return false;
    const std::size_t int_end = std::min(point, exp);
    const std::string_view int_part = body.substr(0, int_end);
    if (int_part.empty() || (int_part[0] == '0' && int_part.size() > 1))
        return false;
    if (!underscored_digits(int_part, 10, literal))
        return false;
    if (point != std::string_view::npos) {
        if (exp != std::string_view::npos && exp < point)
            return false;
        literal.push_back('.');
        const std::string_view frac =
            body.substr(point + 1, (exp == std::string_view::npos ? body.size() : exp) - point - 1);
        if (!underscored_digits(frac, 10, literal))
            return false;
    }
    if (exp != std::string_view::npos) {
        literal.push_back('e');
        std::string_view e = body.substr(exp + 1);
        if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
            literal.push_back(e[0]);
            e.remove_prefix(1);
        }
        if (!underscored_digits(e, 10, literal))
            return false;
    }
    return true;
}

class Parser {
public:
    Parser(std::string_view text, Index& index)
        : m_s(text), m_n(static_cast<std::uint32_t>(text.size())), m_ix(index) {}

    Result<void> run() {
        m_ix.tables.push_back(Table{TKind::Root});
        m_ix.tables[0].body_end = NONE;
        const std::size_t first_lf = m_s.find('\n');
        m_ix.crlf = first_lf != std::string_view::npos && first_lf > 0 && m_s[first_lf - 1] == '\r';
        if (m_s.size() >= 3 && m_s.substr(0, 3) == "\xEF\xBB\xBF")
            m_p = 3; // a byte-order mark is allowed
        std::uint32_t trivia = NONE;
        while (m_p < m_n) {
            const std::uint32_t line_start = m_p;
            skip_ws();
            if (m_p >= m_n)
                break;
            const char c = m_s[m_p];
            if (c == '\n' || c == '\r' || c == '#') {
                if (c == '#' && !comment())
                    return fail();
                if (!newline_or_end())
                    return fail();
                if (trivia == NONE)
                    trivia = line_start;
                continue;
            }
            const std::uint32_t prefix = trivia == NONE ? line_start : trivia;
            trivia = NONE;
            const bool ok = c == '[' ? header(line_start, prefix) : keyval_line(line_start);
            if (!ok)
                return fail();
        }
        return {};
    }

private:
    std::string_view m_s;
    std::uint32_t m_n;
    std::uint32_t m_p = 0;
    Index& m_ix;
    std::uint32_t m_section = 0;
    std::string m_error;
    std::vector<std::string_view> m_keys;

    std::unexpected<std::string> fail() {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < m_p && i < m_s.size(); ++i) {
            if (m_s[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return std::unexpected("TOML parse error at line " + std::to_string(line) + ", column " +
                               std::to_string(column) + ": " + m_error);
    }
    bool error(std::string what) {
        m_error = std::move(what);
        return false;
    }

    void skip_ws() {
        while (m_p < m_n && (m_s[m_p] == ' ' || m_s[m_p] == '\t'))
            ++m_p;
    }

    bool comment() {
        ++m_p; // '#'
        while (m_p < m_n) {
            const auto c = static_cast<unsigned char>(m_s[m_p]);
            if (c == '\n' || (c == '\r' && m_p + 1 < m_n && m_s[m_p + 1] == '\n'))
                return true;
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return error("control character in a comment");
            if (c >= 0x80) {
                std::size_t q = m_p;
                if (decode_utf8(m_s, q) == 0xFFFFFFFFu)
                    return error("invalid UTF-8");
                m_p = static_cast<std::uint32_t>(q);
            } else {
                ++m_p;
            }
        }
        return true;
    }

    bool newline_or_end() {
        if (m_p >= m_n)
            return true;
        if (m_s[m_p] == '\n') {
            ++m_p;
            return true;
        }
        if (m_s[m_p] == '\r' && m_p + 1 < m_n && m_s[m_p + 1] == '\n') {
            m_p += 2;
            return true;
        }
        return error("expected a line break");
    }

    // White space, comments and line breaks inside arrays.
    bool skip_ws_comments_newlines() {
        for (;;) {
            skip_ws();
            if (m_p >= m_n)
                return true;
            const char c = m_s[m_p];
            if (c == '#') {
                if (!comment())
                    return false;
            } else if (c == '\n' || c == '\r') {
                if (!newline_or_end())
                    return false;
            } else {
                return true;
            }
        }
    }

    bool simple_key(std::string_view& key) {
        if (m_p >= m_n)
            return error("expected a key");
        const char c = m_s[m_p];
        if (c == '"' || c == '\'') {
            if (m_p + 2 < m_n && m_s[m_p + 1] == c && m_s[m_p + 2] == c)
                return error("multi-line strings are not keys");
            std::string decoded;
            const std::uint32_t end =
                scan_string(m_s, m_p, c == '"' ? StrStyle::Basic : StrStyle::Literal, &decoded, m_error);
            if (end == NONE)
                return false;
            m_p = end;
            m_ix.owned_keys.push_back(std::move(decoded));
            key = m_ix.owned_keys.back();
            return true;
        }
        const std::uint32_t start = m_p;
        while (m_p < m_n && is_bare_key_char(m_s[m_p]))
            ++m_p;
        if (m_p == start)
            return error("expected a key");
        key = m_s.substr(start, m_p - start);
        return true;
    }

    bool key_path(std::vector<std::string_view>& keys) {
        for (;;) {
            std::string_view key;
            if (!simple_key(key))
                return false;
            keys.push_back(key);
            const std::uint32_t save = m_p;
            skip_ws();
            if (m_p < m_n && m_s[m_p] == '.') {
                ++m_p;
                skip_ws();
                continue;
            }
            m_p = save;
            return true;
        }
    }

    std::uint32_t new_table(TKind kind, std::uint32_t parent, std::string_view key) {
        Table t{kind};
        t.parent = parent;
        t.key = key;
        t.depth = parent == NONE ? 0 : m_ix.tables[parent].depth + 1;
        m_ix.tables.push_back(std::move(t));
        return static_cast<std::uint32_t>(m_ix.tables.size() - 1);
    }

    bool header(std::uint32_t line_start, std::uint32_t prefix) {
        const bool aot = m_p + 1 < m_n && m_s[m_p + 1] == '[';
        m_p += aot ? 2 : 1;
        skip_ws();
        std::vector<std::string_view>& keys = m_keys; // reused: no allocation per line
        keys.clear();
        if (!key_path(keys))
            return false;
        if (keys.size() > MAX_NESTING)
            return error("nesting too deep");
        skip_ws();
        if (m_p >= m_n || m_s[m_p] != ']')
            return error("expected `]`");
        ++m_p;
        if (aot) {
            if (m_p >= m_n || m_s[m_p] != ']')
                return error("expected `]]`");
            ++m_p;
        }
        skip_ws();
        if (m_p < m_n && m_s[m_p] == '#' && !comment())
            return false;
        if (!newline_or_end())
            return false;
        const std::uint32_t nl_end = m_p;

        std::uint32_t t = 0;
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            const Entry* e = m_ix.find(t, keys[i]);
            if (!e) {
                const std::uint32_t child = new_table(TKind::Implicit, t, keys[i]);
                m_ix.add(t, Entry{keys[i], EKind::Table, child, NONE});
                t = child;
            } else if (e->kind == EKind::Table) {
                t = e->index;
            } else if (e->kind == EKind::Aot) {
                t = m_ix.aots[e->index].elements.back();
            } else {
                return error("key `" + std::string(keys[i]) + "` is already a value");
            }
        }
        const std::string_view last = keys.back();
        const Entry* e = m_ix.find(t, last);
        std::uint32_t table = NONE;
        if (!aot) {
            if (!e) {
                table = new_table(TKind::Header, t, last);
                m_ix.add(t, Entry{last, EKind::Table, table, NONE});
            } else if (e->kind == EKind::Table && m_ix.tables[e->index].kind == TKind::Implicit) {
                table = e->index;
                m_ix.tables[table].kind = TKind::Header;
            } else {
                return error("table `" + std::string(last) + "` is defined more than once");
            }
        } else {
            if (!e) {
                m_ix.aots.push_back(Aot{});
                const std::uint32_t a = static_cast<std::uint32_t>(m_ix.aots.size() - 1);
                m_ix.add(t, Entry{last, EKind::Aot, a, NONE});
                table = new_table(TKind::Element, t, last);
                m_ix.aots[a].elements.push_back(table);
            } else if (e->kind == EKind::Aot) {
                const std::uint32_t a = e->index;
                table = new_table(TKind::Element, t, last);
                m_ix.aots[a].elements.push_back(table);
            } else {
                return error("`" + std::string(last) + "` is not an array of tables");
            }
        }
        Table& tb = m_ix.tables[table];
        tb.prefix_start = prefix;
        tb.header_start = line_start;
        tb.header_nl_end = nl_end;
        tb.body_end = nl_end;
        m_ix.sections.push_back(table);
        m_section = table;
        return true;
    }

    // Inserts a value under a dotted key path below table `t`; returns the table it went into.
    bool insert_value(std::uint32_t t, const std::vector<std::string_view>& keys, std::uint32_t value, std::uint32_t kv,
                      bool sealed, std::uint32_t& into) {
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            const Entry* e = m_ix.find(t, keys[i]);
            if (!e) {
                const std::uint32_t child = new_table(TKind::Dotted, t, keys[i]);
                m_ix.tables[child].sealed = sealed;
                m_ix.add(t, Entry{keys[i], EKind::Table, child, NONE});
                t = child;
            } else if (e->kind == EKind::Table && m_ix.tables[e->index].kind == TKind::Dotted) {
                t = e->index;
            } else {
                return error("dotted key `" + std::string(keys[i]) + "` cannot extend this table");
            }
        }
        if (m_ix.find(t, keys.back()))
            return error("duplicate key `" + std::string(keys.back()) + "`");
        m_ix.add(t, Entry{keys.back(), EKind::Value, value, kv});
        into = t;
        return true;
    }

    bool keyval_line(std::uint32_t line_start) {
        std::vector<std::string_view>& keys = m_keys; // reused: no allocation per line
        keys.clear();
        if (!key_path(keys))
            return false;
        skip_ws();
        if (m_p >= m_n || m_s[m_p] != '=')
            return error("expected `=`");
        const std::uint32_t eq = m_p++;
        skip_ws();
        std::uint32_t value = NONE;
        if (!parse_value(value, m_ix.tables[m_section].depth, keys.size()))
            return false;
        skip_ws();
        if (m_p < m_n && m_s[m_p] == '#' && !comment())
            return false;
        const std::uint32_t line_end = m_p;
        if (!newline_or_end())
            return false;
        const std::uint32_t kv = static_cast<std::uint32_t>(m_ix.kvs.size());
        m_ix.kvs.push_back(KeyValue{line_start, eq, value, line_end, m_p, m_section, NONE, false});
        std::uint32_t into = NONE;
        if (!insert_value(m_section, keys, value, kv, false, into))
            return false;
        m_ix.kvs[kv].table = into;
        for (std::uint32_t t = into; t != m_section && t != NONE; t = m_ix.tables[t].parent)
            m_ix.tables[t].last_kv = kv;
        m_ix.tables[m_section].body_end = m_p;
        return true;
    }

    std::uint32_t add_value(ValueNode v) {
        m_ix.values.push_back(v);
        return static_cast<std::uint32_t>(m_ix.values.size() - 1);
    }

    // A value under `keys` more keys below a table or array at `depth`; the keys but the last make tables.
    bool parse_value(std::uint32_t& out, std::uint32_t depth, std::size_t keys = 1) {
        if (depth + keys > MAX_NESTING + 1)
            return error("nesting too deep");
        depth += static_cast<std::uint32_t>(keys);
        if (m_p >= m_n)
            return error("expected a value");
        const char c = m_s[m_p];
        const std::uint32_t start = m_p;
        if (c == '"' || c == '\'') {
            const bool multi = m_p + 2 < m_n && m_s[m_p + 1] == c && m_s[m_p + 2] == c;
            const StrStyle style = c == '"' ? (multi ? StrStyle::MultiBasic : StrStyle::Basic)
                                            : (multi ? StrStyle::MultiLiteral : StrStyle::Literal);
            const std::uint32_t end = scan_string(m_s, m_p, style, nullptr, m_error);
            if (end == NONE)
                return false;
            m_p = end;
            ValueNode v{VType::String};
            v.style = style;
            v.start = start;
            v.end = end;
            out = add_value(v);
            return true;
        }
        if (c == '[')
            return parse_array(out, depth);
        if (c == '{')
            return parse_inline_table(out, depth);
        // Booleans, numbers and dates are one token; a date and a time may be split by one space.
        std::uint32_t end = m_p;
        auto token_char = [](char ch) { return is_bare_key_char(ch) || ch == '+' || ch == '.' || ch == ':'; };
        while (end < m_n && token_char(m_s[end]))
            ++end;
        if (end - start == 10 && end + 2 < m_n && m_s[end] == ' ' && is_digit(m_s[end + 1]) && is_digit(m_s[end + 2]) &&
            classify_datetime(m_s.substr(start, 10)) == VType::LocalDate) {
            ++end;
            while (end < m_n && token_char(m_s[end]))
                ++end;
        }
        const std::string_view token = m_s.substr(start, end - start);
        ValueNode v{VType::Boolean};
        v.start = start;
        v.end = end;
        if (token == "true" || token == "false") {
            v.type = VType::Boolean;

        } else if (auto dt = classify_datetime(token)) {
            v.type = *dt;
        } else if (auto i = parse_integer_token(token)) {
            v.type = VType::Integer;

        } else {
            std::string literal;
            if (token.empty() || !parse_float_token(token, literal))
                return error("invalid value");
            v.type = VType::Float;
        }
        m_p = end;
        out = add_value(v);
        return true;
    }

    bool parse_array(std::uint32_t& out, std::uint32_t depth) {
        if (depth > MAX_NESTING)
            return error("nesting too deep");
        const std::uint32_t start = m_p++;
        std::vector<std::uint32_t> items;
        for (;;) {
            if (!skip_ws_comments_newlines())
                return false;
            if (m_p >= m_n)
                return error("unterminated array");
            if (m_s[m_p] == ']') {
                ++m_p;
                break;
            }
            std::uint32_t item = NONE;
            if (!parse_value(item, depth))
                return false;
            items.push_back(item);
            if (!skip_ws_comments_newlines())
                return false;
            if (m_p >= m_n)
                return error("unterminated array");
            if (m_s[m_p] == ',') {
                ++m_p;
                continue;
            }
            if (m_s[m_p] == ']') {
                ++m_p;
                break;
            }
            return error("expected `,` or `]`");
        }
        ValueNode v{VType::Array};
        v.start = start;
        v.end = m_p;
        v.items_begin = static_cast<std::uint32_t>(m_ix.items.size());
        v.items_count = static_cast<std::uint32_t>(items.size());
        m_ix.items.insert(m_ix.items.end(), items.begin(), items.end());
        out = add_value(v);
        return true;
    }

    bool parse_inline_table(std::uint32_t& out, std::uint32_t depth) {
        if (depth > MAX_NESTING)
            return error("nesting too deep");
        const std::uint32_t start = m_p++;
        const std::uint32_t table = new_table(TKind::Inline, NONE, {});
        m_ix.tables[table].sealed = true;
        m_ix.tables[table].depth = depth;
        skip_ws();
        if (m_p < m_n && m_s[m_p] == '}') {
            ++m_p;
        } else {
            for (;;) {
                skip_ws();
                const std::uint32_t key_start = m_p;
                std::vector<std::string_view> keys;
                if (!key_path(keys))
                    return false;
                skip_ws();
                if (m_p >= m_n || m_s[m_p] != '=')
                    return error("expected `=`");
                const std::uint32_t eq = m_p++;
                skip_ws();
                std::uint32_t value = NONE;
                if (!parse_value(value, depth, keys.size()))
                    return false;
                const std::uint32_t kv = static_cast<std::uint32_t>(m_ix.kvs.size());
                m_ix.kvs.push_back(KeyValue{key_start, eq, value, m_p, m_p, m_section, NONE, true});
                std::uint32_t into = NONE;
                if (!insert_value(table, keys, value, kv, true, into))
                    return false;
                m_ix.kvs[kv].table = into;
                skip_ws();
                if (m_p >= m_n)
                    return error("unterminated inline table");
                if (m_s[m_p] == ',') {
                    ++m_p;
                    continue;
                }
                if (m_s[m_p] == '}') {
                    ++m_p;
                    break;
                }
                return error("expected `,` or `}`");
            }
        }
        ValueNode v{VType::InlineTable};
        v.start = start;
        v.end = m_p;
        v.table = table;
        out = add_value(v);
        m_ix.tables[table].value = out;
        return true;
    }
};

// ---- resolution --------------------------------------------------------------------------------------------

struct Ref {
    enum class Kind { None, Table, Value, Aot } kind = Kind::None;
    std::uint32_t index = NONE; // table, value or array-of-tables
    std::uint32_t kv = NONE;
    std::uint32_t parent = NONE; // the table holding the last key, when it was reached
    bool blocked = false;        // the path runs through a value or an array of tables
};

Ref resolve(const Index& ix, TomlPath path) {
    Ref ref;
    if (path.empty()) {
        ref.kind = Ref::Kind::Table;
        ref.index = 0;
        return ref;
    }
    std::uint32_t t = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const Entry* e = ix.find(t, path[i]);
        if (i + 1 == path.size())
            ref.parent = t;
        if (!e)
            return ref;
        if (i + 1 == path.size()) {
            ref.kind = e->kind == EKind::Table ? Ref::Kind::Table
                       : e->kind == EKind::Aot ? Ref::Kind::Aot
                                               : Ref::Kind::Value;
            ref.index = e->index;
            ref.kv = e->kv;
            return ref;
        }
        if (e->kind == EKind::Table) {
            t = e->index;
        } else if (e->kind == EKind::Value && ix.values[e->index].type == VType::InlineTable) {
            t = ix.values[e->index].table;
        } else {
            ref.blocked = true;
            return ref;
        }
    }
    return ref;
}

std::string table_path_text(const Index& ix, std::uint32_t t, std::uint32_t stop) {
    std::vector<std::string_view> keys;
    for (std::uint32_t cur = t; cur != stop && cur != NONE && ix.tables[cur].kind != TKind::Root;
         cur = ix.tables[cur].parent)
        keys.push_back(ix.tables[cur].key);
    std::string out;
    for (std::size_t i = keys.size(); i-- > 0;) {
        auto k = TomlDocument::key_text(keys[i]);
        out += k ? *k : std::string(keys[i]);
        if (i > 0)
            out += '.';
    }
    return out;
}

std::string format_float(double d) {
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string text(buffer, ptr);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

// ---- values ------------------------------------------------------------------------------------------------

TomlValue TomlValue::of(std::string text) {
    TomlValue v;
    v.kind = Kind::String;
    v.string = std::move(text);
    return v;
}
TomlValue TomlValue::of(std::int64_t number) {
    TomlValue v;
    v.kind = Kind::Integer;
    v.integer = number;
    return v;
}
TomlValue TomlValue::of(double number) {
    TomlValue v;
    v.kind = Kind::Float;
    v.floating = number;
    return v;
}
TomlValue TomlValue::of(bool flag) {
    TomlValue v;
    v.kind = Kind::Boolean;
    v.boolean = flag;
    return v;
}
TomlValue TomlValue::strings(const std::vector<std::string>& texts) {
    TomlValue v;
    v.kind = Kind::Array;
    for (const auto& t : texts)
        v.items.push_back(of(t));
    return v;
}

Result<std::string> TomlDocument::key_text(std::string_view key) {
    if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char))
        return std::string(key);
    return value_text(TomlValue::of(std::string(key)));
}

Result<std::string> TomlDocument::value_text(const TomlValue& value) {
    switch (value.kind) {
    case TomlValue::Kind::String: {
        if (!is_valid_utf8(value.string))
            return std::unexpected(std::string("text is not valid UTF-8"));
        std::string out = "\"";
        static const char* hex = "0123456789ABCDEF";
        for (const char ch : value.string) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(ch);
                }
            }
        }
        out += '"';
        return out;
    }
    case TomlValue::Kind::Integer:
        return std::to_string(value.integer);
    case TomlValue::Kind::Float:
        return format_float(value.floating);
    case TomlValue::Kind::Boolean:
        return std::string(value.boolean ? "true" : "false");
    case TomlValue::Kind::Array: {
        std::string out = "[";
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            auto item = value_text(value.items[i]);
            if (!item)
                return item;
            if (i > 0)
                out += ", ";
            out += *item;
        }
        out += ']';
        return out;
    }
    }
    return std::unexpected(std::string("unknown value"));
}

// ---- document ----------------------------------------------------------------------------------------------

TomlDocument::TomlDocument() : m_index(std::make_unique<Index>()) {
    m_index->tables.push_back(Table{TKind::Root});
}
TomlDocument::~TomlDocument() = default;
const std::string& TomlDocument::text() const {
    return m_index->text;
}
TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::TomlDocument(const TomlDocument& other) : TomlDocument() {
    auto parsed = parse(other.m_index->text);
    if (parsed)
        *this = std::move(*parsed);
}
TomlDocument& TomlDocument::operator=(const TomlDocument& other) {
    if (this != &other) {
        TomlDocument copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Result<TomlDocument> TomlDocument::parse(std::string_view text) {
    if (text.size() >= NONE)
        return std::unexpected(std::string("TOML document too large"));
    try {
        TomlDocument doc;
        doc.m_index = std::make_unique<Index>();
        reserve_large(doc.m_index->text, text.size() + 4096); // room for edits in place
        doc.m_index->text.assign(text);
        doc.m_index->reserve_for(doc.m_index->text);
        Parser parser(doc.m_index->text, *doc.m_index);
        if (auto ok = parser.run(); !ok)
            return std::unexpected(ok.error());
        return doc;
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot read TOML: ") + e.what());
    }
}

Result<void> TomlDocument::splice(std::vector<TomlSplice> splices) {
    // Ranges covered by an earlier removal are dropped, overlapping removals merged; then the splices are
    // applied in place, last first, so that earlier offsets stay valid and the text keeps its buffer.
    std::sort(splices.begin(), splices.end(),
              [](const TomlSplice& a, const TomlSplice& b) { return a.begin < b.begin; });
    std::vector<TomlSplice> merged;
    for (auto& s : splices) {
        if (!merged.empty() && s.begin < merged.back().end) {
            if (s.end > merged.back().end)
                merged.back().end = s.end;
            continue;
        }
        merged.push_back(std::move(s));
    }
    std::string& text = m_index->text;
    for (auto it = merged.rbegin(); it != merged.rend(); ++it)
        text.replace(it->begin, it->end - it->begin, it->text);
    auto fresh = std::make_unique<Index>();
    fresh->text = std::move(text);
    fresh->tables.push_back(Table{TKind::Root});
    fresh->stale = true;
    m_index = std::move(fresh);
    return {};
}

const TomlDocument::Index& TomlDocument::index() const {
    if (m_index->stale) {
        auto parsed = parse(m_index->text);
        if (parsed) {
            m_index = std::move(parsed->m_index);
        } else {
            m_index->stale = false;
            m_index->broken = true;
        }
    }
    return *m_index;
}

Result<void> TomlDocument::usable() const {
    if (index().broken)
        return std::unexpected(std::string("the edited document is not valid TOML"));
    return {};
}

TomlKind TomlDocument::kind(TomlPath path) const {
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    switch (ref.kind) {
    case Ref::Kind::None:
        return TomlKind::None;
    case Ref::Kind::Aot:
        return TomlKind::ArrayOfTables;
    case Ref::Kind::Table:
        switch (ix.tables[ref.index].kind) {
        case TKind::Implicit:
            return TomlKind::ImplicitTable;
        case TKind::Dotted:
            return TomlKind::DottedTable;
        case TKind::Inline:
            return TomlKind::InlineTable;
        default:
            return TomlKind::Table;
        }
    case Ref::Kind::Value:
        switch (ix.values[ref.index].type) {
        case VType::String:
            return TomlKind::String;
        case VType::Integer:
            return TomlKind::Integer;
        case VType::Float:
            return TomlKind::Float;
        case VType::Boolean:
            return TomlKind::Boolean;
        case VType::OffsetDateTime:
            return TomlKind::OffsetDateTime;
        case VType::LocalDateTime:
            return TomlKind::LocalDateTime;
        case VType::LocalDate:
            return TomlKind::LocalDate;
        case VType::LocalTime:
            return TomlKind::LocalTime;
        case VType::Array:
            return TomlKind::Array;
        case VType::InlineTable:
            return TomlKind::InlineTable;
        }
    }
    return TomlKind::None;
}

namespace {

std::optional<std::string> decode_string(std::string_view text, const ValueNode& v) {
    std::string out, error;
    if (scan_string(text, v.start, v.style, &out, error) == NONE)
        return std::nullopt;
    return out;
}

} // namespace

std::optional<std::string> TomlDocument::get_string(TomlPath path) const {
    const Ref ref = resolve(index(), path);
    if (ref.kind != Ref::Kind::Value || index().values[ref.index].type != VType::String)
        return std::nullopt;
    return decode_string(index().text, index().values[ref.index]);
}

std::optional<std::int64_t> TomlDocument::get_integer(TomlPath path) const {
    const Ref ref = resolve(index(), path);
    if (ref.kind != Ref::Kind::Value || index().values[ref.index].type != VType::Integer)
        return std::nullopt;
    const ValueNode& v = index().values[ref.index];
    return parse_integer_token(std::string_view(index().text).substr(v.start, v.end - v.start));
}

std::optional<double> TomlDocument::get_float(TomlPath path) const {
    const Ref ref = resolve(index(), path);
    if (ref.kind != Ref::Kind::Value || index().values[ref.index].type != VType::Float)
        return std::nullopt;
    const ValueNode& v = index().values[ref.index];
    std::string literal;
    if (!parse_float_token(std::string_view(index().text).substr(v.start, v.end - v.start), literal))
        return std::nullopt;
    if (literal == "inf")
        return HUGE_VAL;
    if (literal == "-inf")
        return -HUGE_VAL;
    if (literal == "nan" || literal == "-nan")
        return std::nan("");
    double d = 0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
    if (ec == std::errc::result_out_of_range)
        return literal.find("e-") != std::string::npos ? 0.0 : HUGE_VAL;
    if (ec != std::errc())
        return std::nullopt;
    return d;
}

std::optional<bool> TomlDocument::get_boolean(TomlPath path) const {
    const Ref ref = resolve(index(), path);
    if (ref.kind != Ref::Kind::Value || index().values[ref.index].type != VType::Boolean)
        return std::nullopt;
    return index().text[index().values[ref.index].start] == 't';
}

std::optional<std::vector<std::string>> TomlDocument::get_string_array(TomlPath path) const {
    const Ref ref = resolve(index(), path);
    if (ref.kind != Ref::Kind::Value || index().values[ref.index].type != VType::Array)
        return std::nullopt;
    const ValueNode& v = index().values[ref.index];
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < v.items_count; ++i) {
        const ValueNode& item = index().values[index().items[v.items_begin + i]];
        if (item.type != VType::String)
            return std::nullopt;
        auto s = decode_string(index().text, item);
        if (!s)
            return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

std::vector<std::string> TomlDocument::keys(TomlPath path) const {
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    std::uint32_t t = NONE;
    if (ref.kind == Ref::Kind::Table)
        t = ref.index;
    if (ref.kind == Ref::Kind::Value && ix.values[ref.index].type == VType::InlineTable)
        t = ix.values[ref.index].table;
    std::vector<std::string> out;
    if (t == NONE)
        return out;
    ix.each(t, [&](const Entry& e) { out.emplace_back(e.key); });
    return out;
}

namespace {

// Sections (header or element tables) that belong to table `t`, in document order.
std::vector<std::uint32_t> family_sections(const Index& ix, std::uint32_t t) {
    std::vector<std::uint32_t> out;
    for (const std::uint32_t s : ix.sections)
        if (ix.descends(s, t))
            out.push_back(s);
    return out;
}

std::string section_text(std::string_view text, const Table& s) {
    std::string out(text.substr(s.header_start, s.body_end - s.header_start));
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

} // namespace

std::optional<std::string> TomlDocument::render(TomlPath path) const {
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    const std::string_view text = index().text;
    switch (ref.kind) {
    case Ref::Kind::None:
        return std::nullopt;
    case Ref::Kind::Value: {
        const KeyValue& kv = ix.kvs[ref.kv];
        if (kv.inline_member)
            return std::string(
                text.substr(ix.values[kv.value].start, ix.values[kv.value].end - ix.values[kv.value].start));
        return std::string(text.substr(kv.eq + 1, kv.line_end - kv.eq - 1));
    }
    case Ref::Kind::Aot:
    case Ref::Kind::Table: {
        std::uint32_t t = NONE;
        if (ref.kind == Ref::Kind::Table) {
            t = ref.index;
        } else {
            // The elements share the parent: collect their sections.
            std::string out;
            for (const std::uint32_t element : ix.aots[ref.index].elements)
                for (const std::uint32_t s : family_sections(ix, element))
                    out += section_text(text, ix.tables[s]);
            return out;
        }
        const Table& table = ix.tables[t];
        if (table.kind == TKind::Inline) {
            const ValueNode& v = ix.values[table.value];
            return std::string(text.substr(v.start, v.end - v.start));
        }
        std::string out;
        if (table.kind == TKind::Dotted) {
            for (const auto& kv : ix.kvs)
                if (!kv.inline_member && kv.table != NONE && ix.descends(kv.table, t))
                    out += std::string(text.substr(kv.line_start, kv.nl_end - kv.line_start));
        }
        for (const std::uint32_t s : family_sections(ix, t))
            out += section_text(text, ix.tables[s]);
        return out;
    }
    }
    return std::nullopt;
}

namespace {

nlohmann::json value_json(const Index& ix, std::string_view text, std::uint32_t v);

nlohmann::json table_json(const Index& ix, std::string_view text, std::uint32_t t) {
    nlohmann::json out = nlohmann::json::object();
    ix.each(t, [&](const Entry& e) {
        const std::string key(e.key);
        if (e.kind == EKind::Value) {
            out[key] = value_json(ix, text, e.index);
        } else if (e.kind == EKind::Table) {
            out[key] = table_json(ix, text, e.index);
        } else {
            nlohmann::json a = nlohmann::json::array();
            for (const std::uint32_t element : ix.aots[e.index].elements)
                a.push_back(table_json(ix, text, element));
            out[key] = std::move(a);
        }
    });
    return out;
}

nlohmann::json tagged(const char* kind, std::string_view raw) {
    return nlohmann::json{{"$toml", kind}, {"text", std::string(raw)}};
}

nlohmann::json value_json(const Index& ix, std::string_view text, std::uint32_t index) {
    const ValueNode& v = ix.values[index];
    const std::string_view raw = text.substr(v.start, v.end - v.start);
    switch (v.type) {
    case VType::String: {
        auto s = decode_string(text, v);
        return s ? nlohmann::json(*s) : nlohmann::json();
    }
    case VType::Integer:
        return parse_integer_token(raw).value_or(0);
    case VType::Float: {
        std::string literal;
        parse_float_token(raw, literal);
        double d = 0;
        const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
        if (ec != std::errc() || !std::isfinite(d))
            return tagged("float", raw);
        return d;
    }
    case VType::Boolean:
        return raw.front() == 't';
    case VType::OffsetDateTime:
        return tagged("offset-datetime", raw);
    case VType::LocalDateTime:
        return tagged("local-datetime", raw);
    case VType::LocalDate:
        return tagged("local-date", raw);
    case VType::LocalTime:
        return tagged("local-time", raw);
    case VType::Array: {
        nlohmann::json a = nlohmann::json::array();
        for (std::uint32_t i = 0; i < v.items_count; ++i)
            a.push_back(value_json(ix, text, ix.items[v.items_begin + i]));
        return a;
    }
    case VType::InlineTable:
        return table_json(ix, text, v.table);
    }
    return nullptr;
}

} // namespace

nlohmann::json TomlDocument::to_json() const {
    return table_json(index(), index().text, 0);
}

Result<TomlItemCopy> TomlDocument::copy(TomlPath path) const {
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    if (ref.kind == Ref::Kind::Value && !ix.kvs[ref.kv].inline_member) {
        const KeyValue& kv = ix.kvs[ref.kv];
        return TomlItemCopy{TomlItemCopy::Kind::Value, index().text.substr(kv.eq + 1, kv.line_end - kv.eq - 1)};
    }
    if (ref.kind == Ref::Kind::Table &&
        (ix.tables[ref.index].kind == TKind::Header || ix.tables[ref.index].kind == TKind::Implicit)) {
        std::string out;
        for (const std::uint32_t s : family_sections(ix, ref.index))
            out += section_text(index().text, ix.tables[s]);
        return TomlItemCopy{TomlItemCopy::Kind::Table, std::move(out)};
    }
    return std::unexpected(std::string("TOML item cannot be copied"));
}

// ---- edits -------------------------------------------------------------------------------------------------

namespace {

using Splice = TomlSplice;

// What removing table `t` (or an array of tables' elements) takes out of the text.
void removal_splices(const Index& ix, std::uint32_t t, std::vector<Splice>& out) {
    for (const std::uint32_t s : family_sections(ix, t))
        out.push_back(Splice{ix.tables[s].prefix_start, ix.tables[s].body_end, {}});
    if (ix.tables[t].kind == TKind::Dotted) {
        for (const auto& kv : ix.kvs)
            if (!kv.inline_member && kv.table != NONE && ix.descends(kv.table, t))
                out.push_back(Splice{kv.line_start, kv.nl_end, {}});
    }
}

} // namespace

Result<void> TomlDocument::remove_impl(TomlPath path) {
    if (auto ok = usable(); !ok)
        return ok;
    const Index& ix = index();
    if (path.empty())
        return std::unexpected(std::string("cannot remove the root table"));
    const Ref ref = resolve(ix, path);
    std::vector<Splice> splices;
    switch (ref.kind) {
    case Ref::Kind::None:
        return {};
    case Ref::Kind::Value: {
        const KeyValue& kv = ix.kvs[ref.kv];
        if (kv.inline_member)
            return std::unexpected(std::string("cannot remove a member of an inline table"));
        splices.push_back(Splice{kv.line_start, kv.nl_end, {}});
        break;
    }
    case Ref::Kind::Table:
        if (ix.tables[ref.index].kind == TKind::Inline || ix.tables[ref.index].sealed)
            return std::unexpected(std::string("cannot remove a member of an inline table"));
        removal_splices(ix, ref.index, splices);
        break;
    case Ref::Kind::Aot:
        for (const std::uint32_t element : ix.aots[ref.index].elements)
            removal_splices(ix, element, splices);
        break;
    }
    return splice(std::move(splices));
}

namespace {

const char* newline_of(const Index& ix) {
    return ix.crlf ? "\r\n" : "\n";
}

bool ends_line(std::string_view text, std::uint32_t pos) {
    return pos == 0 || text[pos - 1] == '\n';
}

// Where a new header section for a table below `parent` goes: after the last section of the parent's
// family, or at the end of the document.
Result<std::uint32_t> section_insertion(const Index& ix, std::string_view text, TomlPath parent_path) {
    // The deepest existing table along the parent path decides.
    std::uint32_t t = 0;
    for (std::size_t i = 0; i < parent_path.size(); ++i) {
        const Entry* e = ix.find(t, parent_path[i]);
        if (!e)
            break;
        if (e->kind != EKind::Table || ix.tables[e->index].sealed)
            return std::unexpected("`" + parent_path[i] + "` is not a table");
        t = e->index;
    }
    if (t != 0) {
        // The family's last section is usually near the end: look from there.
        for (auto s = ix.sections.rbegin(); s != ix.sections.rend(); ++s)
            if (ix.descends(*s, t))
                return ix.tables[*s].body_end;
    }
    return static_cast<std::uint32_t>(text.size());
}

} // namespace

namespace {

Result<std::string> header_text(TomlPath path) {
    std::string out = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto k = TomlDocument::key_text(path[i]);
        if (!k)
            return std::unexpected(std::string("Cannot encode key"));
        if (i > 0)
            out += '.';
        out += *k;
    }
    out += ']';
    return out;
}

// A new section at `pos`, separated from text before it by one blank line.
std::string section_block(const Index& ix, std::string_view text, std::uint32_t pos, const std::string& body) {
    const char* nl = newline_of(ix);
    std::string block;
    if (!ends_line(text, pos))
        block += nl;
    if (pos > 0)
        block += nl;
    block += body;
    return block;
}

} // namespace

Result<void> TomlDocument::ensure_table_impl(TomlPath path) {
    if (auto ok = usable(); !ok)
        return ok;
    const Index& ix = index();
    if (path.empty())
        return {};
    const Ref ref = resolve(ix, path);
    if (ref.blocked)
        return std::unexpected(std::string("TOML path runs through a value"));
    if (ref.kind == Ref::Kind::Table || ref.kind == Ref::Kind::Aot)
        return {};
    if (ref.kind == Ref::Kind::Value) {
        if (ix.values[ref.index].type == VType::InlineTable)
            return {};
        return std::unexpected(std::string("TOML item is not a table"));
    }
    auto pos = section_insertion(ix, index().text, path.first(path.size() - 1));
    if (!pos)
        return std::unexpected(pos.error());
    auto header = header_text(path);
    if (!header)
        return std::unexpected(header.error());
    const std::string block = section_block(ix, index().text, *pos, *header + newline_of(ix));
    return splice({Splice{*pos, *pos, block}});
}

Result<void> TomlDocument::replace_table_impl(TomlPath path,
                                              const std::vector<std::pair<std::string, TomlValue>>& entries) {
    if (auto ok = usable(); !ok)
        return ok;
    if (path.empty())
        return std::unexpected(std::string("cannot replace the root table"));
    const char* nl = newline_of(index());
    std::string lines;
    for (const auto& [key, value] : entries) {
        auto k = key_text(key);
        if (!k)
            return std::unexpected(std::string("Cannot encode key"));
        auto v = value_text(value);
        if (!v)
            return std::unexpected(std::string("Cannot encode value"));
        lines += *k + " = " + *v + nl;
    }
    {
        const Index& ix = index();
        const Ref ref = resolve(ix, path);
        if (ref.blocked)
            return std::unexpected(std::string("TOML path runs through a value"));
        if (ref.kind == Ref::Kind::Table && ix.tables[ref.index].kind == TKind::Header) {
            // Keep the header line and its place; replace the body and drop the sub-tables.
            const Table& t = ix.tables[ref.index];
            std::vector<Splice> splices;
            for (const std::uint32_t s : family_sections(ix, ref.index))
                if (s != ref.index)
                    splices.push_back(Splice{ix.tables[s].prefix_start, ix.tables[s].body_end, {}});
            std::string body = lines;
            if (!ends_line(index().text, t.header_nl_end))
                body = nl + body;
            splices.push_back(Splice{t.header_nl_end, t.body_end, body});
            return splice(std::move(splices));
        }
    }
    if (auto removed = remove(path); !removed)
        return removed;
    const Index& ix = index();
    auto pos = section_insertion(ix, index().text, path.first(path.size() - 1));
    if (!pos)
        return std::unexpected(pos.error());
    auto header = header_text(path);
    if (!header)
        return std::unexpected(header.error());
    const std::string block = section_block(ix, index().text, *pos, *header + nl + lines);
    return splice({Splice{*pos, *pos, block}});
}

namespace {

// Where a new key-value line of table `t` goes, and the key prefix it needs (dotted tables).
struct LinePlace {
    std::uint32_t pos;
    std::string key_prefix;
    std::string before; // text to put before the line
    std::string after;  // text to put after the line
};

Result<LinePlace> line_place(const Index& ix, std::string_view text, std::uint32_t t) {
    const char* nl = newline_of(ix);
    const Table& table = ix.tables[t];
    LinePlace place{};
    switch (table.kind) {
    case TKind::Root: {
        if (table.body_end != NONE) {
            place.pos = table.body_end;
        } else if (!ix.sections.empty()) {
            // Before the first header: after the last blank line of the lines above it, so that comments
            // attached to the header stay with it.
            const Table& first = ix.tables[ix.sections.front()];
            std::uint32_t pos = first.prefix_start;
            std::uint32_t after_blank = NONE;
            for (std::uint32_t p = first.prefix_start; p < first.header_start;) {
                std::uint32_t e = p;
                while (e < first.header_start && text[e] != '\n')
                    ++e;
                const std::string_view line = text.substr(p, e - p);
                if (line.find_first_not_of(" \t\r") == std::string_view::npos)
                    after_blank = e + 1;
                p = e + 1;
            }
            if (after_blank != NONE)
                pos = std::min(after_blank, first.header_start);
            place.pos = pos;
            place.after = nl;
        } else {
            place.pos = static_cast<std::uint32_t>(text.size());
        }
        break;
    }
    case TKind::Header:
    case TKind::Element:
        place.pos = table.body_end;
        break;
    case TKind::Dotted: {
        place.pos = ix.kvs[table.last_kv].nl_end;
        place.key_prefix = table_path_text(ix, t, ix.kvs[table.last_kv].section) + ".";
        break;
    }
    case TKind::Implicit: {
        // A header of its own, right before the first of its sub-tables.
        std::uint32_t first = NONE;
        for (const std::uint32_t s : ix.sections)
            if (ix.descends(s, t)) {
                first = s;
                break;
            }
        if (first == NONE)
            return std::unexpected(std::string("table has no place in the text"));
        place.pos = ix.tables[first].prefix_start;
        place.before = "[" + table_path_text(ix, t, NONE) + "]" + nl;
        place.after = nl;
        break;
    }
    case TKind::Inline:
        return std::unexpected(std::string("inline table"));
    }
    if (!ends_line(text, place.pos))
        place.before = nl + place.before;
    return place;
}

} // namespace

Result<void> TomlDocument::set_impl(TomlPath path, const TomlValue& value) {
    if (auto ok = usable(); !ok)
        return ok;
    if (path.empty())
        return std::unexpected(std::string("empty TOML path"));
    auto rendered = value_text(value);
    if (!rendered)
        return std::unexpected(std::string("Cannot encode value"));
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    if (ref.blocked)
        return std::unexpected(std::string("TOML path runs through a value"));
    if (ref.kind == Ref::Kind::Value) {
        const KeyValue& kv = ix.kvs[ref.kv];
        return splice({Splice{ix.values[kv.value].start, ix.values[kv.value].end, *rendered}});
    }
    if (ref.kind == Ref::Kind::Table || ref.kind == Ref::Kind::Aot) {
        if (auto removed = remove(path); !removed)
            return removed;
        return set(path, value);
    }
    auto key = key_text(path.back());
    if (!key)
        return std::unexpected(std::string("Cannot encode key"));
    return insert_line(path, *key + " = " + *rendered);
}

Result<void> TomlDocument::set_copy_impl(TomlPath path, const TomlItemCopy& item) {
    if (auto ok = usable(); !ok)
        return ok;
    if (path.empty())
        return std::unexpected(std::string("empty TOML path"));
    if (item.kind == TomlItemCopy::Kind::Table) {
        if (auto removed = remove(path); !removed)
            return removed;
        const Index& ix = index();
        auto pos = section_insertion(ix, index().text, path.first(path.size() - 1));
        if (!pos)
            return std::unexpected(pos.error());
        std::string body = item.text;
        if (!body.empty() && body.back() != '\n')
            body += newline_of(ix);
        return splice({Splice{*pos, *pos, section_block(ix, index().text, *pos, body)}});
    }
    const Index& ix = index();
    const Ref ref = resolve(ix, path);
    if (ref.blocked)
        return std::unexpected(std::string("TOML path runs through a value"));
    if (ref.kind == Ref::Kind::Value && !ix.kvs[ref.kv].inline_member) {
        const KeyValue& kv = ix.kvs[ref.kv];
        return splice({Splice{kv.eq + 1, kv.line_end, item.text}});
    }
    if (ref.kind != Ref::Kind::None)
        if (auto removed = remove(path); !removed)
            return removed;
    auto key = key_text(path.back());
    if (!key)
        return std::unexpected(std::string("Cannot encode key"));
    return insert_line(path, *key + " =" + item.text);
}

Result<void> TomlDocument::insert_line(TomlPath path, const std::string& line) {
    if (auto ok = usable(); !ok)
        return ok;
    const Index& ix = index();
    const char* nl = newline_of(ix);
    const TomlPath parent_path = path.first(path.size() - 1);
    const Ref parent = resolve(ix, parent_path);
    if (parent.blocked)
        return std::unexpected(std::string("TOML path runs through a value"));
    if (parent.kind == Ref::Kind::None) {
        // A missing parent table gets a header of its own holding the line.
        auto pos = section_insertion(ix, index().text, parent_path.first(parent_path.size() - 1));
        if (!pos)
            return std::unexpected(pos.error());
        auto header = header_text(parent_path);
        if (!header)
            return std::unexpected(header.error());
        return splice({Splice{*pos, *pos, section_block(ix, index().text, *pos, *header + nl + line + nl)}});
    }
    std::uint32_t t = NONE;
    if (parent.kind == Ref::Kind::Table)
        t = parent.index;
    if (parent.kind == Ref::Kind::Value && ix.values[parent.index].type == VType::InlineTable)
        t = ix.values[parent.index].table;
    if (t == NONE)
        return std::unexpected(std::string("TOML item is not a table"));
    if (ix.tables[t].kind == TKind::Inline || ix.tables[t].sealed) {
        if (ix.tables[t].kind != TKind::Inline)
            return std::unexpected(std::string("cannot extend a dotted key in an inline table"));
        const ValueNode& v = ix.values[ix.tables[t].value];
        std::uint32_t close = v.end - 1; // '}'
        std::uint32_t pos = close;
        while (pos > v.start + 1 && (index().text[pos - 1] == ' ' || index().text[pos - 1] == '\t'))
            --pos;
        if (ix.tables[t].count == 0)
            return splice({Splice{v.start + 1, close, " " + line + " "}});
        return splice({Splice{pos, pos, ", " + line}});
    }
    auto place = line_place(ix, index().text, t);
    if (!place)
        return std::unexpected(place.error());
    const std::string block = place->before + place->key_prefix + line + nl + place->after;
    return splice({Splice{place->pos, place->pos, block}});
}

// Edits never throw: an allocation failure is one more error text.
Result<void> TomlDocument::set(TomlPath path, const TomlValue& value) {
    try {
        return set_impl(path, value);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

Result<void> TomlDocument::set_copy(TomlPath path, const TomlItemCopy& item) {
    try {
        return set_copy_impl(path, item);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

Result<void> TomlDocument::ensure_table(TomlPath path) {
    try {
        return ensure_table_impl(path);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

Result<void> TomlDocument::replace_table(TomlPath path, const std::vector<std::pair<std::string, TomlValue>>& entries) {
    try {
        return replace_table_impl(path, entries);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

Result<void> TomlDocument::remove(TomlPath path) {
    try {
        return remove_impl(path);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot edit TOML: ") + e.what());
    }
}

} // namespace quorix::utils
