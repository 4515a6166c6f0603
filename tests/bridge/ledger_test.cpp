// The run's books: counters rebuilt from the record file at the start of a run, and a close
// that comes before its buy reply.
#include "bridge/ledger.hpp"
#include "bridge/records.hpp"
#include "common/time.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <set>

namespace belnox::bridge {
namespace {

using belnox::testing::TempDir;

// Wednesday 2026-10-21 15:00 local; the Monday of that week is the 19th.
const double NOW = from_local(2026, 10, 21, 15, 0, 0);

struct Written {
    double at;
    const char* env;
    const char* alert;
    const char* result;
    const char* note;
};

TEST(ledger, counters_are_rebuilt_from_this_weeks_rows_of_the_same_environment) {
    TempDir dir;
    const auto file = dir / "records2.csv";
    const std::vector<Written> rows = {
        // Monday: a loss counts for the week only.
        {NOW - 2 * 86400, "practice", "Kestrel:EURJPY High 15sec", "filled", "trade=1"},
        {NOW - 2 * 86400 + 20, "practice", "Kestrel:EURJPY", "settled", "trade=1 負 損益-1000円"},
        // Last week's Friday: nothing of it.
        {NOW - 5 * 86400, "practice", "Kestrel:EURJPY", "settled", "trade=0 負 損益-9000円"},
        // Today: two fills, a loss and a win; a paper trade counts as an order.
        {NOW - 3600, "practice", "Kestrel:EURJPY High 15sec", "filled", "trade=2"},
        {NOW - 3580, "practice", "Kestrel:EURJPY", "settled", "trade=2 負 損益-1000円"},
        {NOW - 1800, "practice", "Kestrel:EURJPY High 15sec", "filled", "trade=3"},
        {NOW - 1780, "practice", "Kestrel:EURJPY", "settled", "trade=3 負 損益-1000円"},
        {NOW - 600, "practice", "Marsh:USDJPY Low 1min", "paper", ""},
        // Skips are no orders; the live environment is another set of books.
        {NOW - 500, "practice", "Kestrel:EURJPY High 15sec", "skip", "時間外"},
        {NOW - 400, "live", "Kestrel:EURJPY High 15sec", "filled", "trade=9"},
        {NOW - 390, "live", "Kestrel:EURJPY", "settled", "trade=9 負 損益-5000円"},
        // The losing streak's lock, from the skip that set it.
        {NOW - 300, "practice", "Kestrel:EURJPY High 15sec", "skip", "2連敗したので30分止めます"},
    };
    for (const auto& r : rows)
        ASSERT_TRUE(rec(r.env, RecordRow{r.alert, "EURJPY|FD|15S|HIGHLOW|HIGH", r.result, r.note},
                        file, r.at));

    decision::Signals signals;
    signals["Kestrel"] = decision::new_signal("Kestrel");
    signals["Kestrel"]["streak_min"] = 30LL;
    Ledger ledger;
    auto said = ledger.restore(local::history::rows(file), "practice", signals, NOW);

    const auto k = ledger.day("Kestrel");
    EXPECT_EQ(k.n, 2);
    EXPECT_EQ(k.loss, 2000);
    EXPECT_EQ(k.win, 0);
    EXPECT_EQ(k.streak_loss, 2);
    EXPECT_EQ(k.week_loss, 3000);
    ASSERT_TRUE(k.locked_until.has_value());
    EXPECT_DOUBLE_EQ(*k.locked_until, NOW - 300 + 1800);
    EXPECT_EQ(ledger.day("Marsh").n, 1);
    EXPECT_EQ(ledger.orders_today(NOW), 3);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(
        said[0],
        "Kestrel 本日2回 勝ち0円 負け2,000円 連敗2 今週の負け3,000円（連敗ロック 15:25まで）");

    // The live books know only the live rows.
    Ledger live;
    live.restore(local::history::rows(file), "live", signals, NOW);
    EXPECT_EQ(live.day("Kestrel").loss, 5000);
    EXPECT_EQ(live.day("Kestrel").n, 1);
}

TEST(ledger, rows_of_one_second_count_in_the_order_they_were_written) {
    TempDir dir;
    const auto file = dir / "records2.csv";
    // A win, then a loss, in the same second: one loss in a row, as the run counted it.
    for (const char* note : {"trade=1 勝 損益+900円", "trade=2 負 損益-1000円"})
        ASSERT_TRUE(rec(
            "practice",
            RecordRow{"Kestrel:EURJPY", "EURJPY|FD|15S|HIGHLOW|HIGH", "settled", note, {}, "", ""},
            file, NOW - 60));
    Ledger ledger;
    ledger.restore(local::history::rows(file), "practice", {}, NOW);
    EXPECT_EQ(ledger.day("Kestrel").streak_loss, 1);
    EXPECT_EQ(ledger.day("Kestrel").win, 900);
}

TEST(ledger, a_snapshot_after_the_link_was_down_gives_up_only_trades_that_must_have_closed) {
    Ledger ledger;
    const auto pending = [](double due) {
        return Pending{"Kestrel", 1000, "1.9", due, false, "EURJPY|FD|15S|HIGHLOW|HIGH"};
    };
    ledger.register_trade("open", pending(NOW - 100));     // shown open by the snapshot
    ledger.register_trade("closed", pending(NOW - 100));   // past due, not shown
    ledger.register_trade("running", pending(NOW + 100));  // not due: its frames may follow
    ledger.restore_trade("earlier", pending(NOW + 100));   // an earlier run's, not shown
    ledger.restore_trade("earlier_open", pending(NOW + 100));
    auto gone = ledger.after_snapshot({"open", "earlier_open"}, NOW, NOW + 15);
    std::set<std::string> ids;
    for (const auto& [id, p] : gone) ids.insert(id);
    EXPECT_EQ(ids, (std::set<std::string>{"closed", "earlier"}));
    std::set<std::string> left;
    for (const auto& [id, p] : ledger.live()) left.insert(id);
    EXPECT_EQ(left, (std::set<std::string>{"open", "running", "earlier_open"}));
    // A later snapshot: the earlier run's trade it showed is now an ordinary one, kept
    // until its due time.
    EXPECT_TRUE(ledger.after_snapshot({"open", "running"}, NOW, 1e300).empty());
}

TEST(ledger, a_close_before_the_buy_reply_waits_for_it_and_settles_once) {
    Ledger ledger;
    broker::TradeReading closed;
    closed.id = "77";
    closed.contract = "EURJPY|FD|15S|HIGHLOW|HIGH";
    closed.amount = 1000;
    closed.income = 1900;

    // Nobody is buying that contract: not ours, nothing kept.
    EXPECT_FALSE(ledger.close(closed, NOW).held);
    EXPECT_FALSE(ledger.register_trade("77", Pending{"Kestrel", 1000, "1.9", NOW}));
    ASSERT_TRUE(ledger.close(closed, NOW).settling);

    // A buy of that contract and amount is on the wire: the close waits for the reply.
    Ledger waiting;
    waiting.wire_on({closed.contract, 1000});
    auto c = waiting.close(closed, NOW);
    EXPECT_TRUE(c.held);
    EXPECT_FALSE(c.settling);
    waiting.wire_off({closed.contract, 1000});
    auto early = waiting.register_trade("77", Pending{"Kestrel", 1000, "1.9", NOW});
    ASSERT_TRUE(early);
    EXPECT_EQ(early->income, 1900);
    // The caller settles it with that close; the books then forget the trade.
    auto settling = waiting.close(*early, NOW);
    ASSERT_TRUE(settling.settling);
    EXPECT_EQ(settling.settling->family, "Kestrel");
    EXPECT_TRUE(waiting.idle());
    EXPECT_FALSE(waiting.close(*early, NOW).settling);
}

// A lost reply's position that shows on the stream while another buy of the same contract
// and amount is on the wire cannot be told from that buy's own: it waits, and is claimed
// once the buy is off the wire having registered its own trade.
TEST(ledger, a_lost_replys_position_seen_beside_a_buy_on_the_wire_is_claimed_after_it) {
    const std::string contract = "EURUSD|FD|15S|HIGHLOW|HIGH";
    const std::pair<std::string, long long> key{contract, 1000};
    auto reading = [&](const std::string& id, bool open) {
        broker::TradeReading t;
        t.id = id;
        t.contract = contract;
        t.amount = 1000;
        t.open = open;
        t.start = iso_utc(NOW);
        if (!open) t.income = 1900;
        return t;
    };
    Ledger ledger;
    UnknownFill lost;
    lost.family = "F1";
    lost.text = "F1:EURUSD High 15sec";
    lost.contract = contract;
    lost.amount = 1000;
    lost.sent = NOW - 1;
    lost.until = NOW + 20;
    ledger.add_unknown(lost);

    ledger.wire_on(key);  // another family's buy of the same contract
    EXPECT_FALSE(ledger.claim(reading("own", true)));
    EXPECT_FALSE(ledger.claim(reading("lost", true)));
    // Its close comes before anyone could tell: kept, not dropped.
    EXPECT_TRUE(ledger.close(reading("lost", false), NOW).held);
    EXPECT_TRUE(ledger.claim_parked(NOW).empty());  // still on the wire

    // The buy's reply registers its own trade; then it is off the wire.
    EXPECT_FALSE(ledger.register_trade("own", Pending{"F3", 1000, "1.9", NOW + 20}));
    ledger.wire_off(key);
    auto claimed = ledger.claim_parked(NOW);
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(claimed[0].first.id, "lost");
    EXPECT_EQ(claimed[0].second.text, lost.text);
    EXPECT_EQ(ledger.unknown_count(), 0u);
    // Registered as the lost reply's, its kept close settles it.
    auto early = ledger.register_trade("lost", Pending{"F1", 1000, "1.9", NOW + 20});
    ASSERT_TRUE(early);
    EXPECT_EQ(early->income, 1900);
    EXPECT_TRUE(ledger.claim_parked(NOW).empty());
}

TEST(ledger, a_parked_trade_no_lost_reply_takes_is_let_go_with_the_buy_off_the_wire) {
    const std::pair<std::string, long long> key{"EURUSD|FD|15S|HIGHLOW|HIGH", 1000};
    broker::TradeReading t;
    t.id = "9";
    t.contract = key.first;
    t.amount = 1000;
    t.open = true;
    t.start = iso_utc(NOW);
    Ledger ledger;
    ledger.wire_on(key);
    EXPECT_FALSE(ledger.claim(t));
    ledger.wire_off(key);
    EXPECT_TRUE(ledger.claim_parked(NOW).empty());
    // A lost reply that comes later finds nothing parked (the next frame of the trade may
    // still be claimed the usual way).
    UnknownFill lost;
    lost.contract = key.first;
    lost.amount = 1000;
    lost.sent = NOW;
    lost.until = NOW + 20;
    ledger.add_unknown(lost);
    EXPECT_TRUE(ledger.claim_parked(NOW).empty());
    EXPECT_TRUE(ledger.claim(t));
}

// A settlement between an order's decision and its reservation moves the counters the
// decision read: the reservation checks the family's limits again and refuses with the reason
// the decision would give now (or, for a family that records on at its limits, reserves a
// paper trade).
TEST(ledger, limits_reached_by_a_settlement_after_the_decision_refuse_the_reservation) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, long long>> limits;
        std::vector<double> before, between;  // settled profits before and after the decision
        const char* refused;                  // empty: reserved
        bool paper = false;
    } cases[] = {
        {"day loss",
         {{"day_max_loss", 2000}},
         {-1000},
         {-1000},
         "1日の負けの上限（2,000円）に達しました"},
        {"week loss",
         {{"week_max_loss", 1500}},
         {-1000},
         {-1000},
         "週次の負けの上限（1,500円）に達しました"},
        {"losing streak",
         {{"streak_n", 2}, {"streak_min", 30}},
         {-1000},
         {-1000},
         "2連敗したので30分止めます"},
        {"day's winning target",
         {{"day_max_win", 900}},
         {},
         {900},
         "1日の勝ちの目標（900円）に届いたので終わります"},
        {"a loss that leaves the limit", {{"day_max_loss", 3000}}, {-1000}, {-1000}, ""},
        {"a shrinking family records",
         {{"day_max_loss", 2000}},
         {-1000},
         {-1000},
         "1日の負けの上限（2,000円）に達しました",
         true},
    };
    const std::string contract = "EURJPY|FD|15S|HIGHLOW|HIGH";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        decision::Record cfg = decision::new_signal("Kestrel");
        for (const auto& [key, value] : c.limits) cfg[key] = value;
        if (c.paper) cfg["on_limit"] = std::string(decision::ON_LIMIT_SHRINK);
        // Settlement rolls the day by the real clock: so does this case.
        const double now = now_epoch();
        Ledger ledger(now - 3600);
        for (double p : c.before) ledger.on_settled("Kestrel", p, std::nullopt);
        const bool passed = ledger.with_runtime([&](decision::Runtime& rt) {
            return decision::can_trade(cfg, rt.st("Kestrel", now), std::nullopt, now).first;
        });
        ASSERT_TRUE(passed);  // what the decision saw
        for (double p : c.between) ledger.on_settled("Kestrel", p, std::nullopt);
        auto r = ledger.reserve(cfg, "Kestrel", "Kestrel:EURJPY High 15sec", contract, std::nullopt,
                                now);
        EXPECT_EQ(r.refused, c.refused);
        EXPECT_EQ(r.paper, c.paper);
        const bool takes_slot = std::string(c.refused).empty() || c.paper;
        EXPECT_EQ(r.token.has_value(), takes_slot);
        EXPECT_EQ(ledger.day("Kestrel").n, takes_slot ? 1 : 0);
        EXPECT_EQ(ledger.opens("Kestrel").size(), takes_slot ? 1u : 0u);
    }
    // The losing streak's lock is set as the decision would set it.
    decision::Record cfg = decision::new_signal("Kestrel");
    cfg["streak_n"] = 1LL;
    cfg["streak_min"] = 30LL;
    const double now = now_epoch();
    Ledger ledger(now - 3600);
    ledger.on_settled("Kestrel", -1000, std::nullopt);
    EXPECT_FALSE(
        ledger.reserve(cfg, "Kestrel", "Kestrel:EURJPY High 15sec", contract, std::nullopt, now)
            .token);
    ASSERT_TRUE(ledger.day("Kestrel").locked_until);
    EXPECT_DOUBLE_EQ(*ledger.day("Kestrel").locked_until, now + 1800);
}

// A lost reply of a 15-second EURJPY order of 1000 yen sent at NOW, and a position of that
// contract and amount starting at `start` (the broker's clock).
const std::string EURJPY_15S = "EURJPY|FD|15S|HIGHLOW|HIGH";

UnknownFill lost_reply(double until) {
    UnknownFill u;
    u.text = "Kestrel:EURJPY High 15sec";
    u.contract = EURJPY_15S;
    u.amount = 1000;
    u.sent = NOW;
    u.until = until;
    return u;
}

broker::TradeReading position(double start) {
    broker::TradeReading t;
    t.id = "5";
    t.contract = EURJPY_15S;
    t.amount = 1000;
    t.open = true;
    t.start = iso_utc(start);
    return t;
}

// A buy answered only after the request's time limit may have been carried out as late as
// that: its position is watched for from when the order gave up, not from when it was sent.
TEST(ledger, a_lost_reply_is_watched_for_a_grace_after_the_order_gave_up) {
    struct Case {
        const char* what;
        double gave_up;  // seconds after the request went out
        double seen;     // the position's first frame, seconds after the request
    } cases[] = {
        {"the request's time limit equals the holding time and 5 s", 20, 20.5},
        {"a long time limit", 40, 41},
        {"a reply lost at once", 0.3, 14},
        {"a short time limit: the holding time still counts", 2, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ledger ledger;
        const double until = lost_reply_until(NOW, EURJPY_15S, NOW + c.gave_up, 15);
        EXPECT_GE(until, NOW + c.gave_up + 15);
        ledger.add_unknown(lost_reply(until));
        EXPECT_TRUE(ledger.expire_unknown(NOW + c.seen).empty());
        EXPECT_TRUE(ledger.claim(position(NOW + c.seen)));
    }
    // The watch still ends: a grace after the later of the holding time and the give-up.
    EXPECT_DOUBLE_EQ(lost_reply_until(NOW, EURJPY_15S, NOW + 20, 15), NOW + 35);
    EXPECT_DOUBLE_EQ(lost_reply_until(NOW, EURJPY_15S, NOW + 1, 15), NOW + 30);
}

// A lost reply's position seen while a buy of the same contract and amount is on the wire
// waits for that buy; the watch's end passing meanwhile does not let the lost reply go.
TEST(ledger, a_lost_reply_whose_position_waits_beside_a_buy_outlives_its_watch) {
    const std::pair<std::string, long long> key{EURJPY_15S, 1000};
    Ledger ledger;
    ledger.add_unknown(lost_reply(NOW + 20));
    ledger.wire_on(key);
    EXPECT_FALSE(ledger.claim(position(NOW + 19)));        // parked
    EXPECT_TRUE(ledger.expire_unknown(NOW + 21).empty());  // a tick before the buy is off
    ledger.wire_off(key);
    auto claimed = ledger.claim_parked(NOW + 21);
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(claimed[0].second.text, "Kestrel:EURJPY High 15sec");
    // Without a position waiting, the watch ends as it says.
    ledger.add_unknown(lost_reply(NOW + 20));
    EXPECT_EQ(ledger.expire_unknown(NOW + 21).size(), 1u);
}

// The broker states a position's start by its own clock, the request's time is this PC's:
// they are compared in one clock, whichever of the two is off.
TEST(ledger, a_lost_replys_position_is_told_by_its_start_in_this_pcs_clock) {
    struct Case {
        const char* what;
        double broker_ahead;  // the broker's clock minus this PC's
        double started;       // the position's start by this PC's clock, from the request
        bool restored;        // an earlier run's order, sent at most a minute before its start
        bool claimed;
    } cases[] = {
        {"this PC 10 s fast", -10, 0.4, false, true},
        {"this PC 30 s fast", -30, 0.4, false, true},
        {"this PC 10 s slow", 10, 0.4, false, true},
        {"a position older than the request, PC 10 s fast", -10, -30, false, false},
        {"an earlier run's order, this PC 90 s slow", 90, 0.4, true, true},
        {"after an earlier run's last attempt, PC 90 s slow", 90, 70, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UnknownFill lost = lost_reply(NOW + 35);
        if (c.restored) lost.latest_start = NOW + 60;
        const auto t = position(NOW + c.started + c.broker_ahead);
        Ledger ledger;
        ledger.add_unknown(lost);
        EXPECT_EQ(ledger.claim(t, c.broker_ahead).has_value(), c.claimed);
        // The same, when it waited beside a buy of its contract on the wire.
        if (!c.claimed) continue;
        Ledger parked;
        parked.add_unknown(lost);
        parked.wire_on({EURJPY_15S, 1000});
        EXPECT_FALSE(parked.claim(t, c.broker_ahead));
        parked.wire_off({EURJPY_15S, 1000});
        EXPECT_EQ(parked.claim_parked(NOW + 1, c.broker_ahead).size(), 1u);
    }
}

// A position's close by this PC's clock: a fixed-time contract's own closing time (its name's,
// then the broker's word for the position), in the broker's clock; otherwise the holding time.
TEST(ledger, a_position_closes_at_its_contracts_own_time) {
    const double t = *parse_iso_utc("2026-10-19T12:43:23Z");
    const std::string fe = "EURJPY|FE|15M|HIGHLOW|HIGH|2026_10_19_13_00_00";
    const double at_13 = *parse_iso_utc("2026-10-19T13:00:00Z");
    struct Case {
        const char* what;
        std::string contract, close_time;
        double broker_ahead;
        double closes;
    } cases[] = {
        {"a 15-second contract", EURJPY_15S, "", 0, t + 15},
        {"bought 16.6 minutes before its close", fe, "", 0, at_13},
        {"bought 3 minutes before its close", "EURJPY|FE|15M|HIGHLOW|HIGH|2026_10_19_12_46_23", "",
         0, t + 180},
        {"the daily one", "EURJPY|FE|23H|HIGHLOW|HIGH|2026_10_20_12_00_00", "", 0,
         at_13 + 23 * 3600},
        {"this PC 10 s fast", fe, "", -10, at_13 + 10},
        {"a name without its time", "EURJPY|FE|15M|HIGHLOW|HIGH", "", 0, t + 900},
        {"a time already past", "EURJPY|FE|15M|HIGHLOW|HIGH|2026_10_19_12_30_00", "", 0, t + 900},
        {"a time that does not read", "EURJPY|FE|15M|HIGHLOW|HIGH|2026-10-19 13:00", "", 0,
         t + 900},
        {"the buy reply's close time", fe, "2026-10-19T12:59:59.500Z", 0, at_13 - 0.5},
        {"the reply's time, this PC 10 s fast", fe, "2026-10-19T13:00:00.000Z", -10, at_13 + 10},
        {"a 15-second contract's reply", EURJPY_15S, "2026-10-19T12:43:38.300Z", 0, t + 15.3},
        {"a reply time that does not read", fe, "13:00", 0, at_13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(c.close_time.empty()
                             ? closes_at(c.contract, t, c.broker_ahead)
                             : closes_at(c.contract, c.close_time, t, c.broker_ahead),
                         c.closes);
    }
}

// A family's slot is its position: held until the position's close, given back when the
// trade settles or is given up before that, also for an earlier run's trade.
TEST(ledger, a_trades_slot_comes_back_when_it_settles) {
    const std::string fe = "EURJPY|FE|15M|HIGHLOW|HIGH|2026_10_19_13_00_00";
    const double now = now_epoch();
    auto settle = [](Ledger& ledger, const std::string& id) {
        broker::TradeReading t;
        t.id = id;
        t.contract = "EURJPY|FE|15M|HIGHLOW|HIGH";
        t.amount = 1000;
        t.income = 0;
        return ledger.close(t, now_epoch()).settling.has_value();
    };
    Ledger ledger;
    Token token = ledger.reserve("Kestrel", "Kestrel:EURJPY High 15min", fe, std::nullopt, now);
    // The buy reply says the position closes in three minutes.
    Pending p{"Kestrel", 1000, "1.75", 0, false, fe};
    p.slot = ledger.hold_until(token, now + 180);
    p.due = *p.slot + 5;
    EXPECT_EQ(ledger.opens("Kestrel"), std::vector<double>{now + 180});
    ledger.register_trade("1", p);
    ASSERT_TRUE(settle(ledger, "1"));
    EXPECT_TRUE(ledger.opens("Kestrel").empty());

    // Given up after a snapshot that no longer shows it: closed too.
    Token again = ledger.reserve("Kestrel", "Kestrel:EURJPY Low 15min", fe, std::nullopt, now);
    Pending q = p;
    // Its close has passed by the close time read (perhaps through a broker clock not known
    // yet), and no result came: the position may still be open, so its slot stays taken.
    q.slot = ledger.hold_until(again, now - 1);
    q.due = now - 1;
    ledger.register_trade("2", q);
    EXPECT_EQ(ledger.opens("Kestrel").size(), 1u);
    // An earlier run's trade past its due time holds one too, until the snapshot tells.
    ledger.restore_trade("3", Pending{"Kestrel", 1000, "1.75", now - 30, false, fe});
    EXPECT_EQ(ledger.opens("Kestrel").size(), 2u);
    EXPECT_EQ(ledger.after_snapshot({"3"}, now, 1e300).size(), 1u);
    EXPECT_EQ(ledger.opens("Kestrel").size(), 1u);  // the earlier run's, still open
    ASSERT_TRUE(settle(ledger, "3"));
    EXPECT_TRUE(ledger.opens("Kestrel").empty());
}

// An earlier run sent a buy and ended before its reply; the broker carries it out only after
// the new run's first trades snapshot, which therefore does not show it. The order is still
// watched for as long as a lost reply of this run would be, and its position claimed when it
// shows; one that never left is let go after the grace.
TEST(ledger, an_earlier_runs_order_missing_from_the_first_snapshot_is_still_watched_for) {
    auto restored = [](bool tried) {
        UnknownFill u = lost_reply(1e300);  // until the first snapshot
        u.restored = true;
        u.tried = tried;
        u.latest_start = NOW + 60;  // the last attempt went out at NOW
        return u;
    };
    Ledger ledger;
    ledger.add_unknown(restored(true));
    EXPECT_TRUE(ledger.after_snapshot({}, NOW + 3, NOW + 3 + 15).empty());
    EXPECT_TRUE(ledger.expire_unknown(NOW + 19).empty());
    EXPECT_TRUE(ledger.claim(position(NOW + 20)));
    // Never seen at all: let go once its position can no longer start, and the grace.
    ledger.add_unknown(restored(true));
    (void)ledger.after_snapshot({}, NOW + 3, NOW + 3 + 15);
    EXPECT_TRUE(ledger.expire_unknown(NOW + 75).empty());
    EXPECT_EQ(ledger.expire_unknown(NOW + 76).size(), 1u);

    Ledger queued;
    queued.add_unknown(restored(false));
    (void)queued.after_snapshot({}, NOW + 3, NOW + 3 + 15);
    EXPECT_EQ(queued.expire_unknown(NOW + 19).size(), 1u);
}

// Two lost replies of one contract and amount: a position that starts after the second was
// sent is the second's (the broker carries requests out in the order they came), and the first
// keeps waiting for its own instead of leaving the second's position unexplained.
TEST(ledger, a_position_goes_to_the_lost_reply_sent_last_before_it_started) {
    Ledger ledger;
    UnknownFill older = lost_reply(NOW + 60);
    older.text = "Kestrel:EURJPY High 15sec n=1";
    UnknownFill newer = lost_reply(NOW + 60);
    newer.text = "Kestrel:EURJPY High 15sec n=2";
    newer.sent = NOW + 18;
    ledger.add_unknown(older);
    ledger.add_unknown(newer);
    auto t = position(NOW + 22.5);
    auto claimed = ledger.claim(t);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->text, newer.text);
    t.id = "6";
    t.start = iso_utc(NOW + 4.5);
    // A position older than the newer request is the older order's.
    Ledger both;
    both.add_unknown(older);
    both.add_unknown(newer);
    claimed = both.claim(t);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->text, older.text);
}

// A buy whose reply is lost (the connection dropped after the broker carried it out): its
// position shows on the stream while the buy is still on the wire, and is parked; once the
// buy is off the wire, as a lost reply, the parked position is that order's, also when its
// close came meanwhile.
TEST(ledger, a_position_shown_while_its_buy_was_on_the_wire_goes_to_its_lost_reply) {
    for (const bool closed_meanwhile : {false, true}) {
        SCOPED_TRACE(closed_meanwhile ? "closed while parked" : "open");
        Ledger ledger;
        const auto key = std::make_pair(std::string(EURJPY_15S), 1000LL);
        ledger.wire_on(key);
        auto t = position(NOW + 0.05);
        EXPECT_FALSE(ledger.claim(t, 0.0));
        if (closed_meanwhile) {
            auto c = t;
            c.open = false;
            c.income = 0;
            EXPECT_TRUE(ledger.close(c, NOW + 0.5).held);
        }
        ledger.add_unknown(lost_reply(NOW + 60));
        ledger.wire_off(key);
        const auto claimed = ledger.claim_parked(NOW + 1, 0.0);
        ASSERT_EQ(claimed.size(), 1u);
        EXPECT_EQ(claimed[0].first.id, t.id);
    }
}

}  // namespace
}  // namespace belnox::bridge
