/*
 * Tests the news-time helpers: US daylight-saving detection by date, conversion of US release
 * times to Japan time, the seasonal release presets, and parsing and rebuilding the
 * comma-separated spec of blocked times. A spec produced by build is then passed to in_news, so
 * parse, build and the blocking check must agree on one format. The listing test checks the season
 * header, the grouping of releases that share a time, and the closing note.
 */
#include "decision/news.hpp"

#include <gtest/gtest.h>

#include "common/time.hpp"
#include "decision/stake.hpp"

using namespace std::chrono;
namespace news = belnox::decision::news;
using news::Item;

TEST(news, us_daylight_saving_by_date) {
    struct Case {
        news::Date d;
        bool summer;
    } cases[] = {
        {2026y / March / 7d, false},    {2026y / March / 8d, true},
        {2026y / October / 21d, true},  {2026y / October / 31d, true},
        {2026y / November / 1d, false}, {2026y / December / 1d, false},
        {2027y / March / 13d, false},   {2027y / March / 14d, true},  // 1 March 2027 is a Monday
        {2027y / November / 6d, true},  {2027y / November / 7d, false},
    };
    // Summer time runs from the second Sunday of March to the first Sunday of November; each pair
    // of cases sits on one side of a boundary.
    for (const auto& c : cases)
        EXPECT_EQ(news::us_dst(c.d), c.summer) << sys_days{c.d}.time_since_epoch().count();
    // A date-time counts by its local date, whatever the hour.
    EXPECT_TRUE(news::us_dst(news::date_of(belnox::from_local(2026, 3, 8, 0, 1))));
    EXPECT_FALSE(news::us_dst(news::date_of(belnox::from_local(2026, 3, 7, 23, 59))));
}

TEST(news, japan_time_of_us_releases) {
    struct Case {
        int h, m;
        news::Date d;
        const char* jst;
    } cases[] = {
        {8, 30, 2026y / October / 21d, "21:30"}, {8, 30, 2026y / December / 1d, "22:30"},
        {14, 0, 2026y / October / 21d, "03:00"}, {14, 0, 2026y / December / 1d, "04:00"},
        {8, 15, 2026y / October / 21d, "21:15"}, {10, 0, 2026y / December / 1d, "00:00"},
    };
    // Japan time is the US time plus 13 hours in summer and 14 in winter: 8:30 becomes 21:30 or
    // 22:30, and 10:00 becomes 24:00, written as "00:00".
    for (const auto& c : cases) EXPECT_EQ(news::jst(c.h, c.m, c.d), c.jst);
}

TEST(news, presets_follow_the_season) {
    // times groups release names by their Japan time for the given date.
    const auto summer = news::times(2026y / October / 21d);
    ASSERT_FALSE(summer.empty());
    EXPECT_EQ(summer.front().first, "21:30");
    EXPECT_EQ(summer.front().second,
              (std::vector<std::string>{"米雇用統計", "米消費者物価指数（CPI）", "米小売売上高",
                                        "米GDP（速報）", "米新規失業保険申請件数"}));
    // Returns the names at one time, or an empty list if the time is absent.
    auto at = [](const auto& t, const std::string& time) {
        for (const auto& [k, names] : t)
            if (k == time) return names;
        return std::vector<std::string>{};
    };
    EXPECT_EQ(at(summer, "23:00"),
              (std::vector<std::string>{"ISM製造業景況指数", "ISM非製造業景況指数"}));
    EXPECT_EQ(at(summer, "03:30"), std::vector<std::string>{"FOMC 議長会見"});

    const auto winter = news::times(2026y / December / 1d);
    EXPECT_EQ(at(winter, "22:30").front(), "米雇用統計");
    // In winter every release moves an hour later, so nothing is left at 21:30.
    EXPECT_TRUE(at(winter, "21:30").empty());

    const auto p = news::presets(2026y / December / 1d);
    // presets keeps one entry per PRESETS row, in the same order.
    ASSERT_EQ(p.size(), news::PRESETS().size());
    EXPECT_EQ(p[5].jst, "22:15");
    EXPECT_EQ(p[5].name, "ADP雇用統計");
    EXPECT_EQ(p[5].when, "毎月 雇用統計の2日前");
}

TEST(news, parse_items) {
    struct Case {
        const char* spec;
        std::vector<Item> items;
    } cases[] = {
        {"", {}},
        {"21:30", {{"", "21:30", "21:30"}}},
        {"2026-11-07 22:30", {{"2026-11-07", "22:30", "2026-11-07 22:30"}}},
        {"21:30, 2026-11-07 22:30",
         {{"", "21:30", "21:30"}, {"2026-11-07", "22:30", "2026-11-07 22:30"}}},
        {"21:30、23:00", {{"", "21:30", "21:30"}, {"", "23:00", "23:00"}}},
        {"9:5", {{"", "09:05", "9:5"}}},
        {"2026-1-5 9:05", {{"2026-01-05", "09:05", "2026-1-5 9:05"}}},
        {"2026-11-07   22:30 ", {{"2026-11-07", "22:30", "2026-11-07   22:30"}}},
        // Broken items are dropped; the rest stays.
        {"99:99", {}},
        {"24:00,23:60", {}},
        {"2026-13-45 21:30", {}},
        {"2026-02-29 21:30", {}},
        {"26-11-07 21:30", {}},
        {"こわれ 22:30,21:30", {{"", "21:30", "21:30"}}},
        {"2130,21:30:00,:30,21:,a:b,,", {}},
        {"21:30 extra", {}},
    };
    // Items hold date, time padded to two digits, and the trimmed original text. Commas and
    // ideographic commas both separate items. Out-of-range hours or minutes, impossible dates
    // (2026 has no 29 February), two-digit years and extra words drop only the broken item.
    for (const auto& c : cases) EXPECT_EQ(news::parse(c.spec), c.items) << c.spec;
}

TEST(news, build_and_round_trip) {
    // build ignores the third field.
    const std::vector<Item> a = {{"", "21:30", ""}, {"2026-11-07", "22:30", ""}};
    const std::vector<Item> b = {{"2026-11-07", "22:30", ""}, {"", "21:30", ""}, {"", "21:30", ""}};
    EXPECT_EQ(news::build(a), "21:30,2026-11-07 22:30");
    // Output is sorted with undated times first and has no duplicates, whatever the input order.
    EXPECT_EQ(news::build(b), "21:30,2026-11-07 22:30");
    EXPECT_EQ(news::build({{"2026-12-01", "08:00", ""},
                           {"2026-11-07", "22:30", ""},
                           {"", "23:00", ""},
                           {"", "09:00", ""},
                           {"2026-11-07", "21:00", ""}}),
              "09:00,23:00,2026-11-07 21:00,2026-11-07 22:30,2026-12-01 08:00");
    for (const char* spec : {"21:30", "21:30,2026-11-07 22:30", ""})
        EXPECT_EQ(news::build(news::parse(spec)), spec);
    EXPECT_EQ(news::build(news::parse("2026-11-07 22:30、9:5,21:30")),
              "09:05,21:30,2026-11-07 22:30");
}

TEST(news, past_days) {
    const double noon = belnox::from_local(2026, 11, 8, 12, 0);
    struct Case {
        const char* day;
        bool past;
    } cases[] = {{"2026-11-07", true}, {"2026-11-08", false}, {"2026-11-09", false},
                 {"2025-12-31", true}, {"2026-1-5", true},    {"", false},
                 {"  ", false},        {"きのう", false},     {"2026-02-30", false}};
    // Only a valid date before the reference day is past; empty, blank, unparseable and impossible
    // dates never are.
    for (const auto& c : cases) EXPECT_EQ(news::is_past(c.day, noon), c.past) << c.day;
}

TEST(news, built_values_block_through_the_news_check) {
    const std::string spec = news::build({{"2026-11-07", "22:30", ""}, {"", "21:30", ""}});
    auto blocked = [&](int d, int h, int m) {
        // Windows of 15 minutes before and after each time; first is the blocked flag. 22:35 falls
        // 5 minutes after 22:30, and the undated 21:30 applies on every day.
        return belnox::decision::in_news(spec, 15, 15, belnox::from_local(2026, 11, d, h, m)).first;
    };
    EXPECT_TRUE(blocked(7, 22, 35));
    EXPECT_FALSE(blocked(8, 22, 35));
    EXPECT_TRUE(blocked(8, 21, 35));
    // A date typed without leading zeros is stored with them, so it applies on its day.
    const std::string loose = news::build(news::parse("2026-11-7 22:30"));
    EXPECT_TRUE(
        belnox::decision::in_news(loose, 15, 15, belnox::from_local(2026, 11, 7, 22, 35)).first);
}

TEST(news, listing) {
    const std::string text = news::listing(2026y / October / 21d);
    EXPECT_EQ(text.rfind("■ 2026-10-21 時点 … アメリカは夏時間\n  21:30  米雇用統計", 0), 0u)
        << text;
    EXPECT_NE(
        text.find("\n■ 同じ時刻にまとまるもの\n  21:30 … 米雇用統計／米消費者物価指数（CPI）／"),
        std::string::npos);
    EXPECT_NE(text.find("\n  23:00 … ISM製造業景況指数／ISM非製造業景況指数\n"), std::string::npos);
    // The grouping section lists only times shared by two or more releases.
    EXPECT_EQ(text.find("  03:30 … "), std::string::npos);  // a time with one release only
    EXPECT_NE(text.find("\n■ 日銀 政策決定会合（年8回） … 発表時刻は不定（昼ごろ）。"),
              std::string::npos);
    EXPECT_NE(news::listing(2026y / December / 1d).find("アメリカは冬時間"), std::string::npos);
}
