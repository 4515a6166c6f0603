// Early-sell decision.

#include "decision/early_sell.hpp"

#include <algorithm>
#include <cmath>

#include "common/format.hpp"
#include "common/text.hpp"

namespace belnox::decision {

namespace {

// Builds a refusal with go false and an empty kind; pct is passed only once a readable sell
// percentage exists, so earlier refusals carry none.
SellDecision no(std::string reason, std::optional<double> pct = {}) {
    return {false, std::move(reason), pct, {}};
}

// Keeps a value only when it is present and finite, so NaN or infinity count as unknown rather
// than as a number.
std::optional<double> finite(std::optional<double> v) {
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

bool among(const std::array<long long, 2>& set, long long code) {
    return std::find(set.begin(), set.end(), code) != set.end();
}

// The payout a caller put into the record, as a number or numeric text.
std::optional<double> payout_of(const Record& cfg) {
    // Whole numbers convert directly, doubles must be finite, and text goes through parse_number;
    // a missing key or any other value kind reads as absent.
    auto it = cfg.find("_payout");
    if (it == cfg.end()) return std::nullopt;
    if (const auto* i = std::get_if<long long>(&it->second)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&it->second)) return finite(*d);
    if (const auto* t = std::get_if<std::string>(&it->second)) return parse_number(*t);
    return std::nullopt;
}

}  // namespace

// Checks run in order and the first that fails gives the reason; close_once is consulted only when
// the caller passes a tried set.
SellDecision decide_sell(const SellReading& d, const Record& cfg, std::optional<double> left,
                         const std::set<std::string>* tried) {
    if (!get_bool(cfg, "close_early")) return no("途中決済は切ってあります");
    if (!d.open) return no("もう終わっている建玉です");
    if (tried && get_bool(cfg, "close_once") && tried->count(d.id))
        return no("この建玉はもう売却を試しました");
    if (!d.can_sell) return no("業者が今は売らせません（can_sell=false）");
    const std::optional<double> pct = finite(d.sell_pct);
    if (!pct) return no("売却額が読めません（0と混ぜない）");

    // Selling moments before expiry gains nothing.
    left = finite(left);
    // A close_min_sec of 0 or less switches the expiry check off; when it is on, an unknown time
    // left refuses the sell.
    if (const double min_sec = get_num(cfg, "close_min_sec"); min_sec > 0) {
        if (!left) return no("満期までの残りが読めないので売りません", pct);
        if (*left < min_sec)
            return no(format("満期まで %.1f秒（%.1f秒を切ったら売らない）", *left, min_sec), pct);
    }

    const double win = get_num(cfg, "close_win_pct"), loss = get_num(cfg, "close_loss_pct");
    if (win <= 0 && loss <= 0) return no("利確も損切も 0（＝しない）に設定されています", pct);
    // Example: close_win_pct 20 sells at pct 120 or more, and close_loss_pct 30 sells at pct 70 or
    // less; a setting of 0 or less disables its own line.
    if (win > 0 && *pct >= 100 + win)
        return {true,
                format("売却％ %.1f%% ≧ %.1f%%（含み益が賭け金の %.1f%%）", *pct, 100 + win, win),
                pct, "利確"};
    if (loss > 0 && *pct <= 100 - loss)
        return {true,
                format("売却％ %.1f%% ≦ %.1f%%（含み損が賭け金の %.1f%%）", *pct, 100 - loss, loss),
                pct, "損切"};
    return no(format("売却％ %.1f%% … まだ線に届いていません", *pct), pct);
}

// An absent code, or one in neither list, maps to "unknown".
std::string sell_error_action(std::optional<long long> code) {
    if (!code) return "unknown";
    if (among(SELL_GIVEUP, *code)) return "giveup";
    if (among(SELL_LATER, *code)) return "later";
    return "unknown";
}

// Text that parse_int cannot read becomes absent, and so gives "unknown".
std::string sell_error_action(std::string_view code) { return sell_error_action(parse_int(code)); }

std::vector<std::string> entry_guard(const Record& cfg, std::optional<double> entry_pct) {
    std::vector<std::string> out;
    // With close_early off no warnings are produced at all.
    if (!get_bool(cfg, "close_early")) return out;
    const double win = get_num(cfg, "close_win_pct"), loss = get_num(cfg, "close_loss_pct");
    if (win <= 0 && loss <= 0)
        out.emplace_back("途中決済は入れてありますが、利確も損切も 0 なので★何も起きません");
    // The lines below exist only when switched on (a setting above 0).
    if (const auto p = payout_of(cfg); win > 0 && p && *p > 0 && 100 + win > 100 * *p)
        out.push_back(format(
            "利確の線 %.0f%% は的中時の受取 %.0f%%（払い出し%.2f倍）より上なので★絶対に届きません",
            100 + win, 100 * *p, *p));
    // Example: loss 30 and an entry pct of 65 give 70 ≥ 65, so the stop-loss line is already
    // crossed at entry; a non-finite entry pct counts as unknown here.
    if (entry_pct = finite(entry_pct); loss > 0 && entry_pct && 100 - loss >= *entry_pct)
        out.push_back(
            format("損切の線 %.0f%% は★建てた直後の売却％（実測 "
                   "%.0f%%）より上なので、★建てた瞬間に売れてしまいます",
                   100 - loss, *entry_pct));
    if (loss >= 100)
        out.emplace_back("損切 100% は売却額 0円のことなので★起きません（0円では売れない）");
    return out;
}

}  // namespace belnox::decision
