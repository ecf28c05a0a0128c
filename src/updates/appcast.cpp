// The appcast reader: a small pull reader of our own rather than libxml2, because the rules need what a
// conforming parser hides — a reference such as &amp; or &#38; in element text must refuse the document,
// and names are compared as written (prefix included) without resolving namespaces.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "updates/release.hpp"
#include "updates/version.hpp"

namespace quorix::updates {

namespace {

// Empty elements count towards the depth too: one at level 32 is accepted, one at level 33 makes
// the feed invalid.
constexpr std::size_t MAX_DEPTH = 32;

// Exactly the four white space characters of XML, independent of the locale, unlike std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

enum class EventKind { Start, Empty, End, Text, Eof };

// The views point into the document given to PullReader, so an event must not outlive that buffer.
struct Event {
    EventKind kind;
    std::string_view name;  // Start, Empty, End
    std::string_view attrs; // Start, Empty: the raw text after the name
    std::string_view text;  // Text: trimmed, non-empty
};

// Pulls events from the buffer. Comments, CDATA sections, processing instructions and the XML
// declaration are skipped; a document type declaration or malformed markup is an error (none).
class PullReader {
public:
    explicit PullReader(std::string_view doc) : m_doc(doc) {}

    // Loops past skipped markup until there is something to report. An empty optional means
    // malformed input and is distinct from Eof, which marks the normal end of the buffer.
    std::optional<Event> next() {
        while (true) {
            if (m_pos >= m_doc.size())
                return Event{EventKind::Eof, {}, {}, {}};
            if (m_doc[m_pos] != '<') {
                auto end = m_doc.find('<', m_pos);
                if (end == std::string_view::npos)
                    end = m_doc.size();
                // The run stops at the next "<", whatever that opens, so a comment in the middle
                // of element text splits it into two Text events. Runs of white space alone are
                // dropped.
                auto text = trim(m_doc.substr(m_pos, end - m_pos));
                m_pos = end;
                if (text.empty())
                    continue;
                return Event{EventKind::Text, {}, {}, text};
            }
            auto rest = m_doc.substr(m_pos);
            // The longer openers must be tested before the bare "<!" below, which would otherwise
            // refuse comments and CDATA sections as declarations.
            if (rest.starts_with("<!--")) {
                if (!skip_past("-->", 4))
                    return std::nullopt;
                continue;
            }
            if (rest.starts_with("<![CDATA[")) {
                if (!skip_past("]]>", 9))
                    return std::nullopt;
                continue;
            }
            if (rest.starts_with("<!"))
                return std::nullopt; // a document type declaration, or markup that is not XML
            if (rest.starts_with("<?")) {
                if (!skip_past("?>", 2))
                    return std::nullopt;
                continue;
            }
            if (rest.starts_with("</")) {
                auto close = m_doc.find('>', m_pos);
                if (close == std::string_view::npos)
                    return std::nullopt;
                auto name = trim(m_doc.substr(m_pos + 2, close - m_pos - 2));
                m_pos = close + 1;
                // Trimming lets "</item >" through as "item"; white space or "<" left inside the
                // name, as in "</a b>", is malformed.
                if (name.empty() || name.find_first_of(" \t\r\n<") != std::string_view::npos)
                    return std::nullopt;
                return Event{EventKind::End, name, {}, {}};
            }
            return tag();
        }
    }

private:
    bool skip_past(std::string_view terminator, std::size_t opener) {
        // The search starts behind the opener so that the two cannot overlap: in "<!-->" the
        // dashes belong to the opener and do not also close the comment.
        auto end = m_doc.find(terminator, m_pos + opener);
        if (end == std::string_view::npos)
            return false;
        m_pos = end + terminator.size();
        return true;
    }

    // A start or empty-element tag; the closing ">" is found outside quoted attribute values.
    std::optional<Event> tag() {
        std::size_t i = m_pos + 1;
        const std::size_t name_start = i;
        // Stopping at "/" splits "<a/>" into the name "a" and the raw attributes "/", which the
        // check at the end of this method recognises as an empty element.
        while (i < m_doc.size() && !is_space(m_doc[i]) && m_doc[i] != '/' && m_doc[i] != '>' && m_doc[i] != '<')
            ++i;
        if (i == name_start || i >= m_doc.size() || m_doc[i] == '<')
            return std::nullopt;
        auto name = m_doc.substr(name_start, i - name_start);
        const std::size_t attrs_start = i;
        // Holds the quote character that is open, or 0 outside a value. It keeps the ">" in
        // title="a>b" from ending the tag, and a value opened with one kind of quote may contain
        // the other.
        char quote = 0;
        for (; i < m_doc.size(); ++i) {
            char c = m_doc[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            } else if (c == '<') {
                return std::nullopt;
            }
        }
        if (i >= m_doc.size())
            return std::nullopt;
        auto attrs = m_doc.substr(attrs_start, i - attrs_start);
        m_pos = i + 1;
        // A slash inside a quoted value cannot be the last character here, since its closing quote
        // would follow. A trailing slash therefore marks an empty element and is cut off before
        // the attributes are parsed.
        if (!attrs.empty() && attrs.back() == '/')
            return Event{EventKind::Empty, name, attrs.substr(0, attrs.size() - 1), {}};
        return Event{EventKind::Start, name, attrs, {}};
    }

    std::string_view m_doc;
    std::size_t m_pos = 0;
};

// Does no checking of its own: surrogates and values above 0x10FFFF must be excluded beforehand,
// as decode_references does. For example 0xE9 becomes 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes the five predefined entities and character references of an attribute value.
std::optional<std::string> decode_references(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] != '&') {
            out += raw[i++];
            continue;
        }
        // A bare "&" without a later ";" is refused. Decoded output is never scanned again, so
        // "&amp;lt;" yields the text "&lt;" and not "<".
        auto semi = raw.find(';', i);
        if (semi == std::string_view::npos)
            return std::nullopt;
        auto ref = raw.substr(i + 1, semi - i - 1);
        i = semi + 1;
        if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "amp")
            out += '&';
        else if (ref == "apos")
            out += '\'';
        else if (ref == "quot")
            out += '"';
        else if (ref.size() >= 2 && ref[0] == '#') {
            // Only a lowercase x selects hexadecimal; in "&#X41;" the X is read as a digit and
            // refused.
            const bool hex = ref[1] == 'x';
            auto digits = ref.substr(hex ? 2 : 1);
            if (digits.empty())
                return std::nullopt;
            std::uint32_t cp = 0;
            for (char c : digits) {
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                if (d < 0)
                    return std::nullopt;
                cp = cp * (hex ? 16 : 10) + std::uint32_t(d);
                // Testing after each digit also prevents overflow: cp is at most 0x10FFFF before
                // the next step, and 0x10FFFF * 16 + 15 = 0x10FFFFF fits easily in 32 bits.
                if (cp > 0x10FFFF)
                    return std::nullopt;
            }
            // NUL and the surrogate range are not XML characters, even when written as references.
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
                return std::nullopt;
            append_utf8(out, cp);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// name="value" or name='value' pairs separated by white space; each name once.
std::optional<Attributes> read_attributes(std::string_view raw) {
    Attributes out;
    std::set<std::string_view> seen;
    std::size_t i = 0;
    while (true) {
        const std::size_t before = i;
        while (i < raw.size() && is_space(raw[i]))
            ++i;
        if (i >= raw.size())
            return out;
        // If no white space was skipped after an earlier attribute, as in a="1"b="2", the text is
        // malformed. The first attribute is exempt because nothing precedes it.
        if (i == before && !out.empty())
            return std::nullopt; // attributes must be separated by white space
        const std::size_t name_start = i;
        while (i < raw.size() && !is_space(raw[i]) && raw[i] != '=' && raw[i] != '"' && raw[i] != '\'')
            ++i;
        auto name = raw.substr(name_start, i - name_start);
        while (i < raw.size() && is_space(raw[i]))
            ++i;
        if (name.empty() || i >= raw.size() || raw[i] != '=')
            return std::nullopt;
        ++i;
        while (i < raw.size() && is_space(raw[i]))
            ++i;
        if (i >= raw.size() || (raw[i] != '"' && raw[i] != '\''))
            return std::nullopt;
        const char quote = raw[i++];
        auto close = raw.find(quote, i);
        if (close == std::string_view::npos)
            return std::nullopt;
        auto value = decode_references(raw.substr(i, close - i));
        i = close + 1;
        // The insert fails for a name already seen, so a repeated attribute refuses the whole list
        // instead of one value silently winning.
        if (!value || !seen.insert(name).second)
            return std::nullopt;
        out.emplace_back(std::string(name), std::move(*value));
    }
}

// The pointer refers into attrs and is valid only as long as that list is unchanged; null means
// the attribute is absent.
const std::string* attribute(const Attributes& attrs, std::string_view name) {
    for (const auto& [n, v] : attrs)
        if (n == name)
            return &v;
    return nullptr;
}

// True when `best` stays ahead of `candidate`.
bool keeps_best(const Release& best, const Release& candidate) {
    auto order = compare_versions(best.version, candidate.version);
    if (order == std::strong_ordering::greater)
        return true;
    if (order == std::strong_ordering::less)
        return false;
    // With equal versions, builds decide only if both releases have one. When a build is missing
    // or the builds are equal the answer is false, so the item later in the document wins.
    if (best.build && candidate.build)
        return compare_versions(*best.build, *candidate.build) == std::strong_ordering::greater;
    return false;
}

// What has been gathered from the item currently open. Its level is the item's own depth, and
// acceptable becomes true once an enclosure passes the platform and delta tests.
struct OpenItem {
    std::size_t level = 0;
    std::optional<std::string> short_version;
    std::optional<std::string> build;
    bool acceptable = false;
};

} // namespace

// Reads the feed in one pass and returns the highest usable release. The size limit is applied
// before any parsing, and a release is returned only at the end of the document, so malformed
// markup after a good item still makes the whole feed invalid.
Outcome parse_appcast(std::string_view body) {
    if (body.size() > FEED_LIMIT)
        return CheckError{CheckError::TooLarge};
    const CheckError invalid{CheckError::Invalid};

    PullReader reader(body);
    // The names are views into body and are kept exactly as written, so end tags are matched by
    // plain comparison.
    std::vector<std::string_view> open; // names of the open elements; the depth is its size
    std::optional<OpenItem> item;
    // The direct child of the item whose text is being read, and its target.
    enum class Reading { None, ShortVersion, Build } reading = Reading::None;
    std::optional<Release> best;

    while (true) {
        auto event = reader.next();
        if (!event)
            return invalid;
        switch (event->kind) {
        case EventKind::Eof:
            // A feed with unclosed elements is invalid, and so is a well-formed one in which no
            // item qualified.
            if (!open.empty() || !best)
                return invalid;
            return *best;
        case EventKind::Text:
            if (event->text.find('&') != std::string_view::npos)
                return invalid;
            // Dereferencing item is sound because reading is set only inside an open item, and the
            // end tag that closes the item sets it back to None first.
            if (reading == Reading::ShortVersion)
                item->short_version = clean_version(event->text);
            else if (reading == Reading::Build)
                item->build = clean_version(event->text);
            break;
        case EventKind::Start:
        case EventKind::Empty: {
            // The depth this element has or would have; an empty element gets a level although it
            // is never pushed.
            const std::size_t level = open.size() + 1;
            if (level > MAX_DEPTH)
                return invalid;
            // Text after a nested element is not the element's own.
            reading = Reading::None;
            const bool start = event->kind == EventKind::Start;
            if (event->name == "item") {
                // There is room for one open item only, so a nested one is refused. An empty item
                // element carries nothing and is passed over.
                if (item && start)
                    return invalid;
                if (start) {
                    item = OpenItem{};
                    // For rss/channel/item this is 3, so only elements at level 4 count as the
                    // item's own; deeper ones are not read for versions.
                    item->level = level;
                }
            } else if (item && level == item->level + 1) {
                if (event->name == "enclosure") {
                    auto attrs = read_attributes(event->attrs);
                    if (!attrs)
                        return invalid;
                    auto os = attribute(*attrs, "sparkle:os");
                    // An enclosure without sparkle:os is accepted, while sparkle:deltaFrom rejects
                    // it whatever its value. A rejected enclosure contributes nothing, but another
                    // one in the same item can still qualify it.
                    const bool rejected = (os && *os != "macos") || attribute(*attrs, "sparkle:deltaFrom");
                    if (!rejected) {
                        item->acceptable = true;
                        // A usable attribute replaces a version read earlier in the item; one that
                        // clean_version turns down leaves the earlier value in place.
                        if (auto v = attribute(*attrs, "sparkle:shortVersionString"))
                            if (auto cleaned = clean_version(*v))
                                item->short_version = std::move(*cleaned);
                        if (auto v = attribute(*attrs, "sparkle:version"))
                            if (auto cleaned = clean_version(*v))
                                item->build = std::move(*cleaned);
                    }
                } else if (start && event->name == "sparkle:shortVersionString") {
                    reading = Reading::ShortVersion;
                } else if (start && event->name == "sparkle:version") {
                    reading = Reading::Build;
                }
            }
            // Only start tags are pushed, since an empty element has no end tag to pop it.
            if (start)
                open.push_back(event->name);
            break;
        }
        case EventKind::End: {
            if (open.empty() || open.back() != event->name)
                return invalid;
            // Taken before the pop so that it equals the level computed at the matching start tag:
            // an item pushed as the third element closes with size 3.
            const std::size_t level = open.size();
            open.pop_back();
            reading = Reading::None;
            if (item && level == item->level) {
                // An item without a suitable enclosure or a version is dropped quietly and does
                // not invalidate the feed.
                if (item->acceptable && item->short_version) {
                    Release candidate{*item->short_version, item->build};
                    if (!best || !keeps_best(*best, candidate))
                        best = std::move(candidate);
                }
                // Clears everything gathered, so no version carries over into the next item.
                item.reset();
            }
            break;
        }
        }
    }
}

} // namespace quorix::updates
