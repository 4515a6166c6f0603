/*
 * Turns trades-stream frames into TradeReading values and keeps the account's book of live and
 * closed trades. parse_trade reads the frame's trade, sell and asset documents and the first
 * barrier event, then derives the sell percentage, profit and won. TradeBook::feed takes each
 * reading under one mutex and moves a trade from live to closed once while its id is remembered.
 * The close callback runs after the lock is released. stream_trades is a standalone reader: it
 * connects to the gateway, subscribes when the gateway says ready, and hands update frames to its
 * callback until the stream ends.
 */
#include "broker/trades.hpp"

#include "broker/gateway.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace belnox::broker {

TradeReading parse_trade(const Json& frame) {
    TradeReading t;
    if (!frame.is_object()) return t;
    t.id = text_member(frame, "key");
    t.snapshot = truth_of(frame.value("snapshot", Json()));
    const Json& values = values_of(frame);
    // A missing sub-document becomes an empty object, so the member reads below give empty or
    // absent values instead of failing.
    const Json trade = doc_member(values, "trade").value_or(Json::object());
    const Json sell = doc_member(values, "sell").value_or(Json::object());
    const Json asset = doc_member(values, "asset").value_or(Json::object());
    const Json event = first_entry(values, "barrier_event").value_or(Json::object());

    t.contract = text_member(trade, "contract");
    t.asset = text_member(trade, "asset");
    // The trade's own asset wins; the asset document's name is only the fallback.
    if (t.asset.empty()) t.asset = text_member(asset, "asset");
    t.kind = text_member(trade, "contract_type");
    t.amount = num_member(trade, "amount");
    t.payout = num_member(trade, "payout_multiplier");
    // The barrier's metadata is read only for a trade that does not carry its payout.
    if (!t.payout)
        t.payout = num_member(first_entry(values, "barrier_metadata").value_or(Json::object()),
                              "payout_multiplier");
    t.status = text_member(trade, "status");
    // Status is compared lower-cased, so "Opened", "OPEN" and "open" all mark the trade open; any
    // other status, "Closed" included, counts as not open.
    const std::string status = lower_ascii(t.status);
    t.open = status == "opened" || status == "open";
    t.sold = status == "sold";
    t.can_sell = sell.is_object() && truth_of(sell.value("can_sell", Json()));
    t.sell_value = num_member(sell, "sell_strike");
    t.income = num_member(trade, "income");
    t.rate = num_member(asset, "rate");
    t.strike = num_member(trade, "strike");
    t.expiration_strike = num_member(trade, "expiration_strike");
    t.start = text_member(trade, "start_time");
    t.expiry = text_member(trade, "expiration_time");
    t.barrier = text_member(event, "state");
    t.ts = text_member(values, "timestamp");
    // Share of the stake the trade would fetch if sold now: sell_value 850 on amount 1000 gives
    // 85.0. A zero amount leaves it absent rather than dividing by zero.
    if (t.sell_value && t.amount && *t.amount != 0.0)
        t.sell_pct = 100.0 * *t.sell_value / *t.amount;
    // Profit is set only for a trade that is not open and has both income and amount: income 1850
    // on amount 1000 gives 850, and income 0 gives -1000 with won false. A profit of exactly 0
    // counts as not won.
    if (!t.open && t.income && t.amount) t.profit = *t.income - *t.amount;
    if (!t.open && t.profit) t.won = *t.profit > 0.0;
    return t;
}

decision::SellReading sell_reading(const TradeReading& t) {
    return {t.id, t.open, t.can_sell, t.sell_pct};
}

std::optional<double> secs_left(const TradeReading& t, std::optional<double> now) {
    // Needs at least the "YYYY-MM-DDTHH:MM:SS" part; an empty or shorter expiry gives absent. The
    // result turns negative once expiry has passed.
    if (t.expiry.size() < 19) return std::nullopt;
    auto expiry = parse_iso_utc(std::string_view(t.expiry).substr(0, 19));
    if (!expiry) return std::nullopt;
    return *expiry - now.value_or(now_epoch());
}

void TradeBook::set_on_close(OnClose cb) {
    std::lock_guard l(mu_);
    on_close_ = std::move(cb);
}

std::optional<TradeReading> TradeBook::feed(const Json& frame) { return feed(parse_trade(frame)); }

std::optional<TradeReading> TradeBook::feed(TradeReading t) {
    // Checked before the lock, so the book never stores an entry under an empty id.
    if (t.id.empty() || t.status.empty()) return std::nullopt;
    // A copy of the callback is taken under the lock, so a concurrent set_on_close cannot swap it
    // during the call.
    OnClose notify;
    {
        std::lock_guard l(mu_);
        if (t.open) {
            // A late open frame must not bring a settled trade back to life.
            if (!closed_.count(t.id)) live_[t.id] = t;
        } else {
            // The live entry is removed even when this close was already seen.
            live_.erase(t.id);
            // emplace leaves an existing entry untouched, so a repeated close frame neither
            // replaces the first reading nor notifies again.
            if (closed_.emplace(t.id, t).second) {
                notify = on_close_;
                // Memory stays flat over a long run: only the most recent closes are kept.
                closed_order_.push_back(t.id);
                // closed_order_ and closed_ hold the same ids. With CLOSED_KEPT at 5000, the
                // 5001st close evicts the oldest id from both.
                if (closed_order_.size() > CLOSED_KEPT) {
                    closed_.erase(closed_order_.front());
                    closed_order_.pop_front();
                }
            }
        }
    }
    // Outside the lock: settlement may read the book.
    if (notify) {
        // Errors from the callback are logged with the trade id and swallowed, so one failed
        // settlement does not stop the feeding thread.
        try {
            notify(t);
        } catch (const std::exception& e) {
            log(format("  ★決済の処理で失敗しました trade=%s: %s", t.id, e.what()));
        } catch (...) {
            log(format("  ★決済の処理で失敗しました trade=%s", t.id));
        }
    }
    // The reading is returned even when the book ignored it, as for a late open frame or a
    // repeated close.
    return t;
}

std::vector<TradeReading> TradeBook::sellable() const {
    std::lock_guard l(mu_);
    std::vector<TradeReading> out;
    for (const auto& [id, t] : live_) {
        // A sellable trade whose sell value is unknown is left out.
        if (t.can_sell && t.sell_value) out.push_back(t);
    }
    return out;
}

std::map<std::string, TradeReading> TradeBook::live() const {
    std::lock_guard l(mu_);
    // A copy is returned, so callers iterate without holding the lock while frames keep arriving.
    return live_;
}

std::map<std::string, TradeReading> TradeBook::closed() const {
    std::lock_guard l(mu_);
    return closed_;
}

std::optional<TradeReading> TradeBook::live_trade(const std::string& id) const {
    std::lock_guard l(mu_);
    auto it = live_.find(id);
    if (it == live_.end()) return std::nullopt;
    return it->second;
}

void TradeBook::forget(const std::string& id) {
    std::lock_guard l(mu_);
    // Only the live entry goes: nothing is added to closed_ and no callback runs, so a later close
    // frame for this id is still reported.
    live_.erase(id);
}

std::optional<TradeReading> TradeBook::closed_trade(const std::string& id) const {
    std::lock_guard l(mu_);
    auto it = closed_.find(id);
    if (it == closed_.end()) return std::nullopt;
    return it->second;
}

StreamEnd stream_trades(const std::string& env, const std::string& key, FrameCallback on_frame,
                        LogSink log_sink, std::optional<double> time_limit,
                        std::function<void()> on_first_load,
                        std::function<void(const std::string&)> on_raw) {
    auto say = [&](const std::string& line) {
        if (log_sink) log_sink(line);
    };
    const double start = now_epoch();
    GatewayConnection gw;
    if (auto st = gw.connect(gateway_options(env, key)); !st) return {false, st.error};
    for (;;) {
        auto got = next_frame(gw, start, time_limit);
        // The time limit and a receive failure both end with a default StreamEnd; no reconnection
        // is tried.
        if (got.got == Got::timeout) return {};
        if (got.got == Got::failed) {
            say(format("★建玉の配信が切れました: %s", got.error));
            return {};
        }
        if (on_raw) on_raw(got.text);
        auto frame = parse_frame(got.text);
        // A frame that does not parse is skipped after on_raw has seen its text.
        if (!frame) continue;
        const std::string type = text_member(*frame, "type");
        if (type == "ready") {
            // The subscription, with id 1, is sent only in answer to the gateway's ready frame.
            if (auto st = gw.send(subscribe_frame(1, "trades")); !st) {
                say(format("★建玉の配信が切れました: %s", st.error));
                return {};
            }
        } else if (type == "update") {
            if (on_frame) on_frame(*frame);
        } else if (type == "snapshot_complete") {
            if (on_first_load) on_first_load();
        } else if (type == "error") {
            const std::string reason = text_member(*frame, "reason");
            say(format("★建玉の配信でerror reason=%s message=%s", reason,
                       text_member(*frame, "message")));
            // Only reason unauthorized ends the stream; any other error is logged and reading
            // continues.
            if (reason == "unauthorized") return {true, {}, true};
        } else if (type == "closing") {
            return {};
        }
    }
}

}  // namespace belnox::broker
