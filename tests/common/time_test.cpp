/*
 * Tests the local-time helpers under Tokyo time, which is UTC+9 with no daylight saving.
 * from_local builds a timestamp from local fields, and the formatters, local_time, add_days,
 * parse_iso_utc and weekday_of_date read dates and times back. ISO week numbers are checked at the
 * edges of years and against the C library for every day of ten years.
 */
#include "common/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace belnox {

// Tests run with TZ=Asia/Tokyo.
TEST(time, local_fields_in_japan_time) {
    // 09:05 in Tokyo is 00:05 UTC on the same day, as iso_utc shows.
    double t = from_local(2026, 10, 23, 9, 5, 0);
    EXPECT_EQ(local_date_iso(t), "2026-10-23");
    EXPECT_EQ(local_hms(t), "09:05:00");
    EXPECT_EQ(local_datetime(t), "2026-10-23 09:05:00");
    auto lt = local_time(t);
    EXPECT_EQ(lt.weekday, 4);  // Friday
    EXPECT_EQ(lt.iso_week, 43);
    EXPECT_EQ(iso_utc(t), "2026-10-23T00:05:00.000Z");
}

// The week counters of the week loss limit turn over with the ISO week; the year's edges
// are where a week belongs to the year before or after.
TEST(time, iso_week_at_the_edges_of_years) {
    struct Case {
        int y, m, d, week;
    } cases[] = {
        {2026, 10, 23, 43}, {2026, 1, 1, 1},    {2027, 1, 1, 53}, {2027, 1, 3, 53},
        {2027, 1, 4, 1},    {2020, 12, 31, 53}, {2021, 1, 3, 53}, {2024, 12, 30, 1},
        {2025, 12, 29, 1},  {2026, 12, 28, 53}, {2022, 1, 2, 52}, {2028, 12, 31, 52},
    };
    // 2027-01-01 to 01-03 fall in week 53 of 2026, because ISO week 1 of 2027 starts on Monday
    // 2027-01-04. 2024-12-30 and 2025-12-29 already belong to week 1 of the next year.
    for (const auto& c : cases)
        EXPECT_EQ(local_time(from_local(c.y, c.m, c.d, 12, 0, 0)).iso_week, c.week)
            << c.y << "-" << c.m << "-" << c.d;
    // Every day of ten years against the C library where it knows %V.
    for (double t = from_local(2020, 1, 1, 12, 0, 0); t < from_local(2030, 1, 1, 0, 0, 0);
         t += 86400) {
        // The days are stepped from noon in whole 86400-second steps, and without daylight saving
        // every step lands on noon, well away from midnight.
        std::time_t whole = static_cast<std::time_t>(t);
        std::tm tm{};
        localtime_r(&whole, &tm);
        char buf[8];
        // %V gives the ISO 8601 week as two digits, which fits the buffer with room to spare.
        std::strftime(buf, sizeof buf, "%V", &tm);
        ASSERT_EQ(local_time(t).iso_week, std::atoi(buf)) << local_date_iso(t);
    }
}

TEST(time, add_days_crosses_months_and_years) {
    EXPECT_EQ(add_days("2026-10-23", -29), "2026-09-24");
    EXPECT_EQ(add_days("2026-03-01", -1), "2026-02-28");
    // 2028 is a leap year, so the day before March 1 is February 29.
    EXPECT_EQ(add_days("2028-03-01", -1), "2028-02-29");
    EXPECT_EQ(add_days("2026-12-31", 1), "2027-01-01");
    // A month that cannot exist, or text that is not a date, gives an empty string.
    EXPECT_EQ(add_days("2026-13-01", 1), "");
    EXPECT_EQ(add_days("yesterday", 1), "");
}

TEST(time, broker_timestamps_round_trip) {
    auto t = parse_iso_utc("2026-10-20T12:29:01.380Z");
    ASSERT_TRUE(t.has_value());
    // Milliseconds survive the round trip, and 12:29 UTC reads as 21:29 in Tokyo.
    EXPECT_EQ(iso_utc(*t), "2026-10-20T12:29:01.380Z");
    EXPECT_EQ(local_hms(*t), "21:29:01");
    EXPECT_EQ(parse_iso_utc("2026-10-20T12:29:01Z"), parse_iso_utc("2026-10-20T12:29:01.000Z"));
    EXPECT_EQ(parse_iso_utc("1970-01-01T00:00:00Z"), 0.0);
    // A date alone, hour 25, February 30, a dot without digits and an offset other than Z are all
    // refused.
    for (const char* bad : {"", "2026-10-20", "2026-10-20T25:00:00Z", "2026-02-30T00:00:00Z",
                            "2026-10-20T12:29:01.Z", "2026-10-20T12:29:01+09:00"})
        EXPECT_FALSE(parse_iso_utc(bad).has_value()) << bad;
}

TEST(time, weekday_of_date_by_the_calendar) {
    struct Case {
        const char* text;
        std::optional<int> weekday;  // Monday 0 … Sunday 6
    } cases[] = {
        {"1970-01-01", 3},
        {"1969-12-31", 2},
        {"2000-02-29", 1},
        {"2026-10-19", 0},
        {"2026-10-25", 6},
        {"2026-10-23T09:05:00", 4},
        {"2026-02-30", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"10/19", std::nullopt},
    };
    // Dates before 1970 work, and text after a valid date is accepted. Impossible dates and other
    // forms give no weekday.
    for (const auto& c : cases) EXPECT_EQ(weekday_of_date(c.text), c.weekday) << c.text;
}

}  // namespace belnox
