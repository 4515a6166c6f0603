// Following this run's trades to their end: trade frames, early sells, settlement with
// the family's day counters, result records and notices, overdue results, and adopting a
// position whose buy reply never came.
#include "bridge/bridge.hpp"

#include "broker/frame.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/early_sell.hpp"

#include <cmath>

namespace belnox::bridge {

namespace {

std::string number_text(const std::optional<double>& v) {
    return v ? decimal_text(*v) : std::string();
}

const char* outcome_word(long long profit) {
    return profit > 0 ? "勝" : profit < 0 ? "負" : "返金（同値）";
}

}  // namespace

void Bridge::on_trade_frame(const Json& frame) {
    // A position whose buy reply was lost is claimed before the book may close it.
    // One reading of the frame serves both.
    auto trade = broker::parse_trade(frame);
    try_adopt(trade);
    auto reading = book_.feed(std::move(trade));
    if (!reading || !reading->open) return;
    if (reading->snapshot) snapshot_live_.insert(reading->id);
    auto family = ledger_.shown_open(reading->id);
    if (!family) return;
    decision::Record cfg = cfg_of(*family);
    if (!decision::get_bool(cfg, "close_early")) return;
    std::set<std::string> tried = ledger_.sell_tried();
    auto sd = decision::decide_sell(
        decision::SellReading{reading->id, reading->open, reading->can_sell, reading->sell_pct},
        // The expiry is the broker's time: counted down from the broker's now.
        cfg, broker::secs_left(*reading, now_epoch() + feed_.broker_ahead()), &tried);
    if (sd.go) do_sell(*reading, *family, sd);
}

void Bridge::do_sell(const broker::TradeReading& t, const std::string& family,
                     const decision::SellDecision& sd) {
    ledger_.sell_tried(t.id, true);
    const std::string alert = family + ":" + t.contract;
    auto failed = [&](const std::string& action, const std::string& what) {
        log(format("途中決済できませんでした（%s）: %s", action, what));
        journal_.row({alert,
                      t.contract,
                      "sell_error",
                      format("trade=%s %s", t.id, what),
                      {},
                      number_text(t.payout),
                      number_text(t.amount)});
    };
    try {
        if (!api_) throw std::runtime_error("APIの接続先がありません");
        Json r = api_->sell(Json(t.id));
        std::string income = broker::text_of(r["data"].value("income", Json()));
        log(format("途中決済 %s %s: %s（%s）受取%s円", sd.kind, t.contract, sd.reason, t.id,
                   income.empty() ? "?" : income));
        journal_.sold(t.id, sd.pct.value_or(0),
                      {{alert,
                        t.contract,
                        "sell_" + sd.kind,
                        format("trade=%s 売却％%.1f %s", t.id, sd.pct.value_or(-1.0), sd.reason),
                        {},
                        number_text(t.payout),
                        number_text(t.amount)}});
        ledger_.sold(t.id, sd.pct.value_or(0));
    } catch (const broker::ToApiError& e) {
        std::string action = decision::sell_error_action(e.first_code());
        if (action == "later") {
            ledger_.sell_tried(t.id, false);
            log(format("途中決済は現在実行できないため、後で再確認します: %s", e.what()));
            return;
        }
        failed(action, e.what());
    } catch (const std::exception& e) {
        failed("unknown", e.what());
    }
}

void Bridge::on_trade_done(const broker::TradeReading& t) {
    auto closed = ledger_.close(t, now_epoch());
    if (closed.held)  // perhaps a buy whose reply is still on its way: its close waits for it
        log(format("  返事より先に判定が届きました（返事を待ちます）: trade=%s", t.id));
    if (!closed.settling) return;
    const auto& settling = closed.settling;
    const std::string& family = settling->family;
    const bool was_sold = settling->sold_pct.has_value();
    const std::string alert = family + ":" + t.contract;
    if (!t.income || !t.amount) {
        log(format("判定結果を取得できません（受取額または購入額が未取得）: %s", t.id));
        journal_.settled(t.id, {{alert,
                                 t.contract,
                                 "result_unknown",
                                 format("trade=%s 受取=%s 賭け金=%s", t.id,
                                        t.income ? decimal_text(*t.income) : "不明",
                                        t.amount ? decimal_text(*t.amount) : "不明"),
                                 {},
                                 number_text(t.payout),
                                 number_text(t.amount)}});
        return;
    }
    // Whole yen, a half to the even neighbour, as the day counters take it.
    const long long profit = static_cast<long long>(std::nearbyint(*t.income - *t.amount));
    std::string note = format("trade=%s %s 損益%+d円 受取%d円", t.id, outcome_word(profit), profit,
                              static_cast<long long>(std::trunc(*t.income)));
    if (was_sold && *settling->sold_pct != 0) note += format("（売却％%.1f）", *settling->sold_pct);
    // Recorded before the counters move: the next run rebuilds them from the record file.
    journal_.settled(t.id, {{alert,
                             t.contract,
                             was_sold ? "sold" : "settled",
                             note,
                             {},
                             number_text(t.payout),
                             number_text(t.amount)}});
    decision::DayState day = ledger_.on_settled(family, *t.income - *t.amount, balance());
    log(format("判定 %-10s %-26s %s %+d円%s ／ 本日 勝ち%s円 負け%s円 連敗%d", family, t.contract,
               outcome_word(profit), profit, was_sold ? "・途中決済" : "", yen(day.win),
               yen(day.loss), day.streak_loss));
    // Read on its own thread: a slow balance answer must not stop the trades stream being
    // read (the link would be dropped, and positions and results missed meanwhile). The
    // notice tells the balance last read.
    want_balance();
    result_notice(family, t, profit, was_sold);
}

void Bridge::result_notice(const std::string& family, const broker::TradeReading& t,
                           long long profit, bool was_sold) {
    decision::Record cfg = cfg_of(family);
    decision::DayState day = ledger_.day(family);
    const std::string& event = was_sold ? notify::EV_SELL : notify::EV_RESULT;
    std::string first =
        format("%s %+d円%s", outcome_word(profit), profit, was_sold ? "（途中決済）" : "");
    std::string day_line =
        format("本日 勝ち%s円 ／ 負け%s円 ／ 連敗%d", yen(day.win), yen(day.loss), day.streak_loss);
    auto bal = balance();
    std::string bal_line = format("残高 %s円", bal && *bal != 0 ? yen(std::llround(*bal)) : "?");
    if (decision::get_bool(cfg, "notify_mask")) {
        notifier_.notify(&cfg, event, first + "\n" + day_line + "\n" + bal_line, event);
        return;
    }
    std::string body = first;
    auto start = notify::jst(t.start);
    if (start || t.strike)
        body += format("\nエントリー %s%s", start.value_or(""),
                       t.strike ? "／" + decimal_text(*t.strike) : "");
    auto expiry = notify::jst(t.expiry);
    if (expiry || t.expiration_strike)
        body += format("\n判定 %s%s", expiry.value_or(""),
                       t.expiration_strike ? "／" + decimal_text(*t.expiration_strike) : "");
    body += "\n" + day_line + "\n" + bal_line;
    notifier_.notify(&cfg, event, body, format("%s %s", family, event));
}

void Bridge::check_overdue(double now) {
    // Trades parked until the broker's clock is known are told once it is (or after a while
    // without it).
    adopt_parked();
    // While the link is down a lost reply's position may still show in the next snapshot.
    if (feed_.trades_ready()) {
        for (const auto& u : ledger_.expire_unknown(now)) let_go(u);
        // A trade the last snapshot did not show whose due time passed without a frame.
        for (const auto& [id, p] : ledger_.unseen_past_due(now)) {
            book_.forget(id);
            unsettled(id, p, "配信が切れている間に終わり、結果が届きませんでした");
        }
    }
    for (const auto& [id, p] : ledger_.overdue(now, overdue_sec)) {
        std::string what =
            format("★判定結果が届きません（予定より%.0f秒過ぎました）: trade=%s", now - p.due, id);
        log(what);
        decision::Record cfg = cfg_of(p.family);
        notifier_.notify(&cfg, notify::EV_ERROR, format("%s\n%s", p.family, what));
    }
}

// An order whose position never showed on the trades stream: given up, with its slot used
// until its holding time ended.
void Bridge::let_go(const UnknownFill& u) {
    log(format("  約定は配信で確認できませんでした（枠はこの満期まで使ったままにしました）: %s",
               u.text));
    std::vector<RecordRow> rows;
    // An earlier run's order that ended with that run has no row yet.
    if (!u.recorded)
        rows.push_back({u.text,
                        u.contract,
                        "error",
                        u.tried ? "約定したか分かりません（前の稼働が注文の途中で終わり、配信に"
                                  "も見当たりませんでした）"
                                : "注文していません（前の稼働が送る前に終わり、配信にも見当たり"
                                  "ませんでした）",
                        {},
                        u.payout,
                        std::to_string(u.amount)});
    journal_.ended(u.order, rows);
}

void Bridge::try_adopt(const broker::TradeReading& t) {
    if (auto claim = ledger_.claim(t, feed_.broker_ahead_known())) adopt(t, *claim);
}

void Bridge::adopt_parked() {
    try {
        for (const auto& [t, claim] : ledger_.claim_parked(now_epoch(), feed_.broker_ahead_known()))
            adopt(t, claim);
    } catch (const std::exception& e) {
        log(format("★配信で見つけた約定を登録できませんでした: %s", e.what()));
    }
}

void Bridge::adopt(const broker::TradeReading& t, const UnknownFill& u) {
    const double now = now_epoch();
    // Its result is due when the position closes; the order's slot (one the last run queued
    // but never sent has none yet) is held until the result comes (register_trade).
    const double closes = closes_at(u.contract, t.expiry, now, feed_.broker_ahead());
    Pending pending{u.family,   u.amount, u.payout, closes + 5.0, false,
                    u.contract, false,    false,    u.token.until};
    journal_.filled(
        u.order,
        OpenTrade{t.id, env_, u.family, u.contract, u.payout, u.amount, pending.due, std::nullopt},
        {{u.text,
          u.contract,
          "filled",
          format("trade=%s close=%s 返事は届きませんでしたが配信で約定を確認しました", t.id,
                 t.expiry),
          {},
          u.payout,
          std::to_string(u.amount)}});
    // An earlier run's order: this run's counters do not hold it yet.
    if (u.restored) ledger_.count_order(u.family, balance(), now);
    registered(t.id, pending);
    log(format("約定を配信で確認しました: %s → %s trade=%s", u.text, u.contract, t.id));
}

void Bridge::on_trades_ready() {
    log(format("建玉情報を受信しました（進行中 %d 件）", static_cast<int>(book_.live().size())));
    // A trade of ours the snapshot does not show open has closed, and if its close is not
    // among those the snapshot repeats it closed while no link was up, too long ago to be
    // told: said so now instead of waited for in vain. Likewise an earlier run's trade.
    const double now = now_epoch();
    const bool first = !restored_seen_.exchange(true);
    const double adopt_until = first ? now + restored_grace_sec : 1e300;
    for (const auto& [id, p] : ledger_.after_snapshot(snapshot_live_, now, adopt_until)) {
        book_.forget(id);
        unsettled(id, p,
                  p.restored ? "再開したときには配信に見当たりませんでした"
                             : "配信が切れている間に終わり、結果が届きませんでした");
    }
    snapshot_live_.clear();
}

void Bridge::unsettled(const std::string& trade, const Pending& p, const std::string& why) {
    log(format("★判定結果を取得できません（%s）: trade=%s", why, trade));
    journal_.settled(trade, {{p.family + ":" + p.contract,
                              p.contract,
                              "result_unknown",
                              format("trade=%s 受取=不明 賭け金=%d（%s）", trade, p.amount, why),
                              {},
                              p.payout,
                              std::to_string(p.amount)}});
}

}  // namespace belnox::bridge
