#pragma once
// The `trades` stream: one reading per frame, the book of the account's live and closed
// trades, and the time left to expiry. Values the broker did not give (missing, empty, not
// a number) are absent, never 0.
//
//   TradeBook book;
//   book.set_on_close([](const TradeReading& t) { /* settle */ });
//   book.feed(frame);

#include "broker/contracts.hpp"
#include "broker/frame.hpp"
#include "common/log.hpp"
#include "decision/early_sell.hpp"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace belnox::broker {

struct TradeReading {
    std::string id;  // the frame's key; empty when missing
    bool snapshot = false;
    std::string contract;
    std::string asset;
    std::string kind;  // contract_type, e.g. HighLow
    std::optional<double> amount;
    std::optional<double> payout;
    std::string status;  // Opened, Closed, Sold; empty when missing
    bool open = false;
    bool can_sell = false;
    std::optional<double> sell_value;  // yen the trade could be sold for now
    std::optional<double> income;
    std::optional<double> rate;
    std::optional<double> strike;
    std::optional<double> expiration_strike;
    std::string start;    // start_time as given
    std::string expiry;   // expiration_time as given
    std::string barrier;  // first barrier_event state
    std::string ts;
    std::optional<double> sell_pct;
    std::optional<double> profit;
    std::optional<bool> won;
    bool sold = false;
};

// Never fails, also not on an empty frame.
TradeReading parse_trade(const Json& frame);

// What the early-sell rule reads from a reading.
decision::SellReading sell_reading(const TradeReading& t);

// Seconds from now to expiry (its first 19 characters read as UTC, milliseconds ignored);
// absent when expiry cannot be read.
std::optional<double> secs_left(const TradeReading& t, std::optional<double> now = {});

class TradeBook {
public:
    using OnClose = std::function<void(const TradeReading&)>;

    // Called once per trade when it closes, on the thread that feeds the book. Failures of
    // the callback are swallowed (logged).
    void set_on_close(OnClose cb);

    // Absent for a frame without trade id, and for one without a trade status (nothing in it
    // says whether the trade is open or closed); otherwise the reading, after the book took
    // it. An open frame for a trade already closed changes nothing.
    std::optional<TradeReading> feed(const Json& frame);
    // The same for a frame already read with parse_trade.
    std::optional<TradeReading> feed(TradeReading reading);

    // Live readings with can_sell and a known sell value.
    std::vector<TradeReading> sellable() const;
    std::map<std::string, TradeReading> live() const;
    std::map<std::string, TradeReading> closed() const;
    std::optional<TradeReading> live_trade(const std::string& id) const;
    std::optional<TradeReading> closed_trade(const std::string& id) const;
    // A trade whose close will never come (it closed while no link was up, too long ago for
    // a snapshot to show): no longer live.
    void forget(const std::string& id);

    // How many closed trades the book remembers, the most recent ones: a close seen again
    // after that many later ones is told again (its owner knows it settled it).
    static constexpr std::size_t CLOSED_KEPT = 5000;

private:
    mutable std::mutex mu_;
    std::map<std::string, TradeReading> live_;
    std::map<std::string, TradeReading> closed_;
    std::deque<std::string> closed_order_;  // ids of closed_, oldest first
    OnClose on_close_;
};

// A standalone trades reader with its own gateway connection (command-line tools). Each
// update frame goes to on_frame, snapshot_complete to on_first_load, and every frame's text
// as received (any type, even one that does not parse) to on_raw. Ends on unauthorized,
// closing, a receive failure or when time_limit seconds have passed. Does not reconnect.
StreamEnd stream_trades(const std::string& env, const std::string& key, FrameCallback on_frame,
                        LogSink log_sink = log, std::optional<double> time_limit = {},
                        std::function<void()> on_first_load = {},
                        std::function<void(const std::string&)> on_raw = {});

}  // namespace belnox::broker
