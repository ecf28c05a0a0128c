#pragma once
// The index a TOML document keeps beside its text: tables, values, key-value lines and entries as offsets
// into the text, and what the scanner, the parser, the readers and the editor share about it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "utils/toml_blocks.hpp"
#include "utils/toml_edit.hpp"

namespace quorix::utils {

namespace toml_detail {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;
template <class T> struct IndexAllocator {
    using value_type = T;
    IndexAllocator() = default;
    template <class U> IndexAllocator(const IndexAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < SMALL_BLOCK)
            return std::allocator<T>{}.allocate(n);
        return static_cast<T*>(map_block(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < SMALL_BLOCK) {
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
    std::uint32_t hash; // of the key alone (Index::key_hash)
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
    std::uint64_t key_bits = 0;   // bit (key hash % 64) of every key in it: most keys looked for are new
};

struct Aot {
    std::vector<std::uint32_t> elements;
};

} // namespace toml_detail

struct TomlDocument::Index {
    using Table = toml_detail::Table;
    using ValueNode = toml_detail::ValueNode;
    using KeyValue = toml_detail::KeyValue;
    using Entry = toml_detail::Entry;
    using Aot = toml_detail::Aot;
    template <class T> using IndexVector = toml_detail::IndexVector<T>;
    static constexpr std::uint32_t NONE = toml_detail::NONE;

    Index() = default;
    Index(const Index&) = default;
    Index& operator=(const Index&) = default;
    ~Index() { toml_detail::give_text(std::move(text)); }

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
        std::uint32_t index;
    };
    IndexVector<Slot> slots;
    // One byte per slot: 0 when empty, else TAG_BIT and seven bits of the slot's hash. A look-up walks these
    // bytes and reads a slot only when its tag matches: the tags of a big file's map are an eighth of the
    // slots' size and stay in the cache, where the slots (read at random, once per header) kept missing it.
    IndexVector<std::uint8_t> tags;
    std::size_t used = 0;
    static constexpr std::uint8_t TAG_BIT = 0x80;
    static std::uint8_t tag_of(std::uint32_t h) { return static_cast<std::uint8_t>(TAG_BIT | (h >> 25)); }

    // A hash of a key from a few word-sized loads instead of a step per byte: keys are hashed once per line
    // when parsing, and compared by this hash first when a small table is searched.
    static std::uint32_t key_hash(std::string_view key) {
        constexpr std::uint64_t MUL = 0x9E3779B97F4A7C15u;
        const char* p = key.data();
        const std::size_t n = key.size();
        std::uint64_t h = (n + 1) * MUL;
        if (n >= 8) {
            std::uint64_t w;
            for (std::size_t i = 0; i + 8 < n; i += 8) {
                std::memcpy(&w, p + i, 8);
                h = (h ^ w) * MUL;
                h ^= h >> 29;
            }
            std::memcpy(&w, p + n - 8, 8); // the last eight bytes, overlapping the loop's when n is no multiple
            h ^= w;
        } else if (n >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            h ^= (static_cast<std::uint64_t>(a) << 32) | b;
        } else if (n > 0) {
            h ^= (static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
                 (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
                 static_cast<unsigned char>(p[n - 1]);
        }
        h *= MUL;
        return static_cast<std::uint32_t>(h >> 32);
    }
    // The map's hash of a key in table `t`.
    static std::uint32_t slot_hash(std::uint32_t t, std::uint32_t key_hash) {
        std::uint32_t h = key_hash ^ (t * 0x9E3779B1u);
        h ^= h >> 16;
        h *= 0x7FEB352Du;
        h ^= h >> 15;
        return h;
    }
    // Small tables are searched along their list (their entries sit close together); tables that grow
    // past BIG also get their entries into the map.
    static constexpr std::uint32_t BIG = 16;
    const Entry* find(std::uint32_t t, std::string_view key) const { return find(t, key, key_hash(key)); }
    const Entry* find(std::uint32_t t, std::string_view key, std::uint32_t kh) const {
        const Table& table = tables[t];
        if (table.count <= BIG) {
            if (!((table.key_bits >> (kh & 63)) & 1))
                return nullptr;
            for (std::uint32_t i = table.first; i != NONE; i = entries[i].next)
                if (entries[i].hash == kh && entries[i].key == key)
                    return &entries[i];
            return nullptr;
        }
        const std::size_t mask = slots.size() - 1;
        const std::uint32_t h = slot_hash(t, kh);
        const std::uint8_t tag = tag_of(h);
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint8_t at = tags[i];
            if (at == 0)
                return nullptr;
            if (at != tag)
                continue;
            const Slot slot = slots[i];
            if (slot.hash != h)
                continue;
            const Entry& e = entries[slot.index];
            if (e.table == t && e.key == key)
                return &e;
        }
    }
    void place(std::uint32_t index) { place(index, slot_hash(entries[index].table, entries[index].hash)); }
    void place(std::uint32_t index, std::uint32_t h) {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = h & mask;
        while (tags[i] != 0)
            i = (i + 1) & mask;
        slots[i] = Slot{h, index};
        tags[i] = tag_of(h);
        ++used;
    }
    void grow_map() {
        IndexVector<Slot> old;
        old.swap(slots);
        IndexVector<std::uint8_t> old_tags;
        old_tags.swap(tags);
        const std::size_t size = std::max<std::size_t>(64, old.size() * 2);
        slots.resize(size); // a slot is read only where its tag is set
        tags.assign(size, 0);
        used = 0;
        for (std::size_t i = 0; i < old.size(); ++i) // the stored hash spares reading every key again
            if (old_tags[i] != 0)
                place(old[i].index, old[i].hash);
    }
    // Appends an entry to table `t`; `kh` is key_hash(key).
    void add(std::uint32_t t, std::string_view key, std::uint32_t kh, toml_detail::EKind kind, std::uint32_t index,
             std::uint32_t kv = NONE) {
        const auto at = static_cast<std::uint32_t>(entries.size());
        entries.push_back(Entry{key, kh, kind, index, kv, t, NONE});
        Table& table = tables[t];
        if (table.last == NONE)
            table.first = at;
        else
            entries[table.last].next = at;
        table.last = at;
        ++table.count;
        table.key_bits |= std::uint64_t{1} << (kh & 63);
        if (table.count > BIG)
            map_entry(t, at);
    }
    // Puts the entry `at` of big table `t` into the map (with all of the table's entries, when it just grew
    // past BIG). Apart from add, which is inlined where the parser adds entries.
    [[gnu::noinline]] void map_entry(std::uint32_t t, std::uint32_t at) {
        const Table& table = tables[t];
        const std::uint32_t fresh = table.count == BIG + 1 ? table.count : 1;
        if ((used + fresh) * 2 > slots.size())
            grow_map();
        if (fresh == 1) {
            place(at);
        } else {
            for (std::uint32_t i = table.first; i != NONE; i = entries[i].next)
                place(i);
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
    // Line feeds plus one, sixteen bytes at a time on x86-64 (SSE2), else eight.
    static std::size_t count_lines(std::string_view s) {
        std::size_t lines = 1, i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
        const __m128i lf = _mm_set1_epi8('\n');
        while (i + 16 <= s.size()) {
            // Up to 255 blocks add into byte counters (each compare gives 0 or -1), then summed in one step.
            __m128i counts = _mm_setzero_si128();
            const std::size_t stop = std::min(s.size() - 15, i + 255 * 16);
            for (; i < stop; i += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
                counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, lf));
            }
            const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
            lines += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                     static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        }
#else
        constexpr std::uint64_t ONES = 0x0101010101010101u, LOW7 = 0x7F7F7F7F7F7F7F7Fu;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            const std::uint64_t x = w ^ (ONES * '\n');                 // zero bytes where the line feeds are
            const std::uint64_t nonzero = ((x & LOW7) + LOW7) | x;     // high bit set in every non-zero byte
            const std::uint64_t found = (~nonzero >> 7) & ONES;         // one in each line-feed byte
            lines += static_cast<std::size_t>((found * ONES) >> 56);    // their sum, in the top byte
        }
#endif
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

namespace toml_detail {

using Index = TomlDocument::Index;

// ---- scanning (toml_scan.cpp)
bool is_bare_key_char(char c);
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Scans (and with `out`, decodes) a string whose opening quote is at `p`. Returns the position after the
// closing quote, or NONE with `error` set.
std::uint32_t scan_string(std::string_view s, std::uint32_t p, StrStyle style, std::string* out, std::string& error);
std::optional<VType> classify_datetime(std::string_view t);
std::optional<std::int64_t> parse_integer_token(std::string_view t);
// A TOML float; the digits without underscores go to `literal`.
bool parse_float_token(std::string_view t, std::string& literal);
std::string format_float(double d);
std::optional<std::string> decode_string(std::string_view text, const ValueNode& v);

// ---- resolution (toml_read.cpp)
struct Ref {
    enum class Kind { None, Table, Value, Aot } kind = Kind::None;
    std::uint32_t index = NONE; // table, value or array-of-tables
    std::uint32_t kv = NONE;
    std::uint32_t parent = NONE; // the table holding the last key, when it was reached
    bool blocked = false;        // the path runs through a value or an array of tables
};
Ref resolve(const Index& ix, TomlPath path);
std::string table_path_text(const Index& ix, std::uint32_t t, std::uint32_t stop);
// Sections (header or element tables) that belong to table `t`, in document order.
std::vector<std::uint32_t> family_sections(const Index& ix, std::uint32_t t);
std::string section_text(std::string_view text, const Table& s);

} // namespace toml_detail

} // namespace quorix::utils
