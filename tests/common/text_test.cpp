/*
 * Tests the UTF-8 text helpers and the printf-style format. They cover counting and converting
 * code points, trimming Unicode white space, case and full-width folding, splitting lists, yen
 * grouping, and strict number reading. Where a case has a stray byte, it reads as U+FFFD instead
 * of ending the text.
 */
#include "common/text.hpp"
#include "common/format.hpp"

#include <gtest/gtest.h>

namespace belnox {

TEST(text, code_points_count_characters_not_bytes) {
    EXPECT_EQ(code_points("abc"), 3u);
    EXPECT_EQ(code_points("上↑"), 2u);
    EXPECT_EQ(code_points(""), 0u);
    // A round trip through UTF-32 keeps full-width letters and the ideographic space unchanged.
    EXPECT_EQ(to_utf8(to_u32("ＵＳＤ　円")), "ＵＳＤ　円");
    EXPECT_EQ(to_u32("a\xFF"
                     "b"),
              U"a\uFFFDb");  // a stray byte never stops reading
}

TEST(text, trim_knows_unicode_white_space) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  abc  ", "abc"},
        {"\u3000全角\u3000", "全角"},
        {"\t\r\nx y\n", "x y"},
        {"\u00A0nbsp\u2003", "nbsp"},
        {"   ", ""},
        {"\v\f\x1Cx\x1F", "x"},
        {" \xff ", "\xEF\xBF\xBD"},  // a stray byte is replaced, as everywhere
    };
    // U+FFFD is not white space, so the replaced byte survives the trim as the whole result.
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(text, lower_and_width_folding) {
    EXPECT_EQ(lower("HIGH Low"), "high low");
    // lower changes case but keeps full width; only fold_width turns full-width forms into ASCII.
    EXPECT_EQ(lower("ＵＳＤＪＰＹ"), "ｕｓｄｊｐｙ");
    EXPECT_EQ(lower("ÄÖÜ"), "äöü");
    EXPECT_EQ(upper_ascii("usdJPY上"), "USDJPY上");
    // Full-width letters, digits, space and exclamation mark fold to ASCII while kanji stay.
    EXPECT_EQ(fold_width("ＵＳＤＪＰＹ　１５秒！"), "USDJPY 15秒!");
    EXPECT_EQ(fold_width("ｱ"), "ｱ");  // half-width katakana is not ASCII and stays
}

TEST(text, split_and_comma_items) {
    EXPECT_EQ(split("a|b||c", '|'), (std::vector<std::string>{"a", "b", "", "c"}));
    // An empty string splits into one empty item, not none; split keeps empty items.
    EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
    // comma_items trims each item and drops the blank ones, including the one after a trailing
    // comma.
    EXPECT_EQ(comma_items(" USDJPY, ,eurjpy ,"), (std::vector<std::string>{"USDJPY", "eurjpy"}));
    EXPECT_EQ(comma_items_ja("21:30、 23:00 ,、"), (std::vector<std::string>{"21:30", "23:00"}));
    // comma_items splits on the ASCII comma only; the Japanese comma is a separator just for
    // comma_items_ja.
    EXPECT_EQ(comma_items("21:30、23:00"), std::vector<std::string>{"21:30、23:00"});
    EXPECT_EQ(join({"a", "b"}, " / "), "a / b");
}

TEST(text, yen_has_thousands_separators) {
    struct Case {
        long long v;
        const char* out;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {-2500, "-2,500"},
        {-100, "-100"},
    };
    // Digits are grouped in threes from the right with the sign kept in front, so -2500 gives
    // -2,500 while -100 needs no separator.
    for (const auto& c : cases) EXPECT_EQ(yen(c.v), c.out);
}

TEST(text, numbers_are_read_strictly) {
    EXPECT_EQ(parse_number("3"), 3.0);
    EXPECT_EQ(parse_number(" 0.28 "), 0.28);
    EXPECT_EQ(parse_number(".5"), 0.5);
    EXPECT_EQ(parse_number("-1.5"), -1.5);
    EXPECT_EQ(parse_number("1e3"), 1000.0);
    // A leading dot and an exponent are accepted above, but these are refused: grouping commas,
    // hex, infinity and NaN words, a trailing unit and a lone dot.
    for (const char* bad : {"", "abc", "1,000", "0x10", "inf", "nan", "1.2.3", "5円", "."})
        EXPECT_FALSE(parse_number(bad).has_value()) << bad;
    EXPECT_EQ(parse_int("42"), 42);
    EXPECT_FALSE(parse_int("4.2").has_value());
    // Whole values keep one fractional digit, so 3600 prints as 3600.0.
    EXPECT_EQ(decimal_text(5.0), "5.0");
    EXPECT_EQ(decimal_text(0.28), "0.28");
    EXPECT_EQ(decimal_text(3600), "3600.0");
}

TEST(format, r_quotes_and_percent_stays) {
    // %r puts single quotes around its argument.
    EXPECT_EQ(format("★形が違います: %r", "ただの文章"), "★形が違います: 'ただの文章'");
    EXPECT_EQ(format("残高の%.2f%%（基準%s円）", 2.0, yen(100000)), "残高の2.00%（基準100,000円）");
    EXPECT_EQ(format("%-4s|%2d|%+d", "1M", 5, 3), "1M  | 5|+3");
    EXPECT_EQ(expand_r("100%%r"), "100%%r");  // an escaped percent followed by r is text
}

}  // namespace belnox
