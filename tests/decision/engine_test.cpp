/*
 * Drives decide through Bench, a fixture that fixes the clock, the balance, the contract table and
 * a fake strike book, then checks each gate's outcome and message. It also tests the Runtime slot
 * bookkeeping, the touch-distance rule, how payouts pass through, and the pips and slip helpers.
 * The tests show that a go leaves the Runtime's slots, marks and counts as they were. The only
 * writes are the losing-streak lock and the day's start balance.
 */
#include "decision/engine.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "decision/pips.hpp"
#include "decision/text_value.hpp"

using namespace belnox::decision;
using belnox::from_local;
using nlohmann::ordered_json;

namespace {

// A strike book with its own clock and age limit, as the broker's book behaves.
struct FakeStrikes : StrikeSource {
    // This is the book's own clock. get measures a strike's age against it, not against the
    // decision's time.
    double now = 0;
    // A strike older than this many seconds reads as unknown. For example, one stored 60 s before
    // T0 fails because 60 > 5.
    double max_age = 5.0;
    std::map<std::string, std::pair<double, double>> strikes;  // contract → (strike, stored at)
    std::optional<double> current_rate;
    std::set<std::string> wanted;

    // Returns the stored strike paired with a constant second value. It returns nullopt when the
    // contract is unknown or its entry is older than max_age.
    std::optional<std::pair<double, std::optional<long long>>> get(
        const std::string& contract) override {
        const auto it = strikes.find(contract);
        if (it == strikes.end() || now - it->second.second > max_age) return std::nullopt;
        return std::pair<double, std::optional<long long>>(it->second.first, 114158707);
    }
    // Records each contract decide asks the book for, so a test can check what was requested.
    void need(const std::string& contract) override { wanted.insert(contract); }
    // The same rate is returned for every contract.
    std::optional<double> rate(const std::string&) override { return current_rate; }
};

ordered_json row(const std::string& name, ordered_json payout) {
    // Every row is Open. The payout keeps whatever JSON type it is given, so tests can check that
    // it passes through unchanged.
    return {{"name", name}, {"status", "Open"}, {"payout_multiplier", std::move(payout)}};
}

// Thursday 5 November 2026, 09:00 local time.
const double T0 = from_local(2026, 11, 5, 9, 0, 0);

constexpr const char* TOUCH_HIGH = "USDJPY|FD|30S|TOUCH|HIGH";
constexpr const char* TOUCH_LOW = "USDJPY|FD|30S|TOUCH|LOW";

// The built-in families at their defaults, a balance of 100,000 and the contract table,
// all at T0.
struct Bench {
    Signals cfgs;
    // The run counts as started an hour before T0, so a warm-up setting only blocks when a case
    // moves started closer.
    Runtime rt{T0 - 3600};
    FakeStrikes book;
    ordered_json rows = ordered_json::object();
    // Reset this to nullopt to model a balance that is not known yet.
    std::optional<double> balance = 100000.0;
    // When false, decide gets no strike book at all.
    bool with_book = true;

    Bench() {
        // Only names in KNOWN get default records. Any other family has no record, which the
        // unknown-family tests rely on.
        for (const auto& name : KNOWN) cfgs[name] = new_signal(name);
        auto add = [this](const std::string& name, ordered_json payout) {
            rows[name] = row(name, std::move(payout));
        };
        add("EURJPY|FD|15S|HIGHLOW|HIGH", "2.0");
        add("USDJPY|FD|15S|HIGHLOW|HIGH", 2.05);  // as a JSON number
        add("AUDJPY|FD|1M|HIGHLOW|HIGH", "1.9");
        add("USDJPY|FD|30S|SPREAD|HIGH", "2.3");
        add(TOUCH_HIGH, "2.0");
        add(TOUCH_LOW, "2.0");
        add("XAUUSD|FD|30S|TOUCH|HIGH", "2.0");
        // This payout is not a number. It shows that such a payout is not held against the payout
        // floor.
        add("AUDJPY|FD|15S|HIGHLOW|HIGH", "n/a");
        // Setting the book's clock to T0 makes strike ages agree with the instant decide is given.
        book.now = T0;
        book.current_rate = 158.3;
    }

    void set(const std::string& family, const std::string& key, Value v) {
        cfgs[family][key] = std::move(v);
    }
    // A strike for the contract, stored `ago` seconds before T0.
    void strike(const std::string& contract, double value, double ago = 0) {
        book.strikes[contract] = {value, T0 - ago};
    }

    // `age`: seconds since the signal; absent: no signal time.
    Decision run(std::string_view text, std::optional<double> age = 0.0) {
        // age is subtracted from T0, so a negative age puts the signal time in the future.
        const std::optional<double> sig = age ? std::optional<double>(T0 - *age) : std::nullopt;
        // Local time and epoch are both T0, so the hour, day and news gates read the same instant
        // as the age checks.
        return decide({.text = text, .sig_utc = sig},
                      {.rows = rows, .balance = balance, .strikes = with_book ? &book : nullptr},
                      cfgs, rt, {.local = T0, .epoch = T0});
    }
};

using belnox::testing::txt;

struct Expect {
    bool go;
    bool paper;
    long long amount;
    const char* contract;  // nullptr: absent
    const char* payout;    // payout_text(); "" when absent
    const char* reason;
    const char* note;  // nullptr: not checked
};

constexpr const char* KESTREL = "Kestrel:EURJPY High 15sec";
constexpr const char* EURJPY15 = "EURJPY|FD|15S|HIGHLOW|HIGH";

struct Case {
    const char* what;
    std::string text;
    std::function<void(Bench&)> setup;
    std::optional<double> age;
    Expect want;
};

void check(const Case& c) {
    SCOPED_TRACE(c.what);
    Bench b;
    // Each case starts from a fresh Bench, so one case's setup never leaks into another.
    if (c.setup) c.setup(b);
    const Decision d = b.run(c.text, c.age);
    EXPECT_EQ(d.go, c.want.go);
    EXPECT_EQ(d.paper, c.want.paper);
    EXPECT_EQ(d.amount, c.want.amount);
    EXPECT_EQ(d.contract.value_or("<absent>"), c.want.contract ? c.want.contract : "<absent>");
    EXPECT_EQ(d.payout_text(), c.want.payout);
    EXPECT_EQ(d.reason, c.want.reason);
    if (c.want.note) {
        EXPECT_EQ(d.note, c.want.note);
    }
}

// This is the plain outcome for KESTREL: a live trade of the default fixed stake 1000 on the 15S
// row, at its text payout 2.0, with the fixed-stake note.
const Expect GO_KESTREL{true, false, 1000, EURJPY15, "2.0", "", "固定"};
// A refusal: no trade, no contract and an empty note, leaving only the reason to compare.
Expect skip(const char* reason) { return {false, false, 0, nullptr, "", reason, ""}; }

}  // namespace

// The cases follow the order of the gates. Kestrel's max_age is 3, so a signal 10 s old is too
// old. A time 2.5 s ahead passes as small clock drift, while 99998 s ahead is refused as a wrong
// clock. max_age 0 turns off both the old and the ahead check.
TEST(engine, gates_in_order) {
    // The same text within 2 s is refused: 1 s ago blocks and 2.5 s ago passes. news 09:10 blocks
    // T0 at 09:00 because the blackout spans 15 minutes on either side. Day names in days and
    // skip_days ignore case and blanks.
    const Case cases[] = {
        {"sent now goes", KESTREL, nullptr, 0.0, GO_KESTREL},
        {"no signal time goes", KESTREL, nullptr, std::nullopt, GO_KESTREL},
        {"disabled family", KESTREL, [](Bench& b) { b.set("Kestrel", "enabled", Value{false}); },
         0.0, skip("このシグナルは止めてあります")},
        {"older than Kestrel's max_age 3", KESTREL, nullptr, 10.0,
         skip("古い合図（10.0秒前・上限3.0秒）")},
        {"max_age 0 takes any age", KESTREL,
         [](Bench& b) { b.set("Kestrel", "max_age", Value{0.0}); }, 10000.0, GO_KESTREL},
        {"a signal time within max_age ahead goes (clocks a little apart)", KESTREL, nullptr, -2.5,
         GO_KESTREL},
        {"a signal time beyond max_age ahead is a wrong clock", KESTREL, nullptr, -99998.0,
         skip("合図の時刻が99998.0秒先です（時計がずれています・上限3.0秒）")},
        {"max_age 0 takes any time ahead too", KESTREL,
         [](Bench& b) { b.set("Kestrel", "max_age", Value{0.0}); }, -99998.0, GO_KESTREL},
        {"warm-up after the run started", KESTREL,
         [](Bench& b) {
             b.set("Kestrel", "warmup_sec", Value{30.0});
             // Started 10 s before T0 with a 30 s warm-up, so 20 s of warm-up remain. The next
             // case, started 31 s before, passes.
             b.rt.started = T0 - 10;
         },
         0.0, skip("起動から30秒は見送ります")},
        {"warm-up over", KESTREL,
         [](Bench& b) {
             b.set("Kestrel", "warmup_sec", Value{30.0});
             b.rt.started = T0 - 31;
         },
         0.0, GO_KESTREL},
        {"same text reserved just now", KESTREL, [](Bench& b) { b.rt.last_sig[KESTREL] = T0 - 1; },
         0.0, skip("同じ合図が2.0秒以内に来ました")},
        {"same text reserved before the window", KESTREL,
         [](Bench& b) { b.rt.last_sig[KESTREL] = T0 - 2.5; }, 0.0, GO_KESTREL},
        {"hours outside", KESTREL, [](Bench& b) { b.set("Kestrel", "hours", txt("01:00-02:00")); },
         0.0, skip("取引する時間帯の外です（01:00-02:00）")},
        {"news blackout", KESTREL, [](Bench& b) { b.set("Kestrel", "news", txt("09:10")); }, 0.0,
         skip("指標の前後です（09:10 の −15〜+15分）")},
        {"days without Thursday", KESTREL,
         [](Bench& b) { b.set("Kestrel", "days", txt("Mon, tue")); }, 0.0,
         skip("Thu は取引しない曜日です")},
        {"days with Thursday", KESTREL, [](Bench& b) { b.set("Kestrel", "days", txt("mon,THU")); },
         0.0, GO_KESTREL},
        {"skip_days naming Thursday", KESTREL,
         [](Bench& b) { b.set("Kestrel", "skip_days", txt("Sat, thu")); }, 0.0,
         skip("Thu は取引しない曜日です")},
        {"pairs without the asset", KESTREL,
         [](Bench& b) { b.set("Kestrel", "pairs", txt("USDJPY")); }, 0.0,
         skip("対象の通貨ペアではありません（USDJPY）")},
        {"day count reached", KESTREL,
         [](Bench& b) {
             // day_max_n 2 with the count already at 2 refuses. on_limit stop gives the same
             // refusal, as the next case shows.
             b.set("Kestrel", "day_max_n", Value{2LL});
             b.rt.st("Kestrel", T0).n = 2;
         },
         0.0, skip("1日の回数の上限（2回）に達しました")},
        {"day count reached, stop acts as day", KESTREL,
         [](Bench& b) {
             b.set("Kestrel", "day_max_n", Value{2LL});
             b.set("Kestrel", "on_limit", txt("stop"));
             b.rt.st("Kestrel", T0).n = 2;
         },
         0.0, skip("1日の回数の上限（2回）に達しました")},
        {"day count reached with shrink records only",
         KESTREL,
         [](Bench& b) {
             // With on_limit shrink, reaching the limit turns the trade into paper instead of
             // refusing it. The later gates still apply, as the next case shows.
             b.set("Kestrel", "day_max_n", Value{2LL});
             b.set("Kestrel", "on_limit", txt("shrink"));
             b.rt.st("Kestrel", T0).n = 2;
         },
         0.0,
         {true, true, 1000, EURJPY15, "2.0", "", "固定"}},
        {"shrink still keeps the later gates", KESTREL,
         [](Bench& b) {
             b.set("Kestrel", "day_max_n", Value{2LL});
             b.set("Kestrel", "on_limit", txt("shrink"));
             b.rt.st("Kestrel", T0).n = 2;
             b.rt.open_until["Kestrel"] = {T0 + 60};
         },
         0.0, skip("同時に持てる本数の上限（1本）")},
        {"open slot ends in a minute", KESTREL,
         [](Bench& b) { b.rt.open_until["Kestrel"] = {T0 + 60}; }, 0.0,
         skip("同時に持てる本数の上限（1本）")},
        {"open slots that ran out are dropped", KESTREL,
         [](Bench& b) {
             // Slots ending at T0 − 1 and exactly at T0 are over and are dropped, so a slot ending
             // at T0 does not block.
             b.rt.open_until["Kestrel"] = {T0 - 1, T0};
         },
         0.0, GO_KESTREL},
        {"another family's slot does not count", KESTREL,
         [](Bench& b) { b.rt.open_until["Flint"] = {T0 + 60}; }, 0.0, GO_KESTREL},
        {"cool-down on the asset", KESTREL,
         [](Bench& b) {
             // A 5 min cool-down is 300 s. 10 s since the last trade on this pair blocks and 301 s
             // passes. Cool-downs are kept per family and asset, so a USDJPY mark does not block
             // EURJPY.
             b.set("Kestrel", "cool_min", Value{5.0});
             b.rt.last_pair[{"Kestrel", "EURJPY"}] = T0 - 10;
         },
         0.0, skip("同じペアの冷却中（5分）")},
        {"cool-down over", KESTREL,
         [](Bench& b) {
             b.set("Kestrel", "cool_min", Value{5.0});
             b.rt.last_pair[{"Kestrel", "EURJPY"}] = T0 - 301;
         },
         0.0, GO_KESTREL},
        {"cool-down of another asset", KESTREL,
         [](Bench& b) {
             b.set("Kestrel", "cool_min", Value{5.0});
             b.rt.last_pair[{"Kestrel", "USDJPY"}] = T0 - 10;
         },
         0.0, GO_KESTREL},
        {"payout below the floor", KESTREL,
         [](Bench& b) { b.set("Kestrel", "min_payout", Value{2.5}); }, 0.0,
         skip("払い出しが下限未満（2.00 < 2.50）")},
        {"payout floor 0", KESTREL, [](Bench& b) { b.set("Kestrel", "min_payout", Value{0.0}); },
         0.0, GO_KESTREL},
        {"payout that is no number passes the floor",
         "Kestrel:AUDJPY High 15sec",
         [](Bench& b) { b.set("Kestrel", "min_payout", Value{2.5}); },
         0.0,
         {true, false, 1000, "AUDJPY|FD|15S|HIGHLOW|HIGH", "n/a", "", "固定"}},
        {"no such row", "Kestrel:NZDJPY High 15sec", nullptr, 0.0,
         skip("★条件に合う契約が一覧にありません: NZDJPY 15S HIGHLOW HIGH")},
        {"unreadable text", "ただの文章", nullptr, 0.0,
         skip("読めない合図: ★形が違います（期待: 名前:銘柄 High|Low N(sec|min)）: 'ただの文章'")},
        {"hand-trading alert", "CAIRNタッチ USDJPY 上↑ 目標まで 1.20pips以内なら買う（30秒）",
         nullptr, 0.0,
         skip("読めない合図: ★形が違います（期待: 名前:銘柄 High|Low N(sec|min)）: "
              "'CAIRNタッチ USDJPY 上↑ 目標まで 1.20pips以内なら買う（30秒）'")},
        {"unknown asset", "Kestrel:USDSEK High 15sec", nullptr, 0.0,
         skip("読めない合図: ★対応していない銘柄です: 'USDSEK'（公式の21銘柄に無い）")},
    };
    // In the remaining cases, min_payout 2.5 refuses the row's 2.00 but passes a payout that is
    // not a number. A missing row reports match_contract's reason. Parse failures are prefixed
    // before the parser's own message.
    for (const auto& c : cases) check(c);
}

TEST(engine, mode_and_stake) {
    // This sets late_paper with late_sec 1. A signal 5 s old is traded on paper, while one sent
    // now or with no time trades live. max_age 600 keeps the age gate from refusing first.
    auto late = [](Bench& b) {
        b.set("Kestrel", "mode", txt("late_paper"));
        b.set("Kestrel", "late_sec", Value{1.0});
        b.set("Kestrel", "max_age", Value{600.0});
    };
    const Case cases[] = {
        {"late_paper, 5 seconds late",
         KESTREL,
         late,
         5.0,
         {true, true, 1000, EURJPY15, "2.0", "", "固定"}},
        {"late_paper, sent now", KESTREL, late, 0.0, GO_KESTREL},
        {"late_paper without a signal time", KESTREL, late, std::nullopt, GO_KESTREL},
        {"paper",
         KESTREL,
         [](Bench& b) { b.set("Kestrel", "mode", txt("paper")); },
         0.0,
         {true, true, 1000, EURJPY15, "2.0", "", "固定"}},
        {"paper without a signal time",
         KESTREL,
         [](Bench& b) { b.set("Kestrel", "mode", txt("paper")); },
         std::nullopt,
         {true, true, 1000, EURJPY15, "2.0", "", "固定"}},
        {"pct 2.0 of 100,000",
         KESTREL,
         [](Bench& b) {
             // pct 2.0 of the live balance of 100,000 gives a stake of 2000.
             b.set("Kestrel", "stake_mode", txt("pct"));
             b.set("Kestrel", "stake_pct", Value{2.0});
         },
         0.0,
         {true, false, 2000, EURJPY15, "2.0", "", "残高の2.00%（基準100,000円）"}},
        {"pct of the day's start balance",
         KESTREL,
         [](Bench& b) {
             b.set("Kestrel", "stake_mode", txt("pct"));
             b.set("Kestrel", "stake_pct", Value{2.0});
             // With stake_base day, the base is the day's start balance of 50,000, so 2% gives
             // 1000.
             b.set("Kestrel", "stake_base", txt("day"));
             b.rt.st("Kestrel", T0).start_balance = 50000.0;
         },
         0.0,
         {true, false, 1000, EURJPY15, "2.0", "", "残高の2.00%（基準50,000円）"}},
        {"pct before any balance is known", KESTREL,
         [](Bench& b) {
             b.set("Kestrel", "stake_mode", txt("pct"));
             b.set("Kestrel", "stake_pct", Value{2.0});
             // With no known balance a percentage stake cannot be computed, so the signal is
             // refused rather than given a guessed stake.
             b.balance.reset();
         },
         0.0, skip("★残高がまだ分からないので、残高の2.00%で賭け金を決められません")},
        {"martingale after 2 losses",
         KESTREL,
         [](Bench& b) {
             b.set("Kestrel", "mart_on", Value{true});
             // After 2 losses the martingale doubles twice: 1000 × 2 × 2 = 4000.
             b.rt.st("Kestrel", T0).streak_loss = 2;
         },
         0.0,
         {true, false, 4000, EURJPY15, "2.0", "", "固定 / マーチン2段（×2.00）"}},
    };
    for (const auto& c : cases) check(c);
}

TEST(engine, families_products_and_durations) {
    // With no product setting, SummitSP trades SPREAD. A product setting overrides this:
    // FIXEDPAYOUTHL reads as SPREAD and an unknown one is refused with the parser's message. A
    // valid duration setting such as ' 1m ' is trimmed, read in any case and replaces the alert's
    // 15sec. auto, or a code outside the list such as 2M, keeps the alert's duration.
    const Case cases[] = {
        {"Flint on AUDJPY 1min",
         "Flint:AUDJPY High 1min",
         nullptr,
         0.0,
         {true, false, 1000, "AUDJPY|FD|1M|HIGHLOW|HIGH", "1.9", "", "固定"}},
        {"a numeric payout passes as a number",
         "Flint:USDJPY High 15sec",
         nullptr,
         0.0,
         {true, false, 1000, "USDJPY|FD|15S|HIGHLOW|HIGH", "2.05", "", "固定"}},
        {"SummitSP chooses the SPREAD contract",
         "SummitSP:USDJPY High 30sec",
         nullptr,
         0.0,
         {true, false, 1000, "USDJPY|FD|30S|SPREAD|HIGH", "2.3", "", "固定"}},
        {"FIXEDPAYOUTHL is SPREAD",
         "SummitSP:USDJPY High 30sec",
         [](Bench& b) { b.set("SummitSP", "product", txt("FIXEDPAYOUTHL")); },
         0.0,
         {true, false, 1000, "USDJPY|FD|30S|SPREAD|HIGH", "2.3", "", "固定"}},
        {"unknown product setting", "Flint:AUDJPY High 1min",
         [](Bench& b) { b.set("Flint", "product", txt("BINARY")); }, 0.0,
         skip("読めない合図: ★対応していない商品種別です: 'BINARY'（使えるのは HIGHLOW SPREAD "
              "TOUCH）")},
        {"duration setting replaces the alert's",
         "Flint:AUDJPY High 15sec",
         [](Bench& b) { b.set("Flint", "duration", txt(" 1m ")); },
         0.0,
         {true, false, 1000, "AUDJPY|FD|1M|HIGHLOW|HIGH", "1.9", "", "固定"}},
        {"duration auto follows the alert",
         "Flint:AUDJPY High 1min",
         [](Bench& b) { b.set("Flint", "duration", txt("auto")); },
         0.0,
         {true, false, 1000, "AUDJPY|FD|1M|HIGHLOW|HIGH", "1.9", "", "固定"}},
        {"duration that is no code follows the alert",
         "Flint:AUDJPY High 1min",
         [](Bench& b) { b.set("Flint", "duration", txt("2M")); },
         0.0,
         {true, false, 1000, "AUDJPY|FD|1M|HIGHLOW|HIGH", "1.9", "", "固定"}},
        {"unknown family with defaults",
         "MyIndi:EURJPY High 15sec",
         nullptr,
         0.0,
         {true, false, 1000, EURJPY15, "2.0", "", "固定"}},
    };
    for (const auto& c : cases) check(c);
}

TEST(engine, unknown_family_is_decided_with_the_defaults_and_the_settings_stay_as_given) {
    Bench b;
    const auto before = b.cfgs;
    EXPECT_TRUE(b.run("MyIndi:EURJPY High 15sec").go);
    // The defaults' age limit (5 s) holds for it.
    const Decision old = b.run("MyIndi:EURJPY High 15sec", 6.0);
    EXPECT_FALSE(old.go);
    EXPECT_EQ(b.cfgs, before);  // the caller's settings are read, never changed
    // A family that runs on the defaults still has its alert parsed, so an unknown symbol is
    // refused.
    EXPECT_FALSE(b.run("Nobody:USDSEK High 15sec").go);
}

TEST(engine, missing_builtin_family_trades_its_own_product_from_the_first_signal) {
    Bench b;
    // With SummitT's record removed, the text still trades TOUCH as its own product. The touch
    // rule then refuses for lack of a strike book instead of falling back to HIGHLOW.
    b.cfgs.erase("SummitT");
    b.with_book = false;
    const Decision d = b.run("SummitT:USDJPY High 30sec sig=0.28");
    EXPECT_FALSE(d.go);
    EXPECT_EQ(d.reason, "タッチは目標距離を読めないと建てられません（条件の配信が要ります）");
}

TEST(engine, decides_without_reserving) {
    // The reservation is the bridge's: a go leaves slots, marks and counts as they were.
    Bench b;
    ASSERT_TRUE(b.run(KESTREL).go);
    ASSERT_TRUE(b.run(KESTREL).go);
    // opens lists the slots still running at T0. The two goes added none.
    EXPECT_TRUE(b.rt.opens("Kestrel", T0).empty());
    EXPECT_TRUE(b.rt.last_sig.empty());
    EXPECT_TRUE(b.rt.last_pair.empty());
    EXPECT_EQ(b.rt.st("Kestrel").n, 0);
    EXPECT_EQ(b.rt.st("Kestrel").start_balance, 100000.0);  // rolled with the balance
}

TEST(engine, losing_streak_lock_is_set_by_the_decision) {
    Bench b;
    // streak_n 3 with 3 losses locks for streak_min 30 minutes, so locked_until becomes T0 + 30 ×
    // 60 = T0 + 1800.
    b.set("Kestrel", "streak_n", Value{3LL});
    b.set("Kestrel", "streak_min", Value{30LL});
    b.rt.st("Kestrel", T0).streak_loss = 3;
    EXPECT_EQ(b.run(KESTREL).reason, "3連敗したので30分止めます");
    ASSERT_TRUE(b.rt.st("Kestrel").locked_until);
    EXPECT_DOUBLE_EQ(*b.rt.st("Kestrel").locked_until, T0 + 1800);
    // Once set, the lock refuses even after streak_n is 0. The message shows the lock's end as
    // local 09:30.
    b.set("Kestrel", "streak_n", Value{0LL});
    EXPECT_EQ(b.run(KESTREL).reason, "連敗でロック中（09:30まで）");
}

TEST(engine, runtime_slots_and_day_states) {
    Runtime rt(T0);
    EXPECT_DOUBLE_EQ(rt.started, T0);
    // opens drops slots that end at or before the given time and writes the pruned list back. T0 +
    // 15 survives at T0 but not at T0 + 15.
    rt.open_until["A"] = {T0 + 15, T0 - 1, T0 + 300};
    EXPECT_EQ(rt.opens("A", T0), (std::vector<double>{T0 + 15, T0 + 300}));
    EXPECT_EQ(rt.opens("A", T0 + 15), (std::vector<double>{T0 + 300}));
    EXPECT_EQ(rt.open_until["A"], (std::vector<double>{T0 + 300}));  // pruned in place
    EXPECT_TRUE(rt.opens("B", T0).empty());

    DayState& a = rt.st("A", T0);
    a.n = 4;
    EXPECT_EQ(&rt.st("A"), &a);
    EXPECT_EQ(rt.st("A").n, 4);
    EXPECT_EQ(rt.st("B", T0).day, "2026-11-05");
}

TEST(engine, touch_distance_rule) {
    auto sig = [](const char* tag) { return std::string("SummitT:USDJPY High 30sec ") + tag; };
    const std::string s28 = sig("sig=0.28");
    // d is the distance from the current rate to the strike in pips: 158.303 − 158.3 = 0.003 =
    // 0.30 pips. The limit is σ × c, so 0.28 × 1.75 = 0.49: 0.30 goes and 0.70 is refused. 0.80 ×
    // 1.75 = 1.40 allows 0.70, and 0.4 × 1.75 = 0.70 passes at equality. For LOW the distance runs
    // downward: 158.3 − 158.293 = 0.70. Before this rule, a missing or zero σ, no book, an unknown
    // or stale strike, or no rate each refuse.
    const Case cases[] = {
        {"no sigma", "SummitT:USDJPY High 30sec", nullptr, 0.0,
         skip("タッチはσが要ります（合図に sig=0.28 のように付けてください）")},
        {"sigma 0", "SummitT:USDJPY High 30sec sig=0", nullptr, 0.0,
         skip("タッチはσが要ります（合図に sig=0.28 のように付けてください）")},
        {"no strike book", s28.c_str(), [](Bench& b) { b.with_book = false; }, 0.0,
         skip("タッチは目標距離を読めないと建てられません（条件の配信が要ります）")},
        {"strike not yet known", s28.c_str(), nullptr, 0.0,
         skip("タッチ：USDJPY|FD|30S|TOUCH|HIGH の目標距離がまだ分かりません（購読を始めました）")},
        {"strike stored 60 seconds ago is too old", s28.c_str(),
         [](Bench& b) { b.strike(TOUCH_HIGH, 158.303, 60); }, 0.0,
         skip("タッチ：USDJPY|FD|30S|TOUCH|HIGH の目標距離がまだ分かりません（購読を始めました）")},
        {"no current rate", s28.c_str(),
         [](Bench& b) {
             // A fresh strike but no current rate: the distance cannot be measured, so there is no
             // trade.
             b.strike(TOUCH_HIGH, 158.303);
             b.book.current_rate.reset();
         },
         0.0, skip("タッチ：現値が読めません")},
        {"d 0.30 within 0.49",
         s28.c_str(),
         [](Bench& b) { b.strike(TOUCH_HIGH, 158.303); },
         0.0,
         {true, false, 1000, TOUCH_HIGH, "2.0", "", "固定 / d=0.30 pips σ=0.28 c=1.75"}},
        {"d 0.70 beyond 0.49",
         s28.c_str(),
         [](Bench& b) { b.strike(TOUCH_HIGH, 158.307); },
         0.0,
         {false, false, 0, TOUCH_HIGH, "2.0",
          "タッチ：目標が遠い（d=0.70 pips σ=0.28 c=1.75 ／ 上限0.49）", ""}},
        {"sigma 0.80 allows 1.40",
         sig("sig=0.80").c_str(),
         [](Bench& b) { b.strike(TOUCH_HIGH, 158.307); },
         0.0,
         {true, false, 1000, TOUCH_HIGH, "2.0", "", "固定 / d=0.70 pips σ=0.80 c=1.75"}},
        {"d exactly at the limit passes",
         sig("sig=0.4").c_str(),
         [](Bench& b) { b.strike(TOUCH_HIGH, 158.307); },
         0.0,
         {true, false, 1000, TOUCH_HIGH, "2.0", "", "固定 / d=0.70 pips σ=0.40 c=1.75"}},
        {"LOW below the rate counts the distance",
         "SummitT:USDJPY Low 30sec sig=0.28",
         [](Bench& b) { b.strike(TOUCH_LOW, 158.293); },
         0.0,
         {false, false, 0, TOUCH_LOW, "2.0",
          "タッチ：目標が遠い（d=0.70 pips σ=0.28 c=1.75 ／ 上限0.49）", ""}},
        {"record without touch_c",
         s28.c_str(),
         [](Bench& b) {
             // Without touch_c in the record, c reads 1.20, so the limit is 0.28 × 1.20 = 0.336
             // and 0.30 still passes.
             b.cfgs["SummitT"].erase("touch_c");
             b.strike(TOUCH_HIGH, 158.303);
         },
         0.0,
         {true, false, 1000, TOUCH_HIGH, "2.0", "", "固定 / d=0.30 pips σ=0.28 c=1.20"}},
        {"asset without pips passes",
         "SummitT:XAUUSD High 30sec sig=0.28",
         [](Bench& b) {
             // Empty pairs keeps XAUUSD from being filtered out. XAUUSD has no pip size, so d
             // reads 0.00 and the rule passes.
             b.set("SummitT", "pairs", txt(""));
             b.strike("XAUUSD|FD|30S|TOUCH|HIGH", 2650.5);
         },
         0.0,
         {true, false, 1000, "XAUUSD|FD|30S|TOUCH|HIGH", "2.0", "",
          "固定 / d=0.00 pips σ=0.28 c=1.75"}},
    };
    for (const auto& c : cases) check(c);
}

TEST(engine, touch_registers_an_unknown_contract_with_the_book) {
    Bench b;
    ASSERT_FALSE(b.run("SummitT:USDJPY High 30sec sig=0.28").go);
    // An unknown strike makes decide ask the book for that contract, so a later signal can find
    // it.
    EXPECT_EQ(b.book.wanted, std::set<std::string>{TOUCH_HIGH});
}

TEST(engine, touch_figures_read_alike_in_note_and_skip) {
    // One pattern reads d, σ and c from the fill note and from the distance skip.
    Bench b;
    b.strike(TOUCH_HIGH, 158.303);
    const std::string note = b.run("SummitT:USDJPY High 30sec sig=0.28").note;
    b.strike(TOUCH_HIGH, 158.307);
    const std::string reason = b.run("SummitT:USDJPY High 30sec sig=0.28").reason;
    // The same text is searched for in both the note and the reason, so both messages must format
    // d, σ and c identically.
    const std::string fragment = "pips σ=0.28 c=1.75";
    EXPECT_NE(note.find("d=0.30 " + fragment), std::string::npos);
    EXPECT_NE(reason.find("d=0.70 " + fragment), std::string::npos);
}

TEST(engine, payout_passes_as_delivered) {
    Decision d;
    // A default Decision has no payout: empty text and no value.
    EXPECT_EQ(d.payout_text(), "");
    EXPECT_FALSE(d.payout_value());
    d.payout = "2.3";
    EXPECT_EQ(d.payout_text(), "2.3");
    EXPECT_DOUBLE_EQ(*d.payout_value(), 2.3);
    d.payout = 2.0;
    // The number 2.0 prints as 2.0, keeping its decimal.
    EXPECT_EQ(d.payout_text(), "2.0");
    d.payout = "n/a";
    // Text that is not a number gives no value, though the text itself is kept.
    EXPECT_FALSE(d.payout_value());

    Bench b;
    const Decision n = b.run("Flint:USDJPY High 15sec");
    // Flint on USDJPY 15S uses the row stored as the number 2.05, and Kestrel uses the row stored
    // as the text "2.0". Each payout keeps its JSON type.
    ASSERT_TRUE(n.payout);
    EXPECT_TRUE(n.payout->is_number());
    const Decision t = b.run(KESTREL);
    ASSERT_TRUE(t.payout);
    EXPECT_TRUE(t.payout->is_string());
}

TEST(pips, sizes_and_differences) {
    // JPY-quoted pairs have a pip of 0.01 regardless of case, and the non-JPY pairs shown have
    // 0.0001. Metal, crypto, empty or unknown codes such as ABCJPY give nullopt.
    for (const char* a : {"USDJPY", "CADJPY", "usdjpy"}) EXPECT_EQ(pip_size(a), 0.01) << a;
    for (const char* a : {"EURUSD", "EURGBP"}) EXPECT_EQ(pip_size(a), 0.0001) << a;
    for (const char* a : {"XAUUSD", "BTCJPY", "ETHJPY", "XBTUSD", "", "ABCJPY"})
        EXPECT_FALSE(pip_size(a)) << a;
    // to_pips divides by the pip and keeps the sign: 0.006 / 0.01 = 0.6 and −0.005 / 0.01 = −0.5.
    EXPECT_NEAR(*to_pips("EURJPY", 0.006), 0.6, 1e-9);
    EXPECT_NEAR(*to_pips("EURUSD", 0.00002), 0.2, 1e-9);
    EXPECT_NEAR(*to_pips("USDJPY", -0.005), -0.5, 1e-9);
    EXPECT_FALSE(to_pips("XAUUSD", 1.0));
    EXPECT_FALSE(to_pips("USDJPY", std::nullopt));
}

TEST(slip, pips_against_the_position) {
    struct Case {
        const char* selection;
        const char* asset;
        std::optional<double> ref, now;
        std::optional<double> adverse;
        const char* text;
    };
    // adverse is positive when the rate moved against the bet. For HIGH, a rise from 158.3 to
    // 158.303 is 0.30 pips adverse. For LOW the same rise is 0.30 pips favourable, which is −0.3.
    // A zero move is worded as favourable. The direction ignores case. A missing rate, an asset
    // without pips or an unknown direction gives no figure.
    const Case cases[] = {
        {"HIGH", "USDJPY", 158.3, 158.303, 0.3, "不利に0.30 pips"},
        {"HIGH", "USDJPY", 158.3, 158.297, -0.3, "有利に0.30 pips"},
        {"LOW", "USDJPY", 158.3, 158.297, 0.3, "不利に0.30 pips"},
        {"LOW", "USDJPY", 158.3, 158.303, -0.3, "有利に0.30 pips"},
        {"HIGH", "USDJPY", 158.3, 158.3, 0.0, "有利に0.00 pips"},
        {"LOW", "USDJPY", 158.3, 158.3, 0.0, "有利に0.00 pips"},
        {"high", "EURUSD", 1.08, 1.08003, 0.3, "不利に0.30 pips"},
        {"HIGH", "USDJPY", std::nullopt, 158.3, std::nullopt, "比べる条件がありません"},
        {"HIGH", "USDJPY", 158.3, std::nullopt, std::nullopt, "比べる条件がありません"},
        {"HIGH", "XAUUSD", 2650.0, 2650.5, std::nullopt,
         "この銘柄のpipsを決められません（XAUUSD）"},
        {"UP", "USDJPY", 158.3, 158.303, std::nullopt, "方向が分かりません（UP）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.selection) + " " + c.asset);
        const Slip s = slip_pips(c.selection, c.asset, c.ref, c.now);
        ASSERT_EQ(s.adverse.has_value(), c.adverse.has_value());
        if (c.adverse) {
            EXPECT_NEAR(*s.adverse, *c.adverse, 1e-9);
        }
        EXPECT_EQ(s.text, c.text);
    }
}

TEST(slip, gate) {
    using Set = std::vector<std::pair<const char*, Value>>;
    struct Case {
        const char* what;
        Set set;
        std::optional<double> ref, now;  // HIGH on USDJPY
        bool ok;
        const char* text;
    };
    const Set on{{"slip_on", Value{true}}};
    // Appends the extra settings after slip_on, so every case built with it keeps the gate on.
    auto with = [&on](const Set& more) {
        Set s = on;
        s.insert(s.end(), more.begin(), more.end());
        return s;
    };
    // With slip_on, adverse slip up to 0.30 pips passes and 0.40 refuses. Favourable slip passes
    // unless slip_favor_max caps it: 5.00 > 1.00 refuses and 1.00 passes. With slip_favor off,
    // favourable slip also faces the 0.30 tolerance. A missing reference refuses unless
    // slip_need_ref is false. With the gate off, these cases pass with empty text.
    const Case cases[] = {
        {"gate off", {}, 158.3, 158.4, true, ""},
        {"gate off, nothing to compare", {}, std::nullopt, std::nullopt, true, ""},
        {"adverse at the tolerance", on, 158.3, 158.303, true, "不利に0.30 pips"},
        {"adverse beyond", on, 158.3, 158.304, false, "条件が不利に0.40 pips（許容0.30 pips）"},
        {"favourable 5 pips", on, 158.3, 158.25, true, "有利に5.00 pips"},
        {"favourable beyond slip_favor_max", with({{"slip_favor_max", Value{1.0}}}), 158.3, 158.25,
         false, "条件が有利に5.00 pips … 離れすぎです（上限1.00 pips）"},
        {"favourable within slip_favor_max", with({{"slip_favor_max", Value{1.0}}}), 158.3, 158.29,
         true, "有利に1.00 pips"},
        {"slip_favor off refuses favourable 0.5", with({{"slip_favor", Value{false}}}), 158.3,
         158.295, false, "条件が有利に0.50 pips（ズレを許さない設定・許容0.30 pips）"},
        {"slip_favor off keeps favourable 0.3", with({{"slip_favor", Value{false}}}), 158.3,
         158.297, true, "有利に0.30 pips"},
        {"no reference refuses", on, std::nullopt, 158.3, false,
         "スリッページを測れません（比べる条件がありません）"},
        {"no reference passes when not needed", with({{"slip_need_ref", Value{false}}}),
         std::nullopt, 158.3, true, "スリッページを測れませんが通します（比べる条件がありません）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Record cfg = new_signal("T");
        for (const auto& [key, v] : c.set) cfg[key] = v;
        // The reference and current rates are compared for a HIGH bet on USDJPY in every case.
        const auto [ok, text] = slip_ok(cfg, "HIGH", "USDJPY", c.ref, c.now);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(text, c.text);
    }
}
