/*
 * Parses, resolves and serializes URLs along the lines of the URL Standard. Url::parse turns the
 * input into code points with preprocess and hands them to UrlParser::run, a state machine that
 * fills a fresh Url and takes missing leading parts from the base. Hosts go through parse_host,
 * which chooses between the IPv6, IPv4, domain and non-special forms and returns normalized text.
 * Components are stored percent-encoded, so href, pathname and origin mostly join them.
 * set_pathname enters the same machine at its path states and works on a copy.
 */
#include "utils/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "platform/shared_library.hpp"
#include "utils/utf8.hpp"

namespace quorix::utils {

namespace {

// Lies outside Unicode, so no decoded character equals it. It does count as a member of the
// percent-encode sets, because in_c0 accepts everything above 0x7E; the parser states therefore
// test for it before they encode.
constexpr char32_t EOF_CP = 0xFFFFFFFF;

bool is_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char32_t c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// Decides much of the parser's behaviour: for these schemes a backslash works as a slash, the host
// is treated as a domain or IPv4 address, and the path gets at least one segment.
bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// ---- percent-encode sets
bool in_c0(char32_t c) {
    // The other sets build on this one, so non-ASCII code points and DEL are encoded in every
    // component. "%" is in none of the sets: an escape such as "%41" in the input passes through
    // and does not become "%2541".
    return c < 0x20 || c > 0x7E;
}
bool in_fragment(char32_t c) {
    return in_c0(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query(char32_t c) {
    return in_c0(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query(char32_t c) {
    return in_query(c) || c == '\'';
}
// The current URL Standard encodes "^" in paths (older parsers, Node's among them, leave it).
bool in_path(char32_t c) {
    return in_query(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo(char32_t c) {
    // The range from "[" to "^" also takes in the backslash and "]". Delimiters such as "/", ":"
    // and "@" have to be encoded here, or a password holding "@" would be split differently when
    // the result of href is parsed again.
    return in_path(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

// The set is asked about the whole code point, but the escapes are written for each UTF-8 byte:
// U+00E9 is the bytes C3 A9 and becomes "%C3%A9".
void percent_encode(std::string& out, char32_t c, bool (*set)(char32_t)) {
    std::string bytes;
    append_utf8(bytes, static_cast<std::uint32_t>(c));
    if (!set(c)) {
        out += bytes;
        return;
    }
    static const char* hex = "0123456789ABCDEF";
    for (const unsigned char b : bytes) {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
    }
}

std::string encode_all(std::u32string_view s, bool (*set)(char32_t)) {
    std::string out;
    for (const char32_t c : s)
        percent_encode(out, c, set);
    return out;
}

std::string utf8_of(std::u32string_view s) {
    std::string out;
    for (const char32_t c : s)
        append_utf8(out, static_cast<std::uint32_t>(c));
    return out;
}

bool forbidden_host(char32_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
// Adds the C0 controls, "%" and DEL to the host rules. A "%" can still turn up after
// percent-decoding: "a%25b" decodes to "a%b" and is refused here.
bool forbidden_domain(char32_t c) {
    return forbidden_host(c) || (c <= 0x1F) || c == '%' || c == 0x7F;
}

// ---- IPv4
std::optional<std::uint64_t> ipv4_number(std::u32string_view s) {
    if (s.empty())
        return std::nullopt;
    // The prefix picks the radix: "0x1F" is 31 and "017" is 15, while "08" is refused because 8 is
    // not an octal digit. A lone "0" is too short for either prefix and is read as decimal.
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // Reached when nothing follows the prefix, so "0x" counts as zero.
    if (s.empty())
        return 0;
    std::uint64_t value = 0;
    for (const char32_t c : s) {
        const int d = hex_digit_value(c);
        if (d < 0 || d >= radix)
            return std::nullopt;
        // Capping at 2^40 keeps a long digit string from wrapping around 64 bits. The largest
        // limit in parse_ipv4 is 2^32, so a capped number is still refused there as too large.
        value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d),
                                        std::uint64_t{1} << 40);
    }
    return value;
}

// Returns at least one part, even for empty input, so callers may use back() without a check.
// "1.2." gives "1", "2" and "". The parts are views into s and must not outlive it.
std::vector<std::u32string_view> split_dots(std::u32string_view s) {
    std::vector<std::u32string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find(U'.', start);
        if (dot == std::u32string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4." still
// qualifies.
bool ends_in_number(std::u32string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // Catches digits that ipv4_number refuses, such as "08". Such a host then goes to parse_ipv4
    // and fails there, where otherwise it would pass as a domain name.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit))
        return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::u32string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto p : parts) {
        auto n = ipv4_number(p);
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
    }
    // Each number but the last stands for exactly one byte; the last one may cover all the bytes
    // that remain.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // With n numbers the last has 5 - n bytes: one number may reach 2^32 - 1, while the last of
    // four must stay below 256. The earlier check on the number of parts keeps this shift from
    // going negative.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
           std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// ---- IPv6
std::optional<std::string> parse_ipv6(std::u32string_view s) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    // Index of the first piece after "::". The marker itself uses up one piece, which stays zero,
    // so "::" stands for at least one zero piece.
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto c = [&]() -> char32_t { return p < s.size() ? s[p] : EOF_CP; };
    if (c() == ':') {
        // A leading colon is valid only as the first half of "::"; ":1" is refused.
        if (p + 1 >= s.size() || s[p + 1] != ':')
            return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (c() != EOF_CP) {
        if (piece == 8)
            return std::nullopt;
        if (c() == ':') {
            // A second "::" would leave the number of zeros in each gap undecided.
            if (compress)
                return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(c())) {
            value = value * 16 + static_cast<std::uint32_t>(hex_digit_value(c()));
            ++p;
            ++length;
        }
        // A dot shows that the digits just read belong to an embedded IPv4 address. They were read
        // as hexadecimal, so the position goes back by their count and they are read again as
        // decimal.
        if (c() == '.') {
            if (length == 0)
                return std::nullopt;
            p -= length;
            // The four decimal numbers fill two pieces, so the last possible start is piece 6.
            if (piece > 6)
                return std::nullopt;
            int seen = 0;
            while (c() != EOF_CP) {
                std::optional<std::uint32_t> v4;
                if (seen > 0) {
                    if (c() == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(c()))
                    return std::nullopt;
                while (is_digit(c())) {
                    const std::uint32_t number = c() - '0';
                    // A number that is already 0 may not take another digit, which refuses leading
                    // zeros: "0" passes and "01" does not.
                    if (!v4)
                        v4 = number;
                    else if (*v4 == 0)
                        return std::nullopt;
                    else
                        v4 = *v4 * 10 + number;
                    if (*v4 > 255)
                        return std::nullopt;
                    ++p;
                }
                // Two numbers share one piece, the first ending up in the high byte: 1 and 2 give
                // 0x0102. The piece index therefore moves on only after the second and the fourth
                // number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++seen;
                if (seen == 2 || seen == 4)
                    ++piece;
            }
            if (seen != 4)
                return std::nullopt;
            break;
        } else if (c() == ':') {
            ++p;
            // A single colon must have something after it, so "1:" is refused. The second colon of
            // "::" is handled at the top of the loop in the next round.
            if (c() == EOF_CP)
                return std::nullopt;
        } else if (c() != EOF_CP) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces read after "::" to the end and leaves zeros in the gap. For "1::2"
        // compress is 2 and piece is 3, so one swap exchanges address[2] with address[7], giving
        // 1, six zeros and 2.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        // Without "::" all eight pieces must be written out.
        return std::nullopt;
    }
    // Serialize, compressing the first longest run of two or more zero pieces.
    std::optional<std::size_t> best;
    // Starting at 1 means a lone zero piece is not compressed, and the strict comparison below
    // keeps the first of two runs of equal length.
    std::size_t best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (best && *best == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece_text;
        std::uint16_t v = address[i];
        // The body runs at least once, so a zero piece outside the compressed run is printed as
        // "0".
        do {
            piece_text.insert(piece_text.begin(), hex[v & 15]);
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v);
        out += piece_text;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// ---- hosts
std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::uint32_t cp = decode_utf8(bytes, pos);
        // A failed decode gives one replacement character, and the position moves on here so that
        // the loop gets past the bad byte. Percent-decoding can produce such bytes even though the
        // URL text itself was valid UTF-8.
        if (cp == 0xFFFFFFFFu) {
            out.push_back(0xFFFD);
            ++pos;
        } else {
            out.push_back(cp);
        }
    }
    if (!out.empty() && out[0] == 0xFEFF)
        out.erase(out.begin());
    return out;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An incomplete or non-hexadecimal escape is copied as it stands: "%zz" keeps its "%", and
        // forbidden_domain later refuses the host because of it.
        if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(static_cast<unsigned char>(s[i + 1])) >= 0 &&
            hex_digit_value(static_cast<unsigned char>(s[i + 2])) >= 0) {
            out.push_back(static_cast<char>(hex_digit_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                            hex_digit_value(static_cast<unsigned char>(s[i + 2]))));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// UTS #46 processing as the URL Standard asks for it: non-transitional, CheckBidi and CheckJoiners on;
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, so their errors are ignored here.
constexpr std::uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU's names carry its major version ("uidna_openUTS46_72"); the headers spell them.
#define QUORIX_ICU_NAME_TEXT(name) #name
// The extra macro level is needed because "#" does not expand its argument. Here the ICU name is
// first replaced by its versioned form and then turned into text; using the inner macro directly
// would give the name without the version.
#define QUORIX_ICU_NAME(name) QUORIX_ICU_NAME_TEXT(name)

// ICU is opened by the first domain that is not ASCII; null when it cannot be (such a domain then
// does not parse).
struct Uts46 {
    const UIDNA* idna = nullptr;
    decltype(&uidna_nameToASCII_UTF8) name_to_ascii = nullptr;
};

const Uts46* uts46() {
    // The static is initialized once, even with several threads calling, and the outcome is kept
    // either way: after a failed attempt the library is not tried again in this process.
    static const std::optional<Uts46> uts46 = []() -> std::optional<Uts46> {
        auto lib = platform::SharedLibrary::open("libicuuc.so." U_ICU_VERSION_SHORT);
        if (!lib)
            return std::nullopt;
        decltype(&uidna_openUTS46) open = nullptr;
        Uts46 u;
        std::string error;
        lib->bind(open, QUORIX_ICU_NAME(uidna_openUTS46), error);
        lib->bind(u.name_to_ascii, QUORIX_ICU_NAME(uidna_nameToASCII_UTF8), error);
        if (!error.empty())
            return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = open(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
        if (!U_SUCCESS(status) || !p)
            return std::nullopt;
        u.idna = p;
        return u;
    }();
    return uts46 ? &*uts46 : nullptr;
}

std::optional<std::u32string> domain_to_ascii(const std::u32string& domain) {
    std::u32string result;
    if (std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x80; })) {
        // An ASCII domain is only lower-cased: its "xn--" labels pass as they are, valid Punycode or not,
        // as browsers and the URL test data have them.
        for (const char32_t c : domain)
            result.push_back(lower(c));
    } else {
        const Uts46* idna = uts46();
        if (!idna)
            return std::nullopt;
        const std::string input = utf8_of(domain);
        if (input.size() > INT32_MAX / 4)
            return std::nullopt;
        std::string out(input.size() * 4 + 64, '\0');
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length =
            idna->name_to_ascii(idna->idna, input.data(), static_cast<std::int32_t>(input.size()), out.data(),
                                   static_cast<std::int32_t>(out.size()), &info, &status);
        // Two kinds of failure are checked: status reports failures of the call, among them an
        // output buffer that is too small, while info.errors reports what is wrong with the
        // labels. Only the label errors outside the ignored mask refuse the domain.
        if (U_FAILURE(status) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0 || length < 0)
            return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        for (const char ch : out) {
            if (static_cast<unsigned char>(ch) >= 0x80)
                return std::nullopt;
            result.push_back(static_cast<unsigned char>(ch));
        }
    }
    // Mapping can remove every character, as with a domain made up of soft hyphens, so emptiness
    // is tested on the result and not on the input.
    if (result.empty())
        return std::nullopt;
    if (std::any_of(result.begin(), result.end(), forbidden_domain))
        return std::nullopt;
    return result;
}

// Takes the host text as it stood in the URL, brackets included, and returns the form that Url
// stores; nullopt fails the whole parse. An IPv6 address is recognized by its brackets for special
// and non-special schemes alike.
std::optional<std::string> parse_host(std::u32string_view input, bool not_special) {
    if (!input.empty() && input[0] == '[') {
        // This also refuses a lone "[", so at least two characters are left and the size - 2 below
        // cannot wrap.
        if (input.back() != ']')
            return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (not_special) {
        for (const char32_t c : input)
            if (forbidden_host(c))
                return std::nullopt;
        return encode_all(input, in_c0);
    }
    // Escapes are resolved before the domain rules run, so "%41.com" and "A.com" both end up as
    // "a.com".
    const std::u32string domain = decode_utf8_lossy(percent_decode(utf8_of(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii)
        return std::nullopt;
    if (ends_in_number(*ascii))
        return parse_ipv4(*ascii);
    return utf8_of(*ascii);
}

// ---- path helpers
bool windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// Takes only the ":" form, as this is tested on stored segments, in which the Path state has
// already replaced a leading "C|" by "C:".
bool normalized_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// What follows the letter matters: "C:" and "C:/x" start with a drive letter, "C:x" does not.
bool starts_with_drive_letter(std::u32string_view s) {
    return s.size() >= 2 && windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
// The escaped spellings count too, because the Path state keeps "%2e" undecoded in its buffer.
bool single_dot(std::string_view s) {
    return s == "." || iequal(s, "%2e");
}
bool double_dot(std::string_view s) {
    return s == ".." || iequal(s, ".%2e") || iequal(s, "%2e.") || iequal(s, "%2e%2e");
}

} // namespace

// Tells how the next code point is to be read. UrlParser::run is the only user, and its
// transitions do not depend on the order of the values.
enum class UrlState {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment
};

class UrlParser {
public:
    // Without an override the whole URL is read from SchemeStart. With one, url must already hold
    // the parts before that state, and "?" and "#" no longer end a path. On false, url may be
    // partly filled and has to be thrown away, as both callers do. The base may be null.
    static bool run(std::u32string_view input, const Url* base, Url& url, std::optional<UrlState> override_state) {
        UrlState state = override_state.value_or(UrlState::SchemeStart);
        const bool override = override_state.has_value();
        std::u32string buffer;
        bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
        const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(input.size());
        auto shorten = [&]() {
            if (url.m_scheme == "file" && url.m_path.size() == 1 && normalized_drive_letter(url.m_path[0]))
                return;
            if (!url.m_path.empty())
                url.m_path.pop_back();
        };
        // A state that wants its successor to see the same code point lowers the pointer, which
        // the loop then raises again. This also works at the end of input, where the lowered
        // pointer keeps the loop going for one more round.
        for (std::ptrdiff_t pointer = 0;; ++pointer) {
            const char32_t c = pointer < len ? input[static_cast<std::size_t>(pointer)] : EOF_CP;
            const std::u32string_view remaining =
                pointer + 1 < len ? input.substr(static_cast<std::size_t>(pointer + 1)) : std::u32string_view();
            // Computed before the state runs, so a state that sets the scheme itself must call
            // special_scheme again, as Scheme and Relative do.
            const bool special = special_scheme(url.m_scheme);
            switch (state) {
            case UrlState::SchemeStart:
                if (is_alpha(c)) {
                    buffer.push_back(lower(c));
                    state = UrlState::Scheme;
                } else if (!override) {
                    state = UrlState::NoScheme;
                    --pointer;
                } else {
                    return false;
                }
                break;
            case UrlState::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(lower(c));
                } else if (c == ':') {
                    url.m_scheme = utf8_of(buffer);
                    buffer.clear();
                    if (url.m_scheme == "file") {
                        // The two slashes are not required at this point: "file:x" is accepted,
                        // and FileSlash and FileHost deal with them if they are there.
                        state = UrlState::File;
                    } else if (special_scheme(url.m_scheme) && base && base->m_scheme == url.m_scheme) {
                        state = UrlState::SpecialRelativeOrAuthority;
                    } else if (special_scheme(url.m_scheme)) {
                        state = UrlState::SpecialAuthoritySlashes;
                    } else if (!remaining.empty() && remaining[0] == '/') {
                        state = UrlState::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.m_opaque_path = true;
                        url.m_opaque.clear();
                        state = UrlState::OpaquePath;
                    }
                } else if (!override) {
                    buffer.clear();
                    state = UrlState::NoScheme;
                    // What was read is not a scheme after all, as in "foo/bar". The loop raises
                    // the pointer to 0 and the text is read again from its start; the buffer has
                    // to be empty by then.
                    pointer = -1;
                } else {
                    return false;
                }
                break;
            case UrlState::NoScheme:
                // A relative reference needs a base. One with an opaque path, such as "mailto:a",
                // has no segments to resolve against, so it accepts nothing but a fragment.
                if (!base || (base->m_opaque_path && c != '#'))
                    return false;
                if (base->m_opaque_path && c == '#') {
                    url.m_scheme = base->m_scheme;
                    url.m_opaque_path = true;
                    url.m_opaque = base->m_opaque;
                    url.m_query = base->m_query;
                    url.m_fragment = std::string();
                    state = UrlState::Fragment;
                } else if (base->m_scheme != "file") {
                    state = UrlState::Relative;
                    --pointer;
                } else {
                    state = UrlState::File;
                    --pointer;
                }
                break;
            case UrlState::SpecialRelativeOrAuthority:
                if (c == '/' && !remaining.empty() && remaining[0] == '/') {
                    state = UrlState::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = UrlState::Relative;
                    --pointer;
                }
                break;
            case UrlState::PathOrAuthority:
                if (c == '/') {
                    state = UrlState::Authority;
                } else {
                    state = UrlState::Path;
                    --pointer;
                }
                break;
            case UrlState::Relative:
                // The base is not null here: NoScheme refuses a missing one, and
                // SpecialRelativeOrAuthority is entered only when there is one.
                url.m_scheme = base->m_scheme;
                if (c == '/' || (special_scheme(url.m_scheme) && c == '\\')) {
                    state = UrlState::RelativeSlash;
                } else {
                    // The base's fragment is not taken over. At the end of input nothing below
                    // changes these copies, so an empty reference gives the base without its
                    // fragment.
                    url.m_username = base->m_username;
                    url.m_password = base->m_password;
                    url.m_host = base->m_host;
                    url.m_port = base->m_port;
                    url.m_path = base->m_path;
                    url.m_query = base->m_query;
                    if (c == '?') {
                        url.m_query = std::string();
                        state = UrlState::Query;
                    } else if (c == '#') {
                        url.m_fragment = std::string();
                        state = UrlState::Fragment;
                    } else if (c != EOF_CP) {
                        url.m_query.reset();
                        shorten();
                        state = UrlState::Path;
                        --pointer;
                    }
                }
                break;
            case UrlState::RelativeSlash:
                if (special && (c == '/' || c == '\\')) {
                    state = UrlState::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = UrlState::Authority;
                } else {
                    // One slash keeps the base's authority but none of its path. The slash is
                    // already consumed, and m_path is still empty for the new segments.
                    url.m_username = base->m_username;
                    url.m_password = base->m_password;
                    url.m_host = base->m_host;
                    url.m_port = base->m_port;
                    state = UrlState::Path;
                    --pointer;
                }
                break;
            case UrlState::SpecialAuthoritySlashes:
                if (c == '/' && !remaining.empty() && remaining[0] == '/') {
                    state = UrlState::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    // For a special scheme missing slashes are tolerated: without an http base,
                    // "http:h" has the host "h". The next state skips surplus slashes and
                    // backslashes in the same way.
                    state = UrlState::SpecialAuthorityIgnoreSlashes;
                    --pointer;
                }
                break;
            case UrlState::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = UrlState::Authority;
                    --pointer;
                }
                break;
            case UrlState::Authority:
                if (c == '@') {
                    // An earlier "@" turns out to be part of the user information, so it goes back
                    // in escaped form. "a@b@h" gives the username "a%40b" and the host "h".
                    if (at_sign_seen)
                        buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (const char32_t cp : buffer) {
                        // Only the first colon separates the username from the password. Later
                        // ones are encoded as data: "u:p:q@h" has the password "p%3Aq".
                        if (cp == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode(password_token_seen ? url.m_password : url.m_username, cp, in_userinfo);
                    }
                    buffer.clear();
                } else if (c == EOF_CP || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty())
                        return false;
                    // The buffer holds text after the last "@" that was really host and port. The
                    // pointer goes back by its length plus one, and the loop's increment then puts
                    // it on the first of those characters for Host to read.
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = UrlState::Host;
                } else {
                    buffer.push_back(c);
                }
                break;
            case UrlState::Host:
                // Colons inside brackets belong to an IPv6 address; in "[::1]:8080" only the one
                // after "]" starts the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty())
                        return false;
                    auto host = parse_host(buffer, !special);
                    if (!host)
                        return false;
                    url.m_host = std::move(*host);
                    buffer.clear();
                    state = UrlState::Port;
                } else if (c == EOF_CP || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    // Special schemes need a host. For others it may be empty, which is still
                    // stored and makes href write the "//".
                    if (special && buffer.empty())
                        return false;
                    auto host = parse_host(buffer, !special);
                    if (!host)
                        return false;
                    url.m_host = std::move(*host);
                    buffer.clear();
                    state = UrlState::PathStart;
                } else {
                    if (c == '[')
                        inside_brackets = true;
                    if (c == ']')
                        inside_brackets = false;
                    buffer.push_back(c);
                }
                break;
            case UrlState::Port:
                if (is_digit(c)) {
                    buffer.push_back(c);
                } else if (c == EOF_CP || c == '/' || c == '?' || c == '#' || (special && c == '\\') || override) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (const char32_t d : buffer) {
                            port = port * 10 + (d - '0');
                            // Testing after every digit keeps port from overflowing however many
                            // digits there are. Leading zeros do no harm: "0080" is 80.
                            if (port > 65535)
                                return false;
                        }
                        if (default_port(url.m_scheme) == port)
                            url.m_port.reset();
                        else
                            url.m_port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = UrlState::PathStart;
                    --pointer;
                } else {
                    return false;
                }
                break;
            case UrlState::File:
                url.m_scheme = "file";
                url.m_host = std::string();
                if (c == '/' || c == '\\') {
                    state = UrlState::FileSlash;
                } else if (base && base->m_scheme == "file") {
                    url.m_host = base->m_host;
                    url.m_path = base->m_path;
                    url.m_query = base->m_query;
                    if (c == '?') {
                        url.m_query = std::string();
                        state = UrlState::Query;
                    } else if (c == '#') {
                        url.m_fragment = std::string();
                        state = UrlState::Fragment;
                    } else if (c != EOF_CP) {
                        url.m_query.reset();
                        if (!starts_with_drive_letter(input.substr(static_cast<std::size_t>(pointer))))
                            shorten();
                        else
                            url.m_path.clear();
                        state = UrlState::Path;
                        --pointer;
                    }
                } else {
                    state = UrlState::Path;
                    --pointer;
                }
                break;
            case UrlState::FileSlash:
                if (c == '/' || c == '\\') {
                    state = UrlState::FileHost;
                } else {
                    if (base && base->m_scheme == "file") {
                        url.m_host = base->m_host;
                        if (!starts_with_drive_letter(input.substr(static_cast<std::size_t>(std::min(pointer, len)))) &&
                            !base->m_path.empty() && normalized_drive_letter(base->m_path[0]))
                            url.m_path.push_back(base->m_path[0]);
                    }
                    state = UrlState::Path;
                    --pointer;
                }
                break;
            case UrlState::FileHost:
                if (c == EOF_CP || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (!override && windows_drive_letter(buffer)) {
                        state = UrlState::Path;
                    } else if (buffer.empty()) {
                        url.m_host = std::string();
                        state = UrlState::PathStart;
                    } else {
                        auto host = parse_host(buffer, !special);
                        if (!host)
                            return false;
                        if (*host == "localhost")
                            host = std::string();
                        url.m_host = std::move(*host);
                        buffer.clear();
                        state = UrlState::PathStart;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;
            case UrlState::PathStart:
                if (special) {
                    state = UrlState::Path;
                    if (c != '/' && c != '\\')
                        --pointer;
                } else if (!override && c == '?') {
                    url.m_query = std::string();
                    state = UrlState::Query;
                } else if (!override && c == '#') {
                    url.m_fragment = std::string();
                    state = UrlState::Fragment;
                } else if (c != EOF_CP) {
                    state = UrlState::Path;
                    if (c != '/')
                        --pointer;
                } else if (override && !url.m_host) {
                    // Without a host, setting an empty path still leaves one empty segment, so
                    // pathname gives "/".
                    url.m_path.emplace_back();
                }
                break;
            case UrlState::Path:
                if (c == EOF_CP || c == '/' || (special && c == '\\') || (!override && (c == '?' || c == '#'))) {
                    const std::string segment = utf8_of(buffer);
                    const bool slash = c == '/' || (special && c == '\\');
                    // A ".." or "." at the end of the path leaves an empty segment, which shows as
                    // a trailing slash: "/a/b/.." and "/a/." both give "/a/". Followed by a slash,
                    // "." adds nothing and ".." only removes.
                    if (double_dot(segment)) {
                        shorten();
                        if (!slash)
                            url.m_path.emplace_back();
                    } else if (single_dot(segment) && !slash) {
                        url.m_path.emplace_back();
                    } else if (!single_dot(segment)) {
                        std::string seg = segment;
                        // Only the first segment of a file URL can be a drive, and its "|" is
                        // stored as ":". in_path does not encode "|", so it is still there to be
                        // recognized.
                        if (url.m_scheme == "file" && url.m_path.empty() && windows_drive_letter(buffer))
                            seg[1] = ':';
                        url.m_path.push_back(std::move(seg));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.m_query = std::string();
                        state = UrlState::Query;
                    }
                    if (c == '#') {
                        url.m_fragment = std::string();
                        state = UrlState::Fragment;
                    }
                } else {
                    // The buffer holds the already percent-encoded text of the segment.
                    std::string encoded;
                    percent_encode(encoded, c, in_path);
                    for (const char ch : encoded)
                        buffer.push_back(static_cast<unsigned char>(ch));
                }
                break;
            case UrlState::OpaquePath:
                if (c == '?') {
                    url.m_query = std::string();
                    state = UrlState::Query;
                } else if (c == '#') {
                    url.m_fragment = std::string();
                    state = UrlState::Fragment;
                } else if (c == ' ' && !remaining.empty() && (remaining[0] == '?' || remaining[0] == '#')) {
                    // A space right before the query or fragment is encoded, so that the path keeps it
                    // when the query or fragment is later removed.
                    url.m_opaque += "%20";
                } else if (c != EOF_CP) {
                    percent_encode(url.m_opaque, c, in_c0);
                }
                break;
            case UrlState::Query:
                if ((!override && c == '#') || c == EOF_CP) {
                    // Encoding waits until the query is complete. The special set also encodes the
                    // single quote, so the same text can be stored differently for "http" and for
                    // "x".
                    if (!url.m_query)
                        url.m_query = std::string();
                    *url.m_query += encode_all(buffer, special ? in_special_query : in_query);
                    buffer.clear();
                    if (c == '#') {
                        url.m_fragment = std::string();
                        state = UrlState::Fragment;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;
            case UrlState::Fragment:
                if (c != EOF_CP)
                    percent_encode(*url.m_fragment, c, in_fragment);
                break;
            }
            // The pointer test matters: a state that lowered the pointer at the end of input has
            // handed the end on to the next state, and leaving now would lose that step.
            if (c == EOF_CP && pointer >= len)
                break;
        }
        return true;
    }
};

namespace {

// Strips leading and trailing C0 controls and spaces and removes tabs and line breaks.
std::optional<std::u32string> preprocess(std::string_view input) {
    // Valid input means that decode_utf8 does not return its failure value, which equals EOF_CP
    // and would look like the end of the text to the parser.
    if (!is_valid_utf8(input))
        return std::nullopt;
    std::u32string cps;
    std::size_t pos = 0;
    while (pos < input.size())
        cps.push_back(decode_utf8(input, pos));
    std::size_t begin = 0, end = cps.size();
    while (begin < end && cps[begin] <= 0x20)
        ++begin;
    while (end > begin && cps[end - 1] <= 0x20)
        --end;
    std::u32string out;
    for (std::size_t i = begin; i < end; ++i)
        if (cps[i] != '\t' && cps[i] != '\n' && cps[i] != '\r')
            out.push_back(cps[i]);
    return out;
}

} // namespace

// Resolves input against base when one is given; a null base accepts absolute URLs only. The base
// is just read, and the result holds its own copies of what it takes over.
Result<Url> Url::parse(std::string_view input, const Url* base) {
    try {
        auto cps = preprocess(input);
        if (!cps)
            return std::unexpected(std::string("invalid URL: not UTF-8"));
        Url url;
        if (!UrlParser::run(*cps, base, url, std::nullopt))
            return std::unexpected(std::string("invalid URL"));
        return url;
    } catch (const std::exception& e) {
        return std::unexpected(std::string("invalid URL: ") + e.what());
    }
}

bool Url::is_special() const {
    return special_scheme(m_scheme);
}

std::optional<std::uint16_t> Url::port_or_default() const {
    return m_port ? m_port : default_port(m_scheme);
}

std::string Url::pathname() const {
    // An opaque path is one string that need not start with a slash; the segments are not used for
    // it.
    if (m_opaque_path)
        return m_opaque;
    std::string out;
    for (const auto& segment : m_path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = m_scheme + ":";
    if (m_host) {
        out += "//";
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty())
                out += ":" + m_password;
            out += '@';
        }
        out += *m_host;
        if (m_port)
            out += ":" + std::to_string(*m_port);
    } else if (!m_opaque_path && m_path.size() > 1 && m_path[0].empty()) {
        // Without a host, a path that starts with an empty segment would begin with "//" and be
        // read back as a host. "x:/..//p" has the segments "" and "p" and is written "x:/.//p".
        out += "/.";
    }
    out += pathname();
    if (m_query)
        out += "?" + *m_query;
    if (m_fragment)
        out += "#" + *m_fragment;
    return out;
}

std::string Url::origin() const {
    if (m_scheme == "blob" && m_opaque_path) {
        // A blob URL has the origin of the http(s) URL that its path holds.
        const auto inner = Url::parse(m_opaque);
        return inner && (inner->m_scheme == "http" || inner->m_scheme == "https") ? inner->origin() : "null";
    }
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" || m_scheme == "ftp") {
        std::string out = m_scheme + "://" + m_host.value_or("");
        // A default port has been dropped by the parser, so URLs that differ only in spelling it
        // out have the same origin.
        if (m_port)
            out += ":" + std::to_string(*m_port);
        return out;
    }
    return "null";
}

void Url::set_pathname(std::string_view path) {
    if (m_opaque_path)
        return;
    // Used only as the UTF-8 check; the stripped text is not what gets parsed.
    auto cps = preprocess(path);
    if (!cps)
        return;
    // The setter does not strip leading and trailing spaces; only tabs and line breaks go.
    std::u32string input;
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::uint32_t cp = decode_utf8(path, pos);
        if (cp != '\t' && cp != '\n' && cp != '\r')
            input.push_back(cp);
    }
    // Has to be empty before the run, because the Path state appends to the segments that are
    // there.
    m_path.clear();
    Url copy = *this;
    // Starting at PathStart, the parser takes scheme and host from the copy, which decide about
    // backslashes, drive letters and empty paths. "?" and "#" become "%3F" and "%23" and do not
    // start a query or fragment.
    if (UrlParser::run(input, nullptr, copy, UrlState::PathStart))
        *this = std::move(copy);
}

} // namespace quorix::utils
