#pragma once
// Contract names, the rows of the `contracts` stream and the contract table built from them.
// Names are never built here: they are read from the stream and passed on unchanged.
//
//   auto c = parse_contract("AUDUSD|FD|5M|HIGHLOW|LOW");   // c.product == "HIGHLOW"
//   table.on_row(frame_key, flatten_row(values));
//   table.with_rows([&](const Json& rows) { return decision::match_contract(rows, want); });

#include "broker/frame.hpp"
#include "common/log.hpp"

#include <functional>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace belnox::broker {

inline constexpr int SEG_ASSET = 0;
inline constexpr int SEG_EXPIRATION = 1;
inline constexpr int SEG_DURATION = 2;
inline constexpr int SEG_PRODUCT = 3;
inline constexpr int SEG_SELECTION = 4;

struct ContractName {
    std::string name;
    std::vector<std::string> segments;
    // Each present only when the name has that segment.
    std::optional<std::string> asset, expiration, duration, product, selection;
};

// Splits at '|'; never fails on a short name (missing segments stay absent). Further
// segments (a fixed closing time) are kept in `segments` and otherwise ignored.
ContractName parse_contract(std::string_view name);

// Seconds a contract is held, from its duration segment: 15S → 15, 5M → 300, 1H → 3600;
// 15 when the name cannot be read.
double hold_sec(const std::string& contract);

// When a position of `contract` bought at `now` closes, by this PC's clock. A fixed-time
// contract closes at the time its name carries ("EURJPY|FE|15M|HIGHLOW|HIGH|2026_10_19_12_00_00",
// UTC by the broker's clock, which is `broker_ahead` seconds ahead of this PC's), however long
// before its duration that is; any other, or one whose name carries no time still to come,
// after its holding time.
double closes_at(const std::string& contract, double now, double broker_ahead = 0);
// The same with the broker's own word for the position (`close_time` of the buy reply, the
// expiry of a trade on the stream) when it is readable.
double closes_at(const std::string& contract, const std::string& close_time, double now,
                 double broker_ahead);

// `values` of a contracts row → the flat row: a copy of values, the parsed `contract`
// document under "_contract" and its members copied in where not already present.
Json flatten_row(const Json& values);

// A row whose status, lower-cased, is "open" or "opened".
bool is_tradable(const Json& row);

// Contract name → flat row of every contract that is open now, in the order the contracts
// entered: a replaced row keeps its place, one removed and delivered again goes to the end.
// Readers on other threads get the rows under a shared lock, without a copy.
class ContractTable {
public:
    // A tradable row inserts or replaces its entry; any other status removes it. The entry's
    // name is the row's `name`, else the frame key; returns that name (empty: none). Of the
    // row, the entry keeps `name`, `status` and `payout_multiplier`.
    std::string on_row(std::string_view key, const Json& row);

    template <class F>
    decltype(auto) with_rows(F&& f) const {
        std::shared_lock lock(mu_);
        return std::forward<F>(f)(static_cast<const Json&>(rows_));
    }
    Json copy() const;
    std::optional<Json> get(std::string_view name) const;
    std::vector<std::string> names() const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    void clear();
    // Drops every row whose name is not in `names` (a new snapshot replaces the table).
    void retain(const std::set<std::string>& names);

private:
    mutable std::shared_mutex mu_;
    Json rows_ = Json::object();
};

struct StreamEnd {
    bool connected = true;  // false: the connection could not be made (see error)
    std::string error;
    bool refused = false;  // the broker refused the key (unauthorized)
};

using RowCallback = std::function<void(const std::string& key, const Json& row, bool snapshot)>;
using FrameCallback = std::function<void(const Json& frame)>;
// Answers false to stop reading.
using FirstLoadCallback = std::function<bool()>;

// The standalone contracts reader of the command-line tools: its own gateway connection,
// subscribes `contracts` on ready, hands every row to on_row. Returns when the connection
// ends, time_limit seconds pass or on_first_load answers false. Does not reconnect.
StreamEnd stream_contracts(const std::string& env, const std::string& key, RowCallback on_row,
                           FrameCallback on_ready = {}, FirstLoadCallback on_first_load = {},
                           LogSink log_sink = log, std::optional<double> time_limit = {});

}  // namespace belnox::broker
