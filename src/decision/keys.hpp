#pragma once
// The 67 settings keys of a family, with their kinds, defaults, ranges and labels, as one
// table known while compiling. Everything else about the keys (the tables of settings.hpp,
// the check, the store) is derived from it, and the accessors get_bool, get_int, get_num and
// get_text take their key as a Key, which looks the literal up in this table while
// compiling:
//
//   get_bool(cfg, "enabled");   // compiles
//   get_bool(cfg, "enabeld");   // does not: unknown_setting_key() is not constexpr
//   get_bool(cfg, "product");   // does not: setting_of_another_kind() (a text key)
//
// Code that holds a key only at run time reads it with get_by_name (settings.hpp).

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace belnox::decision {

// The kind of a key is the kind of its default; the order is that of Value's alternatives.
enum class KeyKind { flag, whole, decimal, text };

// A default or range bound as the table writes it.
using Literal = std::variant<bool, long long, double, std::string_view>;

struct KeyDef {
    std::string_view key;
    Literal def;
    std::optional<std::pair<Literal, Literal>> range;  // (low, high), numeric keys only
    std::string_view label;

    constexpr KeyKind kind() const { return static_cast<KeyKind>(def.index()); }
};

namespace key_def {
constexpr KeyDef flag(std::string_view key, bool def, std::string_view label) {
    return {key, Literal{def}, std::nullopt, label};
}
constexpr KeyDef text(std::string_view key, std::string_view def, std::string_view label) {
    return {key, Literal{def}, std::nullopt, label};
}
constexpr KeyDef whole(std::string_view key, long long def, long long low, long long high,
                       std::string_view label) {
    return {key, Literal{def}, std::pair{Literal{low}, Literal{high}}, label};
}
constexpr KeyDef decimal(std::string_view key, double def, double low, double high,
                         std::string_view label) {
    return {key, Literal{def}, std::pair{Literal{low}, Literal{high}}, label};
}
}  // namespace key_def

// The basic keys first (BASIC_KEY_COUNT of them, the ones the settings pane always shows),
// then the advanced ones.
inline constexpr std::size_t BASIC_KEY_COUNT = 12;
inline constexpr auto KEYS = [] {
    using namespace key_def;
    return std::array{
        // basic
        flag("enabled", true, "有効"),
        text("product", "HIGHLOW", "商品"),
        text("duration", "", "判定時間"),
        whole("amount", 1000, 1000, 1000000, "1回の購入額（円）"),
        decimal("max_age", 5.0, 0.0, 3600.0, "発注をやめる遅延（秒・0=見ない）"),
        whole("retry_n", 2, 0, 10, "再エントリー回数"),
        decimal("retry_wait", 0.3, 0.05, 5.0, "再エントリー間隔（秒）"),
        whole("parallel_orders", 3, 1, 8, "同時に出す発注の数（1＝順番に）"),
        whole("max_open", 1, 1, 50, "同時に持てる本数"),
        whole("priority", 5, 1, 99, "同時に出たとき先に出す順（小さいほど先）"),
        text("pairs", "", "対象の通貨ペア（空＝全部）"),
        text("hours", "", "取引する時間帯（例 08:00-12:00）"),
        // advanced
        text("stake_mode", "fixed", "賭け金の決め方"),
        decimal("stake_pct", 1.0, 0.01, 100.0, "残高の何％"),
        text("stake_base", "now", "複利の基準（now=現在残高 / day=その日の開始 / fix=指定額）"),
        whole("stake_base_fix", 100000, 1000, 100000000, "基準にする金額"),
        whole("stake_round", 100, 1, 100000, "丸める単位（円）"),
        whole("stake_min", 1000, 1000, 1000000, "購入額の下限"),
        whole("stake_max", 10000, 1000, 1000000, "購入額の上限"),
        flag("mart_on", false, "マーチンゲール"),
        decimal("mart_mult", 2.0, 1.1, 5.0, "負けたら何倍"),
        whole("mart_steps", 3, 1, 10, "何段まで"),
        whole("mart_cap", 20000, 1000, 10000000, "1回の購入額の上限"),
        flag("anti_on", false, "勝ったら増やす"),
        decimal("anti_mult", 1.5, 1.1, 5.0, "勝ったら何倍"),
        whole("day_max_n", 0, 0, 10000, "1日の回数の上限（0=見ない）"),
        whole("day_max_loss", 0, 0, 100000000, "1日の負けの上限（円・0=見ない）"),
        whole("day_max_win", 0, 0, 100000000, "1日の勝ちで終わる（円・0=見ない）"),
        whole("week_max_loss", 0, 0, 100000000, "週次の負けの上限（0=見ない）"),
        whole("streak_n", 0, 0, 50, "連敗でロック（0=しない）"),
        whole("streak_min", 60, 1, 1440, "何分止める"),
        whole("balance_floor", 0, 0, 100000000, "残高の下限（0=見ない）"),
        text("on_limit", "day", "上限に届いたら"),
        text("mode", "real", "運転（real=発注 / paper=記録だけ / late_paper=遅れたら記録だけ）"),
        decimal("late_sec", 3.0, 0.1, 600.0, "この秒数を超えたら記録だけに回す"),
        decimal("min_payout", 0.0, 0.0, 10.0, "払い出しの下限（0=見ない）"),
        decimal("cool_min", 0.0, 0.0, 1440.0, "同じペアの冷却（分・0=しない）"),
        flag("no_opposite", true, "同じペアで逆向きを同時に持たない"),
        decimal("no_dup_sec", 2.0, 0.0, 60.0, "同じ合図の二重発注を防ぐ（秒）"),
        decimal("warmup_sec", 0.0, 0.0, 3600.0, "起動から何秒は見送る"),
        decimal("touch_c", 1.75, 0.1, 10.0, "タッチ：d ≤ c×σ のときだけ建てる"),
        text("presub_dur", "30S", "タッチ：起動時に先に条件を取る満期（空=しない）"),
        flag("slip_on", false, "スリッページを見る"),
        decimal("slip_adverse_pips", 0.3, 0.0, 50.0, "不利側に何pipsまで許すか"),
        flag("slip_favor", true, "有利な方に動いた分は通す"),
        decimal("slip_favor_max", 0.0, 0.0, 50.0, "有利でもこれ以上離れたら止める（0=止めない）"),
        flag("slip_need_ref", true, "比べる条件が無いときは建てない"),
        flag("slip_measure", true, "ズレを記録だけする（取引は止めない）"),
        text("order_type", "market", "成行 / 指値"),
        text("limit_fallback", "skip",
             "指値で条件が分からないとき（skip=見送る / market=成行で建てる）"),
        decimal("limit_max_age", 5.0, 0.5, 60.0, "条件が何秒より古ければ使わないか"),
        flag("close_early", false, "途中決済する"),
        decimal("close_win_pct", 0.0, 0.0, 100.0, "含み益が賭け金の何％で決済（0=しない）"),
        decimal("close_loss_pct", 0.0, 0.0, 100.0, "含み損が賭け金の何％で切る（0=しない）"),
        decimal("close_min_sec", 2.0, 0.0, 3600.0, "満期までこの秒数を切ったら売らない"),
        flag("close_once", true, "1つの建玉につき売却は1回だけ試す"),
        text("news", "", "指標の時刻（例 21:30, 23:00）"),
        whole("news_before", 15, 0, 240, "指標の何分前から止める"),
        whole("news_after", 15, 0, 240, "指標の何分後まで止める"),
        text("days", "", "取引する曜日"),
        text("skip_days", "", "止める曜日（例 Sat,Sun）"),
        flag("notify", true, "知らせを使う"),
        text("notify_discord", "", "Discord の Webhook URL（貼るだけ）"),
        flag("notify_toast", true, "この端末に通知を出す"),
        text("notify_telegram", "", "Telegram（トークン:相手ID・任意）"),
        text("notify_events", "エントリー,エラー,停止",
             "知らせる出来事（約定/判定/途中決済/エラー/停止）"),
        flag("notify_mask", false, "知らせで銘柄・方向・値段を伏せる"),
    };
}();
static_assert(KEYS.size() == 67);

// The position of a key in KEYS, or KEYS.size() for an unknown key.
constexpr std::size_t key_index(std::string_view key) {
    std::size_t i = 0;
    while (i < KEYS.size() && KEYS[i].key != key) ++i;
    return i;
}

// Never defined: a literal key that reaches one of these stops the compile, and the
// function's name in the error says why.
void unknown_setting_key();
void setting_of_another_kind();

// A key written as a literal where a setting is read, checked while compiling: it must be
// one of KEYS and of one of `Kinds`. A key held in a variable does not convert.
template <KeyKind... Kinds>
class Key {
public:
    template <std::size_t N>
    consteval Key(const char (&name)[N]) : index_(key_index(std::string_view(name, N - 1))) {
        if (index_ == KEYS.size()) unknown_setting_key();
        if (((KEYS[index_].kind() != Kinds) && ...)) setting_of_another_kind();
    }

    constexpr const KeyDef& def() const { return KEYS[index_]; }
    constexpr std::string_view name() const { return KEYS[index_].key; }

private:
    std::size_t index_;
};

using FlagKey = Key<KeyKind::flag>;
using WholeKey = Key<KeyKind::whole>;
// get_num reads whole numbers as well as decimals.
using NumberKey = Key<KeyKind::whole, KeyKind::decimal>;
using TextKey = Key<KeyKind::text>;

}  // namespace belnox::decision
