#pragma once
// Clock helpers. Time is an epoch-seconds double so that rules can be handed any "now".
// User-facing times are local time (taken to be Japan time); the broker speaks ISO UTC.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace belnox {

double now_epoch();

struct LocalTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int weekday = 4;        // 0 = Monday … 6 = Sunday
    int iso_week = 1;       // ISO 8601 week number
    double fraction = 0.0;  // sub-second part of the epoch time
};

LocalTime local_time(double epoch);
// The ISO 8601 week of a day, given its day of the year (1 = 1 January) and its weekday
// (1 = Monday … 7 = Sunday).
int iso_week(int year, int day_of_year, int weekday);
// Local wall-clock fields → epoch seconds (mktime; DST decided by the zone).
double from_local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

std::string local_date_iso(double epoch);  // "2026-10-23"
std::string local_hms(double epoch);       // "09:05:00"
std::string local_datetime(double epoch);  // "2026-10-23 09:05:00"
// "2026-10-23T09:05:00" (local, as the record file writes it) → epoch seconds.
std::optional<double> local_epoch(std::string_view iso);
// "YYYY-MM-DD" → the date n days later (n may be negative); empty for a bad date.
std::string add_days(std::string_view iso_date, int n);
// Monday 0 … Sunday 6 of the date a text starts with ("2026-10-23" or "2026-10-23T09:05:00"),
// by the calendar alone (no time zone involved); absent for a bad date.
std::optional<int> weekday_of_date(std::string_view iso);

// Broker timestamps: "2026-10-20T12:29:01.380Z" (fraction and Z optional) → epoch seconds.
std::optional<double> parse_iso_utc(std::string_view text);
// Epoch seconds → "2026-10-20T12:29:01.380Z".
std::string iso_utc(double epoch);

}  // namespace belnox
