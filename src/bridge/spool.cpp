#include "bridge/spool.hpp"

#include "bridge/records.hpp"
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "platform/regular_file.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <tuple>

namespace belnox::bridge {
namespace fs = std::filesystem;

SignalRead read_signal(const fs::path& path) {
    // A signal file is two short lines; anything past 64 KiB is not ours to read.
    auto r = platform::read_regular(path, 65536);
    // A FIFO, folder or link is reported as not_regular, so the caller never reads it; any other
    // failure only carries the error and stays pending.
    if (r.kind == platform::RegularRead::Kind::not_regular)
        return {false, true, "普通のファイルではありません", {}, {}};
    if (r.kind == platform::RegularRead::Kind::failed) return {false, false, r.error, {}, {}};
    return {true, false, {}, signal_lines(r.bytes), r.identity};
}

std::optional<long long> embedded_time(std::string_view line) {
    // At most 18 digits keeps v below the long long limit, so v * 10 cannot overflow; a sign,
    // space or dot makes the line absent.
    if (line.empty() || line.size() > 18) return std::nullopt;
    long long v = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<double> signal_time(std::optional<long long> embedded, std::optional<double> mtime) {
    // With embedded 1000, a file time of 1003 is taken, but a file time of 1010 gives 1000; an
    // embedded 0 is never used as a time.
    if (mtime && (!embedded || std::abs(*mtime - static_cast<double>(*embedded)) < 5.0))
        return mtime;
    if (embedded && *embedded != 0) return static_cast<double>(*embedded);
    return std::nullopt;
}

std::vector<std::string> order_pending(const std::vector<std::string>& names,
                                       const fs::path& folder, const decision::Signals& cfgs) {
    using Key = std::tuple<long long, double, std::string>;
    std::vector<Key> keys;
    keys.reserve(names.size());
    for (const auto& name : names) {
        // 50 applies when the file cannot be read, has no line break, or its family is not set up;
        // a set-up family without a priority, or with zero or a blank value, gets 5.
        long long priority = 50;
        fs::path p = folder / text_path(name);
        // Only the first two physical lines matter; the alert is the second, trimmed.
        if (auto read = platform::read_regular(p, 1024);
            read.kind == platform::RegularRead::Kind::ok) {
            const std::string text = intake::mt4::decode_text(read.bytes);
            std::string_view head(text);
            auto first_end = head.find_first_of("\r\n");
            if (first_end != std::string_view::npos) {
                std::size_t second = first_end + 1;
                // A CRLF counts as one break, so the alert is not read as an empty line.
                if (head[first_end] == '\r' && second < head.size() && head[second] == '\n')
                    ++second;
                auto rest = head.substr(second);
                std::string alert = trim(rest.substr(0, rest.find_first_of("\r\n")));
                auto it = cfgs.find(family_of(alert));
                if (it != cfgs.end()) {
                    auto v = it->second.find("priority");
                    if (v == it->second.end()) {
                        priority = 5;
                    } else if (auto i = std::get_if<long long>(&v->second)) {
                        priority = *i == 0 ? 5 : *i;
                    } else if (auto d = std::get_if<double>(&v->second)) {
                        priority = *d == 0 ? 5 : static_cast<long long>(*d);
                    } else if (auto s = std::get_if<std::string>(&v->second)) {
                        auto n = parse_number(*s);
                        priority = trim(*s).empty() ? 5
                                   : n              ? (*n == 0 ? 5 : static_cast<long long>(*n))
                                                    : 50;
                    }
                }
            }
        }
        // A missing file time counts as 0, so among equal priorities such a file sorts first.
        keys.emplace_back(priority, file_mtime(p).value_or(0.0), name);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> out;
    out.reserve(keys.size());
    for (auto& k : keys) out.push_back(std::move(std::get<2>(k)));
    return out;
}

}  // namespace belnox::bridge
