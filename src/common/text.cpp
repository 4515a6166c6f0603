/*
 * Helpers for UTF-8 text in the program's messages, tables and inputs. Most of them decode to code
 * points with utf8proc, work on each code point and encode back, so invalid bytes come out as
 * U+FFFD rather than failing. The ASCII-only helpers, split and the number parsers work on bytes.
 * Widths come from utf8proc's character widths, so padding lines up full-width Japanese with
 * ASCII.
 */
#include "common/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace belnox {

// Each invalid byte becomes one U+FFFD: a cut-off three-byte character followed by 'a' decodes to
// two U+FFFD and 'a'.
std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        if (n <= 0) {  // invalid byte: replace it and move on by one
            out.push_back(U'\uFFFD');
            n = 1;
        } else {
            out.push_back(static_cast<char32_t>(c));
        }
        p += n;
        left -= n;
    }
    return out;
}

// Counts code points, not bytes: for a three-character Japanese text (nine bytes) and n = 2 it
// gives the first six bytes; a larger n gives the whole text.
std::string first_chars(std::string_view text, std::size_t n) {
    auto u = to_u32(text);
    return to_utf8(std::u32string_view(u).substr(0, n));
}

// A value utf8proc refuses to encode comes out as the bytes of U+FFFD.
std::string to_utf8(char32_t c) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    if (n <= 0) return "\xEF\xBF\xBD";
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) out += to_utf8(c);
    return out;
}

// ASCII bytes are stepped over without decoding; at the first bad sequence the whole text is
// rebuilt through to_u32, so valid text comes back unchanged.
std::string valid_utf8(std::string s) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        if (*p < 0x80) {
            ++p;
            --left;
            continue;
        }
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        if (n <= 0) return to_utf8(to_u32(s));
        p += n;
        left -= n;
    }
    return s;
}

std::size_t code_points(std::string_view s) { return to_u32(s).size(); }

// utf8proc_charwidth gives 2 for wide East Asian characters and 0 for combining and control
// characters, so "aあ" measures 3.
std::size_t display_width(std::string_view s) {
    std::size_t n = 0;
    for (char32_t c : to_u32(s)) n += utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
    return n;
}

// The range U+2000 to U+200A covers the typographic spaces not listed among the cases.
bool is_space(char32_t c) {
    switch (c) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U' ':
        case U'\x1C':
        case U'\x1D':
        case U'\x1E':
        case U'\x1F':
        case U'\x85':
        case U'\xA0':
        case U'\u1680':
        case U'\u2028':
        case U'\u2029':
        case U'\u202F':
        case U'\u205F':
        case U'\u3000':
            return true;
        default:
            return c >= U'\u2000' && c <= U'\u200A';
    }
}

std::string trim(std::string_view s) {
    // ASCII text reads as one code point per byte: trimmed in place, without converting.
    if (std::all_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::size_t b = 0, e = s.size();
        while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
        while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
        return std::string(s.substr(b, e - b));
    }
    // Non-ASCII text is decoded so that a leading ideographic or no-break space is trimmed too.
    auto u = to_u32(s);
    std::size_t b = 0, e = u.size();
    while (b < e && is_space(u[b])) ++b;
    while (e > b && is_space(u[e - 1])) --e;
    return to_utf8(std::u32string_view(u).substr(b, e - b));
}

std::string lower(std::string_view s) {
    std::u32string u = to_u32(s);
    for (auto& c : u) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    return to_utf8(u);
}

// Only the bytes a to z change; multibyte characters pass untouched, unlike lower, which folds
// every code point.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Full-width forms U+FF01 to U+FF5E map onto ASCII 0x21 to 0x7E by one offset: '１' (U+FF11)
// becomes '1' (0x31); the ideographic space becomes a plain space.
std::string fold_width(std::string_view s) {
    std::u32string u = to_u32(s);
    for (auto& c : u) {
        if (c >= U'\uFF01' && c <= U'\uFF5E')
            c = c - 0xFF01 + 0x21;
        else if (c == U'\u3000')
            c = U' ';
    }
    return to_utf8(u);
}

// Always gives at least one item: an empty text gives one empty string, and "a,,b," gives "a", "",
// "b", "".
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Items are trimmed and blank ones dropped, so " a , ,b " gives "a" and "b".
std::vector<std::string> comma_items(std::string_view s) {
    std::vector<std::string> out;
    for (auto& item : split(s, ',')) {
        auto t = trim(item);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

// The Japanese comma is turned into ',' before splitting, so both separators may be mixed in one
// list.
std::vector<std::string> comma_items_ja(std::string_view s) {
    constexpr std::string_view JA_COMMA = "、";
    std::string list;
    for (std::size_t i = 0; i < s.size();) {
        if (s.substr(i, JA_COMMA.size()) == JA_COMMA) {
            list += ',';
            i += JA_COMMA.size();
        } else {
            list += s[i++];
        }
    }
    return comma_items(list);
}

std::string yen(long long amount) {
    // The magnitude is found without overflow on the lowest long long: amount + 1 can be negated,
    // and adding 1 in unsigned reaches 9223372036854775808.
    std::string digits = std::to_string(amount < 0 ? -(amount + 1) + 1ULL : amount + 0ULL);
    std::string out;
    int count = 0;
    // Digits are taken from the right with a comma before each further group of three, so 1234567
    // becomes 1,234,567.
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (count && count % 3 == 0) out.insert(out.begin(), ',');
        out.insert(out.begin(), *it);
        ++count;
    }
    return amount < 0 ? "-" + out : out;
}

// A plus sign only above zero: 0 gives "0円", -500 gives "-500円".
std::string signed_yen(long long amount) { return (amount > 0 ? "+" : "") + yen(amount) + "円"; }

// Text already as wide as width or wider comes back as it is, never cut.
std::string pad_right(std::string_view s, std::size_t width) {
    const auto n = display_width(s);
    return n >= width ? std::string(s) : std::string(s) + std::string(width - n, ' ');
}

std::string pad_left(std::string_view s, std::size_t width) {
    const auto n = display_width(s);
    return n >= width ? std::string(s) : std::string(width - n, ' ') + std::string(s);
}

std::optional<double> parse_number(std::string_view s) {
    std::string t = trim(s);
    if (t.empty()) return std::nullopt;
    // Only plain decimal notation, optionally with an exponent: digits, one point, sign.
    std::size_t i = 0;
    if (t[i] == '+' || t[i] == '-') ++i;
    bool digits = false;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        ++i;
        digits = true;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            ++i;
            digits = true;
        }
    }
    // A point needs a digit on one side at least: ".5" and "5." pass, "." alone does not.
    if (!digits) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        std::size_t k = j;
        while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k;
        // An exponent needs digits, so "1e" and "1e+" are refused rather than read as 1.
        if (k == j) return std::nullopt;
        i = k;
    }
    if (i != t.size()) return std::nullopt;
    // from_chars does not take a leading '+', so it is stepped over; a '-' is passed on.
    const char* b = t.data() + (t[0] == '+' ? 1 : 0);
    double v = 0;
    auto [p, ec] = std::from_chars(b, t.data() + t.size(), v);
    // The scan has already refused "inf" and "nan"; a value past double's range such as 1e999
    // fails in from_chars.
    if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A point, an exponent, trailing text or a value past long long's range gives nothing.
std::optional<long long> parse_int(std::string_view s) {
    std::string t = trim(s);
    if (t.empty()) return std::nullopt;
    const char* b = t.data() + (t[0] == '+' ? 1 : 0);
    long long v = 0;
    auto [p, ec] = std::from_chars(b, t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
}

// to_chars gives the shortest text that reads back as the same double; ".0" is added only when
// there is no point, exponent or 'n' (in inf and nan), so 3.0 prints "3.0" and 1e20 stays "1e+20".
std::string decimal_text(double v) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, ec == std::errc() ? p : buf);
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

// The char8_t text is copied byte for byte into a std::string; on Windows this is where the wide
// path becomes UTF-8.
std::string path_text(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

std::filesystem::path text_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace belnox
