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
    auto family = ledger_.family_of_trade(reading->id);
    if (!family) return;
    decision::Record cfg = cfg_of(*family);
    if (!decision::get_bool(cfg, "close_early")) return;
    std::set<std::string> tried = ledger_.sell_tried();
    auto sd = decision::decide_sell(
        decision::SellReading{reading->id, reading->open, reading->can_sell, reading->sell_pct},
        cfg, broker::secs_left(*reading), &tried);
    if (sd.go) do_sell(*reading, *family, sd);
}

void Bridge::do_sell(const broker::TradeReading& t, const std::string& family,
                     const decision::SellDecision& sd) {
    ledger_.sell_tried(t.id, true);
    const std::string alert = family + ":" + t.contract;
    try {
        if (!api_) throw std::runtime_error("APIの接続先がありません");
        Json r = api_->sell(Json(t.id));
        std::string income = broker::text_of(r["data"].value("income", Json()));
        log(format("途中決済 %s %s: %s（%s）受取%s円", sd.kind, t.contract, sd.reason, t.id,
                   income.empty() ? "?" : income));
        ledger_.sold(t.id, sd.pct.value_or(0));
        rec(alert, t.contract, "sell_" + sd.kind,
            format("trade=%s 売却％%.1f %s", t.id, sd.pct.value_or(-1.0), sd.reason), {},
            number_text(t.payout), number_text(t.amount));
    } catch (const broker::ToApiError& e) {
        std::string action = decision::sell_error_action(e.first_code());
        if (action == "later") {
            ledger_.sell_tried(t.id, false);
            log(format("途中決済は現在実行できないため、後で再確認します: %s", e.what()));
            return;
        }
        log(format("途中決済できませんでした（%s）: %s", action, e.what()));
        rec(alert, t.contract, "sell_error", format("trade=%s %s", t.id, e.what()), {},
            number_text(t.payout), number_text(t.amount));
    } catch (const std::exception& e) {
        log(format("途中決済できませんでした（unknown）: %s", e.what()));
        rec(alert, t.contract, "sell_error", format("trade=%s %s", t.id, e.what()), {},
            number_text(t.payout), number_text(t.amount));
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
        rec(alert, t.contract, "result_unknown",
            format("trade=%s 受取=%s 賭け金=%s", t.id, t.income ? decimal_text(*t.income) : "不明",
                   t.amount ? decimal_text(*t.amount) : "不明"),
            {}, number_text(t.payout), number_text(t.amount));
        return;
    }
    // Whole yen, a half to the even neighbour, as the day counters take it.
    const long long profit = static_cast<long long>(std::nearbyint(*t.income - *t.amount));
    decision::DayState day = ledger_.on_settled(family, *t.income - *t.amount, balance());
    log(format("判定 %-10s %-26s %s %+d円%s ／ 本日 勝ち%s円 負け%s円 連敗%d", family, t.contract,
               outcome_word(profit), profit, was_sold ? "・途中決済" : "", yen(day.win),
               yen(day.loss), day.streak_loss));
    refresh_balance();
    result_notice(family, t, profit, was_sold);
    std::string note = format("trade=%s %s 損益%+d円 受取%d円", t.id, outcome_word(profit), profit,
                              static_cast<long long>(std::trunc(*t.income)));
    if (was_sold && *settling->sold_pct != 0) note += format("（売却％%.1f）", *settling->sold_pct);
    rec(alert, t.contract, was_sold ? "sold" : "settled", note, {}, number_text(t.payout),
        number_text(t.amount));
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
    for (const auto& u : ledger_.expire_unknown(now))
        log(format("  約定は配信で確認できませんでした（枠はこの満期まで使ったままにしました）: %s",
                   u.text));
    for (const auto& [id, p] : ledger_.overdue(now, overdue_sec)) {
        std::string what =
            format("★判定結果が届きません（予定より%.0f秒過ぎました）: trade=%s", now - p.due, id);
        log(what);
        decision::Record cfg = cfg_of(p.family);
        notifier_.notify(&cfg, notify::EV_ERROR, format("%s\n%s", p.family, what));
    }
}

void Bridge::try_adopt(const broker::TradeReading& t) {
    auto claim = ledger_.claim(t, now_epoch());
    if (!claim) return;
    registered(t.id,
               Pending{claim->family, claim->amount, claim->payout,
                       now_epoch() + hold_sec(claim->contract) + 5.0, false, claim->contract});
    log(format("約定を配信で確認しました: %s → %s trade=%s", claim->text, claim->contract, t.id));
    rec(claim->text, claim->contract, "filled",
        format("trade=%s close=%s 返事は届きませんでしたが配信で約定を確認しました", t.id,
               t.expiry),
        {}, claim->payout, std::to_string(claim->amount));
}

}  // namespace belnox::bridge
