#include "common/time.hpp"

#include <gtest/gtest.h>

namespace belnox {

// Tests run with TZ=Asia/Tokyo.
TEST(time, local_fields_in_japan_time) {
    double t = from_local(2026, 10, 23, 9, 5, 0);
    EXPECT_EQ(local_date_iso(t), "2026-10-23");
    EXPECT_EQ(local_hms(t), "09:05:00");
    EXPECT_EQ(local_datetime(t), "2026-10-23 09:05:00");
    auto lt = local_time(t);
    EXPECT_EQ(lt.weekday, 4);  // Friday
    EXPECT_EQ(lt.iso_week, 43);
    EXPECT_EQ(iso_utc(t), "2026-10-23T00:05:00.000Z");
}

TEST(time, add_days_crosses_months_and_years) {
    EXPECT_EQ(add_days("2026-10-23", -29), "2026-09-24");
    EXPECT_EQ(add_days("2026-03-01", -1), "2026-02-28");
    EXPECT_EQ(add_days("2028-03-01", -1), "2028-02-29");
    EXPECT_EQ(add_days("2026-12-31", 1), "2027-01-01");
    EXPECT_EQ(add_days("2026-13-01", 1), "");
    EXPECT_EQ(add_days("yesterday", 1), "");
}

TEST(time, broker_timestamps_round_trip) {
    auto t = parse_iso_utc("2026-10-20T12:29:01.380Z");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(iso_utc(*t), "2026-10-20T12:29:01.380Z");
    EXPECT_EQ(local_hms(*t), "21:29:01");
    EXPECT_EQ(parse_iso_utc("2026-10-20T12:29:01Z"), parse_iso_utc("2026-10-20T12:29:01.000Z"));
    EXPECT_EQ(parse_iso_utc("1970-01-01T00:00:00Z"), 0.0);
    for (const char* bad : {"", "2026-10-20", "2026-10-20T25:00:00Z", "2026-02-30T00:00:00Z",
                            "2026-10-20T12:29:01.Z", "2026-10-20T12:29:01+09:00"})
        EXPECT_FALSE(parse_iso_utc(bad).has_value()) << bad;
}

}  // namespace belnox
