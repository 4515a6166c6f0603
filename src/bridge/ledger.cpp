#include "bridge/ledger.hpp"

#include "broker/contracts.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/keys.hpp"

#include <algorithm>
#include <cmath>

namespace belnox::bridge {

namespace {

// A close that no order of this run claimed is forgotten after this long.
constexpr double EARLY_CLOSE_KEEP_SEC = 600.0;
// A trade parked for want of the broker's clock is told with the clocks taken as equal once
// none has come for this long.
constexpr double CLOCK_WAIT_SEC = 30.0;

std::pair<std::string, long long> trade_key(const broker::TradeReading& t) {
    return {t.contract, t.amount ? std::llround(*t.amount) : 0LL};
}

}  // namespace

double lost_reply_until(double sent, const std::string& contract, double now, double grace) {
    return std::max(sent + hold_sec(contract), now) + grace;
}

Token Ledger::reserve(const std::string& family, const std::string& text,
                      const std::string& contract, std::optional<double> balance, double now,
                      double broker_ahead) {
    std::lock_guard g(mu_);
    return take(family, text, contract, balance, now, broker_ahead);
}

Reserved Ledger::reserve(const decision::Record& limits, const std::string& family,
                         const std::string& text, const std::string& contract,
                         std::optional<double> balance, double now, double broker_ahead) {
    std::lock_guard g(mu_);
    auto l = decision::limits(limits, rt_.st(family, now), balance, now);
    if (l.ok) return {take(family, text, contract, balance, now, broker_ahead), {}, false};
    if (!l.paper) return {std::nullopt, l.reason, false};
    return {take(family, text, contract, balance, now, broker_ahead), l.reason, true};
}

Token Ledger::take(const std::string& family, const std::string& text, const std::string& contract,
                   std::optional<double> balance, double now, double broker_ahead) {
    Token t;
    t.family = family;
    t.text = text;
    t.until = closes_at(contract, now, broker_ahead);
    t.asset = contract.empty() ? "" : broker::parse_contract(contract).asset.value_or("");
    auto pair_key = std::make_pair(family, t.asset);
    if (auto it = rt_.last_pair.find(pair_key); it != rt_.last_pair.end()) t.prev_pair = it->second;
    if (auto it = rt_.last_sig.find(text); it != rt_.last_sig.end()) t.prev_sig = it->second;
    rt_.reserve(family, t.asset, text, t.until, balance, now);
    // The duplicate guard looks back a minute at most: older texts need not be remembered
    // (alert texts that carry a count or a time would otherwise pile up over a long run).
    if (rt_.last_sig.size() % 1024 == 0)
        std::erase_if(rt_.last_sig, [&](const auto& s) { return now - s.second > 3600.0; });
    return t;
}

void Ledger::hold_while_pending(Pending& pending) {
    // Its close time is only what the broker's clock said, read through an offset that may
    // not have been known yet (or by an earlier run): the position may still be open after
    // it. The slot is held until the result comes or the trade is given up (drop).
    if (!pending.slot) return;  // it holds none
    auto& slots = rt_.open_until[pending.family];
    auto it = std::find(slots.begin(), slots.end(), *pending.slot);
    if (it != slots.end())
        *it = HELD_UNTIL_RESULT;
    else
        slots.push_back(HELD_UNTIL_RESULT);
    pending.slot = HELD_UNTIL_RESULT;
}

void Ledger::free_slot(const std::string& family, double until) {
    auto& slots = rt_.open_until[family];
    if (auto it = std::find(slots.begin(), slots.end(), until); it != slots.end()) slots.erase(it);
}

double Ledger::hold_until(Token& t, double until) {
    std::lock_guard g(mu_);
    auto& slots = rt_.open_until[t.family];
    // A slot whose first end has passed is gone already: the position still holds one.
    if (auto it = std::find(slots.begin(), slots.end(), t.until); it != slots.end())
        *it = until;
    else
        slots.push_back(until);
    t.until = until;
    return until;
}

void Ledger::release(const Token& t) {
    std::lock_guard g(mu_);
    free_slot(t.family, t.until);
    auto& st = rt_.st(t.family);
    st.n = std::max<long long>(0, st.n - 1);
    auto pair_key = std::make_pair(t.family, t.asset);
    if (t.prev_pair)
        rt_.last_pair[pair_key] = *t.prev_pair;
    else
        rt_.last_pair.erase(pair_key);
    if (t.prev_sig)
        rt_.last_sig[t.text] = *t.prev_sig;
    else
        rt_.last_sig.erase(t.text);
}

void Ledger::wire_on(const std::pair<std::string, long long>& key) {
    std::lock_guard g(mu_);
    ++buying_[key];
}

void Ledger::wire_off(const std::pair<std::string, long long>& key) {
    std::lock_guard g(mu_);
    if (--buying_[key] <= 0) buying_.erase(key);
}

std::optional<broker::TradeReading> Ledger::register_trade(const std::string& trade,
                                                           Pending pending) {
    std::lock_guard g(mu_);
    known(trade, pending.due);
    adopting_.erase(trade);
    hold_while_pending(pending);
    pending_[trade] = std::move(pending);
    auto early = early_closes_.find(trade);
    if (early == early_closes_.end()) return std::nullopt;
    auto close = std::move(early->second.first);
    early_closes_.erase(early);
    return close;
}

std::optional<std::string> Ledger::shown_open(const std::string& trade) {
    std::lock_guard g(mu_);
    auto it = pending_.find(trade);
    if (it == pending_.end()) return std::nullopt;
    it->second.unseen = false;
    return it->second.family;
}

Ledger::Closed Ledger::close(const broker::TradeReading& t, double now) {
    std::lock_guard g(mu_);
    std::erase_if(early_closes_,
                  [&](const auto& e) { return now - e.second.second > EARLY_CLOSE_KEEP_SEC; });
    Closed out;
    if (auto it = pending_.find(t.id); it != pending_.end()) {
        Settling s{it->second.family, {}};
        if (auto sold = sold_.find(t.id); sold != sold_.end()) s.sold_pct = sold->second;
        drop(it);
        out.settling = std::move(s);
        return out;
    }
    if (t.id.empty()) return out;
    const auto key = trade_key(t);
    out.held = buying_.count(key) > 0 || parked_.count(t.id) > 0 || adopting_.count(t.id) > 0 ||
               std::any_of(unknown_.begin(), unknown_.end(), [&](const UnknownFill& u) {
                   return u.contract == key.first && u.amount == key.second;
               });
    if (out.held) early_closes_[t.id] = {t, now};
    return out;
}

decision::DayState Ledger::on_settled(const std::string& family, double profit,
                                      std::optional<double> balance) {
    std::lock_guard g(mu_);
    auto& st = rt_.st(family);
    st.roll(balance);
    st.on_settled(profit);
    return st;
}

void Ledger::restore_trade(const std::string& trade, Pending pending) {
    std::lock_guard g(mu_);
    pending.slot = pending.due - 5.0;
    hold_while_pending(pending);
    pending.restored = true;
    known(trade, pending.due);
    pending_[trade] = std::move(pending);
}

std::vector<std::pair<std::string, Pending>> Ledger::after_snapshot(
    const std::set<std::string>& live, double now, double adopt_until) {
    std::lock_guard g(mu_);
    std::vector<std::pair<std::string, Pending>> gone;
    for (auto it = pending_.begin(); it != pending_.end();) {
        const bool shown = live.count(it->first) > 0;
        if (!shown && (it->second.restored || now > it->second.due)) {
            gone.emplace_back(it->first, it->second);
            it = drop(it);
            continue;
        }
        it->second.restored = false;
        it->second.unseen = !shown;
        ++it;
    }
    for (auto& u : unknown_) {
        if (!u.restored || u.until <= adopt_until) continue;
        // Not in this snapshot is no answer for a request that may have reached the broker:
        // it may still be carried out, and is watched for as long as this run's own lost
        // replies are (until its position must have started, and a grace). One that never
        // left gets the grace.
        u.until = adopt_until;
        if (u.tried && u.latest_start)
            u.until = std::max(adopt_until, lost_reply_until(u.sent, u.contract, *u.latest_start,
                                                             adopt_until - now));
    }
    return gone;
}

std::vector<std::pair<std::string, Pending>> Ledger::unseen_past_due(double now) {
    std::lock_guard g(mu_);
    std::vector<std::pair<std::string, Pending>> gone;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.unseen && now > it->second.due) {
            gone.emplace_back(it->first, it->second);
            it = drop(it);
        } else {
            ++it;
        }
    }
    return gone;
}

std::map<std::string, Pending>::iterator Ledger::drop(std::map<std::string, Pending>::iterator it) {
    // Its position is closed: the family may hold another.
    if (it->second.slot) free_slot(it->second.family, *it->second.slot);
    sell_tried_.erase(it->first);
    sold_.erase(it->first);
    return pending_.erase(it);
}

void Ledger::count_order(const std::string& family, std::optional<double> balance, double now) {
    std::lock_guard g(mu_);
    auto& st = rt_.st(family, now);
    st.roll(balance, now);
    st.n += 1;
}

void Ledger::know(const std::set<std::string>& trades) {
    std::lock_guard g(mu_);
    const double now = now_epoch();
    for (const auto& t : trades) known(t, now);
}

void Ledger::known(const std::string& trade, double at) {
    known_[trade] = at;
    parked_.erase(trade);
    // A day is far longer than any lost reply waits: older ones need not be remembered.
    if (known_.size() % 1024 == 0)
        std::erase_if(known_, [&](const auto& k) { return at - k.second > 86400.0; });
}

void Ledger::add_unknown(UnknownFill u) {
    std::lock_guard g(mu_);
    unknown_.push_back(std::move(u));
}

std::optional<UnknownFill> Ledger::claim(const broker::TradeReading& t,
                                         std::optional<double> broker_ahead) {
    if (t.id.empty() || !t.amount || t.contract.empty()) return std::nullopt;
    std::lock_guard g(mu_);
    if (known_.count(t.id) || adopting_.count(t.id)) return std::nullopt;
    const auto key = trade_key(t);
    if (buying_.count(key)) {
        // Perhaps the position of that buy, perhaps of a lost reply: told once the buy is off
        // the wire (its reply registers its own trade).
        parked_[t.id] = {t, now_epoch()};
        return std::nullopt;
    }
    if (!broker_ahead) {
        // Its start cannot be read in this PC's clock yet: told once it can.
        if (std::any_of(unknown_.begin(), unknown_.end(), [&](const UnknownFill& u) {
                return u.contract == key.first && u.amount == key.second;
            }))
            parked_[t.id] = {t, now_epoch()};
        return std::nullopt;
    }
    return claim_unknown(t, *broker_ahead);
}

std::optional<UnknownFill> Ledger::claim_unknown(const broker::TradeReading& t,
                                                 double broker_ahead) {
    // The broker's time stated in this PC's clock, the one the request's time was taken by.
    auto started = parse_iso_utc(t.start);
    if (started) *started -= broker_ahead;
    // Of several orders it could be, the one sent last before it started: an older lost
    // reply taking a newer one's position would leave that one's own position unexplained.
    auto best = unknown_.end();
    for (auto it = unknown_.begin(); it != unknown_.end(); ++it) {
        if (it->contract != t.contract || std::llround(*t.amount) != it->amount) continue;
        // A position opened well before the request went out (or, for an earlier run's
        // order, well after its last attempt) is not this order.
        if (started && *started < it->sent - 5.0) continue;
        if (started && it->latest_start && *started > *it->latest_start) continue;
        if (best == unknown_.end() || it->sent > best->sent) best = it;
    }
    if (best == unknown_.end()) return std::nullopt;
    UnknownFill claimed = std::move(*best);
    unknown_.erase(best);
    return claimed;
}

std::vector<std::pair<broker::TradeReading, UnknownFill>> Ledger::claim_parked(
    double now, std::optional<double> broker_ahead) {
    std::lock_guard g(mu_);
    std::vector<std::pair<broker::TradeReading, UnknownFill>> out;
    for (auto it = parked_.begin(); it != parked_.end();) {
        const broker::TradeReading& t = it->second.first;
        const double waited = now - it->second.second;
        if ((buying_.count(trade_key(t)) && waited <= EARLY_CLOSE_KEEP_SEC) ||
            (!broker_ahead && waited <= CLOCK_WAIT_SEC)) {
            ++it;
            continue;
        }
        // No buy that could own it is on the wire any more: a lost reply's, or not ours.
        if (auto u = claim_unknown(t, broker_ahead.value_or(0.0))) {
            adopting_.insert(t.id);
            out.emplace_back(t, std::move(*u));
        }
        it = parked_.erase(it);
    }
    return out;
}

std::vector<UnknownFill> Ledger::expire_unknown(double now) {
    std::lock_guard g(mu_);
    std::vector<UnknownFill> out;
    std::erase_if(unknown_, [&](UnknownFill& u) {
        if (now <= u.until) return false;
        // A trade of its contract and amount waits for a buy on the wire to leave it: it may
        // be this order's position, told only then (claim_parked).
        if (std::any_of(parked_.begin(), parked_.end(), [&](const auto& p) {
                return trade_key(p.second.first) == std::make_pair(u.contract, u.amount);
            }))
            return false;
        out.push_back(std::move(u));
        return true;
    });
    return out;
}

std::vector<std::string> Ledger::unknown_texts() const {
    std::lock_guard g(mu_);
    std::vector<std::string> out;
    for (const auto& u : unknown_) out.push_back(u.text);
    return out;
}

std::set<std::string> Ledger::sell_tried() const {
    std::lock_guard g(mu_);
    return sell_tried_;
}

void Ledger::sell_tried(const std::string& trade, bool tried) {
    std::lock_guard g(mu_);
    if (tried)
        sell_tried_.insert(trade);
    else
        sell_tried_.erase(trade);
}

void Ledger::sold(const std::string& trade, double pct) {
    std::lock_guard g(mu_);
    sold_[trade] = pct;
}

std::vector<std::pair<std::string, Pending>> Ledger::overdue(double now, double after) {
    std::lock_guard g(mu_);
    std::vector<std::pair<std::string, Pending>> late;
    for (auto& [id, p] : pending_) {
        if (p.warned || now < p.due + after) continue;
        p.warned = true;
        late.emplace_back(id, p);
    }
    return late;
}

std::vector<std::pair<std::string, Pending>> Ledger::live() const {
    std::lock_guard g(mu_);
    return {pending_.begin(), pending_.end()};
}

long long Ledger::orders_today(double now) const {
    std::lock_guard g(mu_);
    const std::string today = local_date_iso(now);
    long long n = 0;
    for (const auto& [family, st] : rt_.day)
        if (st.day == today) n += st.n;
    return n;
}

decision::DayState Ledger::day(const std::string& family) const {
    std::lock_guard g(mu_);
    auto it = rt_.day.find(family);
    return it == rt_.day.end() ? decision::DayState() : it->second;
}

std::vector<double> Ledger::opens(const std::string& family) {
    std::lock_guard g(mu_);
    return rt_.opens(family);
}

std::size_t Ledger::unknown_count() const {
    std::lock_guard g(mu_);
    return unknown_.size();
}

bool Ledger::idle() const {
    std::lock_guard g(mu_);
    return pending_.empty() && buying_.empty() && unknown_.empty();
}

std::vector<std::string> Ledger::restore(const std::vector<local::history::Row>& newest_first,
                                         const std::string& env, const decision::Signals& signals,
                                         double now) {
    // In time order: the file is written in that order, unless the clock was moved.
    std::vector<std::pair<double, const local::history::Row*>> ordered;
    const double since = decision::week_start(now);
    // In file order, so that rows of one second keep theirs: a win and a loss written in the
    // same second leave a losing streak only in that order.
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        const auto& row = *it;
        if (row.env != env || row.family.empty()) continue;
        auto t = local_epoch(row.time);
        // Only this week's rows can matter (deleting history leaves them), and no row from a
        // wrong clock's future.
        if (!t || *t > now + 60 || *t < since) continue;
        ordered.emplace_back(*t, &row);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<std::string, decision::DayState> days;
    for (const auto& [t, r] : ordered) {
        const auto& row = *r;
        auto& st = days.try_emplace(row.family, decision::DayState(t)).first->second;
        st.roll(std::nullopt, t);
        if (row.result == "filled" || row.result == "paper") {
            st.n += 1;
        } else if ((row.result == "settled" || row.result == "sold") && row.profit) {
            st.on_settled(static_cast<double>(*row.profit));
        } else if (row.result == "skip" && row.note.find("連敗したので") != std::string::npos) {
            auto cfg = signals.find(row.family);
            if (cfg != signals.end())
                st.locked_until =
                    decision::streak_lock_end(t, decision::get_int(cfg->second, "streak_min"));
        }
    }
    std::vector<std::string> lines;
    std::lock_guard g(mu_);
    for (auto& [family, st] : days) {
        st.roll(std::nullopt, now);
        if (st.n == 0 && st.win == 0 && st.loss == 0 && st.week_loss == 0) continue;
        std::string line =
            format("%s 本日%d回 勝ち%s円 負け%s円 連敗%d 今週の負け%s円", family, st.n, yen(st.win),
                   yen(st.loss), st.streak_loss, yen(st.week_loss));
        if (st.locked_until && *st.locked_until > now)
            line += format("（連敗ロック %sまで）", local_hms(*st.locked_until).substr(0, 5));
        lines.push_back(line);
        rt_.day[family] = st;
    }
    return lines;
}

}  // namespace belnox::bridge
