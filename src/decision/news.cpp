/*
 * Keeps preset US and Japanese economic releases, converts the US release times to Japan time with
 * an offset that depends on the date, and reads and writes a comma-separated list of times, each
 * with an optional date. presets(d) converts each PRESETS entry through jst(), times() groups the
 * results by Japan time, and listing() prints both together with the Japanese entries. parse() and
 * build() convert between the written list and Items, and is_past() tells whether a dated item's
 * day is before today.
 */
#include "decision/news.hpp"

#include <algorithm>
#include <set>

#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace belnox::decision::news {

using namespace std::chrono;

// Hour and minute are US clock times; presets() converts them with jst() for a given date.
const std::vector<UsRelease>& PRESETS() {
    static const std::vector<UsRelease> table = {
        {"米雇用統計", 8, 30, "毎月 第1金曜",
         "非農業部門雇用者数・失業率。値動きが最も大きい回のひとつ"},
        {"米消費者物価指数（CPI）", 8, 30, "毎月 中旬", "物価。金利の見通しが動く"},
        {"米小売売上高", 8, 30, "毎月 中旬", "個人消費"},
        {"米GDP（速報）", 8, 30, "1・4・7・10月 下旬", "四半期ごと"},
        {"米新規失業保険申請件数", 8, 30, "毎週 木曜", "週次。動きは小さめ"},
        {"ADP雇用統計", 8, 15, "毎月 雇用統計の2日前", "雇用統計の前哨戦"},
        {"ISM製造業景況指数", 10, 0, "毎月 第1営業日", "景況感"},
        {"ISM非製造業景況指数", 10, 0, "毎月 第3営業日", "景況感"},
        {"FOMC 政策金利", 14, 0, "年8回", "声明。会見はこの30分後"},
        {"FOMC 議長会見", 14, 30, "年8回 FOMC当日", "会見中は荒れやすい"},
    };
    return table;
}

// These entries carry no time, so they are only printed, never converted.
const std::vector<JpRelease>& PRESETS_JP() {
    static const std::vector<JpRelease> table = {
        {"日銀 政策決定会合", "年8回",
         "発表時刻は不定（昼ごろ）。時刻が決まっていないので自動では入れられない"},
    };
    return table;
}

namespace {

// Whole number of ASCII digits, or -1.
int small_number(std::string_view s) {
    // At most four digits keeps the value at or below 9999, so it cannot overflow. An empty string
    // or a sign such as "+1" gives -1.
    if (s.empty() || s.size() > 4) return -1;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// "H:M" with hours 0…23 and minutes 0…59 → "HH:MM".
std::optional<std::string> read_time(std::string_view s) {
    // For example, "8:30" gives "08:30", while "24:00" and "8:30:00" are rejected.
    const auto parts = split(s, ':');
    if (parts.size() != 2) return std::nullopt;
    const int h = small_number(parts[0]), m = small_number(parts[1]);
    if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
    return format("%02d:%02d", h, m);
}

// A real calendar date: four-digit year, month and day with one or two digits.
std::optional<Date> read_date(std::string_view s) {
    const auto parts = split(s, '-');
    if (parts.size() != 3 || parts[0].size() != 4 || parts[1].size() > 2 || parts[2].size() > 2)
        return std::nullopt;
    const int y = small_number(parts[0]), m = small_number(parts[1]), d = small_number(parts[2]);
    // Month or day 0 passes here; date.ok() rejects it below, as it does a day that the month does
    // not have.
    if (y < 1 || m < 0 || d < 0) return std::nullopt;
    const Date date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::string iso(Date d) {
    return format("%04d-%02d-%02d", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
}

}  // namespace

Date date_of(double epoch) {
    const LocalTime t = local_time(epoch);
    return Date{year{t.year}, month{static_cast<unsigned>(t.month)},
                day{static_cast<unsigned>(t.day)}};
}

Date today() { return date_of(now_epoch()); }

bool us_dst(Date d) {
    // Second Sunday of March (inclusive) to first Sunday of November (exclusive); the hour
    // of the switch is not looked at.
    const sys_days start{d.year() / March / Sunday[2]};
    const sys_days end{d.year() / November / Sunday[1]};
    const sys_days day{d};
    return start <= day && day < end;
}

std::string jst(int h, int m, Date d) {
    // For example, 8:30 in daylight time gives 21:30. 14:30 outside daylight time gives 28 % 24 =
    // 04:30: the clock wraps to the next day, but the date shown does not change.
    const int offset = us_dst(d) ? 13 : 14;
    return format("%02d:%02d", (h + offset) % 24, m);
}

std::vector<Preset> presets(Date d) {
    std::vector<Preset> out;
    for (const auto& p : PRESETS())
        out.push_back({jst(p.hour, p.minute, d), p.name, p.when, p.memo});
    return out;
}

// Entries keep the order in which each time is first seen. The five 8:30 releases share one entry
// in either season.
std::vector<std::pair<std::string, std::vector<std::string>>> times(Date d) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& p : presets(d)) {
        auto it =
            std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == p.jst; });
        if (it == out.end()) it = out.insert(out.end(), {p.jst, {}});
        it->second.emplace_back(p.name);
    }
    return out;
}

std::vector<Item> parse(std::string_view spec) {
    std::vector<Item> out;
    // The Japanese comma separates items as well.
    for (const auto& item : comma_items_ja(spec)) {
        if (item.find(':') == std::string::npos) continue;
        std::string date_part, time_part = item;
        // The first space separates the date from the time; without a space, the whole item is a
        // daily time.
        if (const auto sp = item.find(' '); sp != std::string::npos) {
            date_part = trim(item.substr(0, sp));
            time_part = trim(item.substr(sp + 1));
        }
        const auto time = read_time(time_part);
        if (!time) continue;
        std::string date;
        // An item that has a space but an unreadable date is dropped rather than being kept as a
        // daily time.
        if (item.find(' ') != std::string::npos) {
            const auto d = read_date(date_part);
            if (!d) continue;
            // Written with leading zeros, as the blackout check compares it with today's date.
            date = iso(*d);
        }
        out.push_back({date, *time, item});
    }
    return out;
}

std::string build(const std::vector<Item>& items) {
    // The sets remove duplicates and sort. Daily times come first, then dated items ordered by
    // date and then time; for example, "21:30, 08:30" rebuilds as "08:30,21:30".
    std::set<std::string> daily;
    std::set<std::pair<std::string, std::string>> dated;
    for (const auto& i : items) {
        if (i.date.empty()) {
            daily.insert(i.time);
        } else {
            dated.insert({i.date, i.time});
        }
    }
    std::vector<std::string> parts(daily.begin(), daily.end());
    for (const auto& [d, t] : dated) parts.push_back(d + " " + t);
    return join(parts, ",");
}

// Empty or unreadable text counts as not past. Only dates are compared, so today itself is not
// past.
bool is_past(std::string_view day, std::optional<double> now) {
    const std::string d = trim(day);
    if (d.empty()) return false;
    const auto date = read_date(d);
    if (!date) return false;
    return sys_days{*date} < sys_days{date_of(now ? *now : now_epoch())};
}

std::string listing(Date d) {
    // Prints every preset, then only the times shared by two or more releases, then the Japanese
    // entries.
    std::string out = format("■ %s 時点 … アメリカは%s\n", iso(d), us_dst(d) ? "夏時間" : "冬時間");
    for (const auto& p : presets(d))
        out += format("  %s  %-22s %-16s %s\n", p.jst, p.name, p.when, p.memo);
    out += "■ 同じ時刻にまとまるもの\n";
    for (const auto& [t, names] : times(d))
        if (names.size() > 1) out += format("  %s … %s\n", t, join(names, "／"));
    for (const auto& j : PRESETS_JP()) out += format("■ %s（%s） … %s\n", j.name, j.when, j.memo);
    return out;
}

}  // namespace belnox::decision::news
