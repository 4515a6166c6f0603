/*
 * Converts between epoch-seconds doubles and calendar text. Local times go through the C library's
 * localtime and mktime, so they depend on the process's time zone. Broker UTC timestamps and date
 * arithmetic use the pure day-count pair days_from_civil and civil_from_days, so they do not.
 * Parsing is checked by digits and valid_date before any conversion, and each local_* formatter
 * calls local_time on its own.
 */
#include "common/time.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace belnox {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long days_from_civil(int y, unsigned m, unsigned d) {
    // Counting January and February as months of the previous year puts the leap day last, so one
    // formula gives each month's start: for m=3, doy = (153*0+2)/5 + d - 1 = d - 1.
    y -= m <= 2;
    // Floor division, so that negative years fall into the era before: y=-1 gives -400/400 = -1.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The offset makes 1970-01-01 come out as 0: it yields era 4, doe 135080 and 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d) {
    z += 719468;
    // Floor division again, so day counts before 1970 land in the earlier era.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // The computed year starts in March, so January and February belong to the following calendar
    // year.
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

bool valid_date(int y, int m, int d) {
    // Range check first, so len is never indexed outside its twelve entries.
    if (m < 1 || m > 12 || d < 1) return false;
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= len[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    // Text too short for the field fails rather than reading past its end. Only ASCII digits
    // count, so a sign or space fails too.
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYY-MM-DD" at the start of a text → days since 1970-01-01.
std::optional<long long> date_days(std::string_view iso) {
    int y, m, d;
    if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-' || !digits(iso, 0, 4, y) ||
        !digits(iso, 5, 2, m) || !digits(iso, 8, 2, d) || !valid_date(y, m, d))
        return std::nullopt;
    return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

}  // namespace

double now_epoch() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Counted here, not by strftime("%V"): the C runtime MinGW programs use on Windows
// (msvcrt) does not know %V.
int iso_week(int year, int day_of_year, int weekday) {
    auto weeks_in = [](int y) {
        auto p = [](int v) { return (v + v / 4 - v / 100 + v / 400) % 7; };
        return p(y) == 4 || p(y - 1) == 3 ? 53 : 52;
    };
    // Example: 2021-01-01 is a Friday, so day 1 with weekday 5 gives (1-5+10)/7 = 0. It therefore
    // belongs to the last week of 2020, which weeks_in counts as 53.
    int week = (day_of_year - weekday + 10) / 7;
    if (week < 1) return weeks_in(year - 1);
    // Late-December days past the year's last week open week 1 of the next year.
    if (week > weeks_in(year)) return 1;
    return week;
}

LocalTime local_time(double epoch) {
    // Floor, not truncation, keeps fraction in [0, 1) for negative epochs too.
    double whole = std::floor(epoch);
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    LocalTime lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    // tm_wday counts from Sunday = 0; shifting by six makes Monday 0 and Sunday 6.
    lt.weekday = (tm.tm_wday + 6) % 7;
    // tm_yday is 0-based and iso_week wants 1-based days with Monday = 1.
    lt.iso_week = iso_week(lt.year, tm.tm_yday + 1, lt.weekday + 1);
    lt.fraction = epoch - whole;
    return lt;
}

double from_local(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    // mktime also normalises out-of-range fields, e.g. day 32 of January becomes 1 February.
    return static_cast<double>(std::mktime(&tm));
}

std::string local_date_iso(double epoch) {
    auto t = local_time(epoch);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buf;
}

std::string local_hms(double epoch) {
    auto t = local_time(epoch);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

std::string local_datetime(double epoch) { return local_date_iso(epoch) + " " + local_hms(epoch); }

std::optional<double> local_epoch(std::string_view iso) {
    int y, mo, d, h, mi, s;
    const std::string text(iso);
    // Only the count of fields is checked: no range check, and text after the seconds is ignored.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
        return std::nullopt;
    return from_local(y, mo, d, h, mi, s);
}

std::string add_days(std::string_view iso_date, int n) {
    // Needs exactly ten characters, while date_days alone would accept a longer text.
    const auto days = iso_date.size() == 10 ? date_days(iso_date) : std::nullopt;
    if (!days) return {};
    int y, m, d;
    civil_from_days(*days + n, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

std::optional<int> weekday_of_date(std::string_view iso) {
    const auto days = date_days(iso);
    if (!days) return std::nullopt;
    // 1970-01-01 was a Thursday (3 counting from Monday).
    return static_cast<int>(((*days + 3) % 7 + 7) % 7);
}

std::optional<double> parse_iso_utc(std::string_view s) {
    int y, mo, d, h, mi, se;
    // A 'T' or a space may separate date and time, and second 60 allows a leap second.
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') ||
        s[13] != ':' || s[16] != ':' || !digits(s, 0, 4, y) || !digits(s, 5, 2, mo) ||
        !digits(s, 8, 2, d) || !digits(s, 11, 2, h) || !digits(s, 14, 2, mi) ||
        !digits(s, 17, 2, se) || !valid_date(y, mo, d) || h > 23 || mi > 59 || se > 60)
        return std::nullopt;
    double frac = 0;
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        double scale = 0.1;
        ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            frac += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        // A dot with no digits after it is refused.
        if (i == start) return std::nullopt;
    }
    std::string_view rest = s.substr(i);
    // Only UTC designators pass; any other offset is refused, not converted.
    if (!(rest.empty() || rest == "Z" || rest == "z" || rest == "+00:00")) return std::nullopt;
    long long days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    return static_cast<double>(days * 86400 + h * 3600 + mi * 60 + se) + frac;
}

std::string iso_utc(double epoch) {
    long long ms = std::llround(epoch * 1000.0);
    // Floor division for negative times: ms = -1 gives secs = -1 and millis = 999.
    long long secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    int millis = static_cast<int>(ms - secs * 1000);
    // Same floor for days, so rem stays within 0…86399.
    long long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    long long rem = secs - days * 86400;
    int y, m, d;
    civil_from_days(days, y, m, d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, m, d,
                  static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                  static_cast<int>(rem % 60), millis);
    return buf;
}

}  // namespace belnox
