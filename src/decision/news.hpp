#pragma once
// News blackout times: the text form of the `news` setting ("21:30,2026-11-07 22:30") and
// the regular release times of the main US indicators in Japan time. US releases move by
// one hour in Japan time with US daylight saving, so the table takes a date.
//
//   news::parse("21:30,2026-11-07 22:30")  → {("", "21:30"), ("2026-11-07", "22:30")}
//   news::jst(8, 30, 2026y/October/21d)     → "21:30"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace belnox::decision::news {

using Date = std::chrono::year_month_day;

// A regular US release, time in US Eastern time.
struct UsRelease {
    std::string_view name;
    int hour, minute;
    std::string_view when, memo;
};
const std::vector<UsRelease>& PRESETS();

// A Japanese release without a fixed time: listed for information only.
struct JpRelease {
    std::string_view name, when, memo;
};
const std::vector<JpRelease>& PRESETS_JP();

Date today();                // local date of the current time
Date date_of(double epoch);  // local date of an epoch time

bool us_dst(Date d);
inline bool us_dst() { return us_dst(today()); }

// Japan time "HH:MM" of US Eastern h:m on date d (the day is not shifted).
std::string jst(int h, int m, Date d);

struct Preset {
    std::string jst;
    std::string_view name, when, memo;
};
std::vector<Preset> presets(Date d);
// Japan time → names released then, in table order (times in order of first appearance).
std::vector<std::pair<std::string, std::vector<std::string>>> times(Date d);

// One item of a `news` value: date "YYYY-MM-DD" (empty for every day) and time "HH:MM".
struct Item {
    std::string date, time;
    std::string text;  // the item as written (empty for items made by hand)
    bool operator==(const Item&) const = default;
};
// Broken items are dropped. Times and dates come back with two-digit fields.
std::vector<Item> parse(std::string_view spec);
// Daily times first, sorted and without repeats, then dated items by date and time.
std::string build(const std::vector<Item>& items);
// Whether a dated item's day lies before the local date of `now` (default: now).
bool is_past(std::string_view day, std::optional<double> now = {});

// The command-line listing for date d.
std::string listing(Date d);

}  // namespace belnox::decision::news
