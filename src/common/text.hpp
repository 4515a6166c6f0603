#pragma once
// UTF-8 text helpers. Every function takes and returns UTF-8; invalid bytes become U+FFFD.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belnox {

std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
std::string to_utf8(char32_t c);
std::size_t code_points(std::string_view s);
// The text with every invalid byte replaced by U+FFFD, as to_utf8(to_u32(s)) gives it, at
// the cost of one pass when there is nothing to replace.
std::string valid_utf8(std::string s);
// Columns a text takes in a monospaced font: wide (East Asian) characters count two,
// "勝 1,050円" → 10.
std::size_t display_width(std::string_view s);
// The first n code points: first_chars("ドル円です", 2) → "ドル".
std::string first_chars(std::string_view text, std::size_t n);

// Unicode white space, the full-width space U+3000 included.
bool is_space(char32_t c);
std::string trim(std::string_view s);

// Unicode simple lower-casing (utf8proc), e.g. "ＡＢＣ" → "ａｂｃ", "HIGH" → "high".
std::string lower(std::string_view s);
std::string upper_ascii(std::string_view s);
std::string lower_ascii(std::string_view s);

// Full-width ASCII forms (U+FF01..U+FF5E) and the ideographic space become their
// half-width counterparts: "ＵＳＤＪＰＹ　１５秒" → "USDJPY 15秒".
std::string fold_width(std::string_view s);

std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Comma list: split at commas, trim each item, drop empty ones.
std::vector<std::string> comma_items(std::string_view s);
// The same, with the Japanese comma "、" separating as well (news times, lists users type).
std::vector<std::string> comma_items_ja(std::string_view s);

// Whole yen with thousands separators: 1000 → "1,000", -2500 → "-2,500".
std::string yen(long long amount);
// The same with a sign and 円: +1,050円, -727円, 0円.
std::string signed_yen(long long amount);
// Padded with blanks to display columns (a wide character takes two), for tables shown in a
// monospaced font.
std::string pad_right(std::string_view s, std::size_t width);
std::string pad_left(std::string_view s, std::size_t width);

// A number as the user typed it: strict decimal reading of the whole text (after trim),
// no hex, no "inf"/"nan". Absent when it is not a number.
std::optional<double> parse_number(std::string_view s);
std::optional<long long> parse_int(std::string_view s);

// Shortest text that reads back as the same double, with at least one digit after the
// point: 5.0 → "5.0", 0.28 → "0.28", 1e-05 stays as "1e-05".
std::string decimal_text(double v);

// A path as UTF-8 text for messages (path::string() would use the ANSI code page on Windows).
std::string path_text(const std::filesystem::path& p);
// A UTF-8 text as a path (on Windows a narrow string would be read in the ANSI code page).
std::filesystem::path text_path(std::string_view utf8);

}  // namespace belnox
