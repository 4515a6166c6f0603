// The bridge end to end: real signal files in a spool folder, the simulator over real TLS
// and WebSocket, the record file as the user would read it.
#include "e2e/bridge_run.hpp"

#include <cmath>

namespace belnox::bridge {

// The whole path for one signal: the simulator is set to a win before start(), and waiting for the
// settled row means the filled row is already written when it is read.
TEST_F(BridgeRun, a_signal_file_becomes_one_order_and_settles) {
    family("Kestrel");
    sim.control("/outcomes", {{"outcomes", {"win"}}});
    start();
    auto file = signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("settled"); }));
    auto filled = rows_with("filled");
    ASSERT_EQ(filled.size(), 1u);
    // The contract is built from the signal text: "EURJPY High 15sec" gives pair EURJPY, duration
    // 15S and direction HIGH.
    EXPECT_EQ(filled[0].contract, "EURJPY|FD|15S|HIGHLOW|HIGH");
    // With only family("Kestrel") configured, the order goes out at 1000.
    EXPECT_EQ(filled[0].amount, 1000);
    EXPECT_FALSE(filled[0].trade_no.empty());
    auto settled = rows_with("settled");
    ASSERT_EQ(settled.size(), 1u);
    // The trade number is what ties the settled row to the filled row.
    EXPECT_EQ(settled[0].trade_no, filled[0].trade_no);
    ASSERT_TRUE(settled[0].profit.has_value());
    EXPECT_GT(*settled[0].profit, 0);
    EXPECT_EQ(buys(), 1);
    // A handled signal file is moved, under its own name, into the done subfolder of the spool.
    EXPECT_TRUE(fs::exists(spool / "done" / file.filename()));
    auto st = bridge->ledger().day("Kestrel");
    EXPECT_EQ(st.n, 1);
    // With one trade settled, the day's win total equals that trade's profit.
    EXPECT_EQ(st.win, *settled[0].profit);
    EXPECT_TRUE(bridge->ledger().live().empty());
}

// Three signals, each stopped by a different check: a disabled family, a pair outside the list,
// and a stamp 100 s old.
TEST_F(BridgeRun, skips_carry_their_reasons) {
    family("Kestrel");
    family("Off")["enabled"] = false;
    start();
    signal("Off:EURJPY High 15sec");
    signal("Kestrel:USDSEK High 15sec");
    // The second argument is the signal's stamp in epoch seconds.
    signal("Kestrel:EURJPY High 15sec", now_epoch() - 100);
    ASSERT_TRUE(wait_until([&] { return rows_with("skip").size() == 3; }));
    std::vector<std::string> notes;
    for (auto& r : rows_with("skip")) notes.push_back(r.note);
    // Skip rows can arrive in any order, so each note is searched for rather than indexed.
    EXPECT_NE(std::find(notes.begin(), notes.end(), "このシグナルは止めてあります"), notes.end());
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "読めない合図: ★対応していない銘柄です: 'USDSEK'（公式の21銘柄に無い）"),
              notes.end());
    // The stale-signal note goes on to give the age, so only its opening is matched.
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                            [](auto& n) { return n.starts_with("古い合図（"); }));
    EXPECT_EQ(buys(), 0);
}

// Five signals at once, four workers and one slot: exactly one may take the slot, and the other
// four must skip on the slot limit.
TEST_F(BridgeRun, five_simultaneous_signals_with_one_slot_give_one_order) {
    family("Summit")["max_open"] = 1LL;
    cfgs["Summit"]["parallel_orders"] = 4LL;
    cfgs["Summit"]["pairs"] = std::string();
    cfgs["Summit"]["no_dup_sec"] = 0.0;
    start();
    for (const char* a : {"USDJPY", "EURJPY", "GBPJPY", "AUDJPY", "NZDJPY"})
        signal(std::string("Summit:") + a + " High 15sec");
    // Waiting for five rows and then for the workers means no buy can still be in progress when
    // buys() is counted.
    ASSERT_TRUE(wait_until([&] { return rows().size() >= 5; }));
    bridge->wait_orders();
    EXPECT_EQ(buys(), 1);
    EXPECT_EQ(rows_with("filled").size(), 1u);
    EXPECT_EQ(rows_with("skip").size(), 4u);
    // The note gives the limit, here 1.
    EXPECT_EQ(rows_with("skip")[0].note, "同時に持てる本数の上限（1本）");
}

// The simulator refuses the first buy with code 213 and accepts the second, so there are two buys
// and one filled row.
TEST_F(BridgeRun, a_retry_code_then_success) {
    family("Kestrel")["retry_n"] = 2LL;
    sim.control("/faults", {{"buy_errors", {213}}});
    start();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    // The filled row's note records one resend and the code of the first attempt.
    EXPECT_NE(rows_with("filled")[0].note.find("再送1回(1回目=code213)"), std::string::npos);
    EXPECT_EQ(buys(), 2);
    EXPECT_TRUE(logged("1回目の注文が拒否されました code=213"));
}

// A signal stamped with the second now begun, written early in it: its age is known to a
// tenth of a second when the bridge takes it up.
double whole_second_now() {
    // Polls every 5 ms until the fractional part is at most 0.05. For example, at 1000.40 it waits
    // until about 1001.02 and returns 1001.0, so a stamp from it starts out nearly zero seconds
    // old.
    while (std::fmod(now_epoch(), 1.0) > 0.05)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::floor(now_epoch());
}

// Two refusals, then the signal's age limit cuts the third attempt: the refusal is still the
// order's error, said in the log and the record with both attempts.
TEST_F(BridgeRun, refusals_cut_off_by_the_age_limit_stay_the_orders_error) {
    auto& k = family("Kestrel");
    k["retry_n"] = 3LL;
    k["retry_wait"] = 2.0;
    k["max_age"] = 3.5;  // attempts at about 0.1 s and 2.1 s, the third past it
    // Only two refusals are queued; the third attempt is never sent, which keeps buys() at 2.
    sim.control("/faults", {{"buy_errors", {213, 213}}});
    start();
    signal("Kestrel:EURJPY High 15sec", whole_second_now());
    // The cut-off leaves a retry_timeout row and a separate error row; wait_orders lets both be
    // written before checking.
    ASSERT_TRUE(wait_until([&] { return has_row("retry_timeout"); }));
    bridge->wait_orders();
    EXPECT_EQ(buys(), 2);
    EXPECT_EQ(rows_with("retry_timeout")[0].note, "3回目で打ち切り");
    auto errors = rows_with("error");
    ASSERT_EQ(errors.size(), 1u);
    // The error note lists both attempts with their codes.
    EXPECT_NE(errors[0].note.find("試した回数2(1回目=code213・2回目=code213)"), std::string::npos)
        << errors[0].note;
    EXPECT_TRUE(logged("発注できませんでした: "));
    // No position is left open for the family.
    EXPECT_TRUE(bridge->ledger().opens("Kestrel").empty());
}

// The order waits for its journal line to reach the disk before it leaves; a wait that takes
// the signal past its age limit sends nothing.
TEST_F(BridgeRun, an_order_whose_wait_for_the_disk_outlasts_the_age_limit_is_not_sent) {
    // The age limit is 1.5 s, while the journal flush below takes 2.5 s.
    family("Kestrel")["max_age"] = 1.5;
    // The hook runs before the bridge starts and installs a flush that sleeps 2.5 s and then
    // reports success.
    before_run = [](Bridge& b, broker::ToApi&) {
        b.journal().flush_with([](const fs::path&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            return true;
        });
    };
    start();
    signal("Kestrel:EURJPY High 15sec", whole_second_now());
    // A filled row also ends the wait, so a sent order fails the checks instead of timing out.
    ASSERT_TRUE(wait_until([&] { return has_row("retry_timeout") || has_row("filled"); }));
    bridge->wait_orders();
    EXPECT_EQ(buys(), 0);
    ASSERT_EQ(rows_with("retry_timeout").size(), 1u);
    EXPECT_EQ(rows_with("retry_timeout")[0].note, "1回目で打ち切り");
    // value_or(0) makes a missing delay fail this check as well.
    EXPECT_GT(rows_with("retry_timeout")[0].delay.value_or(0), 1.5);
    // A cut made before sending leaves no error row, unlike the refusals above.
    EXPECT_FALSE(has_row("error"));
    EXPECT_TRUE(bridge->ledger().opens("Kestrel").empty());
}

// A single refusal with no retries must leave no count, no open position and an empty last_sig.
TEST_F(BridgeRun, a_refused_order_gives_its_slot_back) {
    family("Kestrel")["retry_n"] = 0LL;
    sim.control("/faults", {{"buy_errors", {209}}});
    start();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("error"); }));
    bridge->wait_orders();
    EXPECT_EQ(bridge->ledger().day("Kestrel").n, 0);
    EXPECT_TRUE(bridge->ledger().opens("Kestrel").empty());
    EXPECT_TRUE(
        bridge->ledger().with_runtime([](decision::Runtime& rt) { return rt.last_sig.empty(); }));
    // The note gives one attempt and its code.
    EXPECT_NE(rows_with("error")[0].note.find("試した回数1(1回目=code209)"), std::string::npos);
}

TEST_F(BridgeRun, a_stopping_code_ends_the_run) {
    family("Kestrel");
    sim.control("/faults", {{"buy_errors", {13}}});
    start();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return bridge->stopping(); }));
    // The error row can land after stopping() turns true, so it has its own wait.
    ASSERT_TRUE(wait_until([&] { return has_row("error"); }));
    EXPECT_TRUE(has_row("fatal"));
    EXPECT_TRUE(logged("稼働を停止します（code=13）"));
}

// The bridge is built by hand and only its feed is run, on gateway_thread, against a key the
// simulator rejects.
TEST_F(BridgeRun, a_rejected_key_stops_the_run) {
    family("Kestrel");
    sim.control("/faults", {{"reject_keys", {sim.info().practice_key}}});
    bridge = std::make_unique<Bridge>("practice", cfgs, spool, 0.05, false);
    bridge->set_api(std::make_shared<broker::ToApi>("practice", sim.info().practice_key));
    gateway_thread = std::thread([this] { bridge->run_feed(); });
    ASSERT_TRUE(wait_until([&] { return bridge->stopping(); }));
    EXPECT_TRUE(logged("reason=unauthorized"));
}

// A one-minute trade whose feed connection is dropped after the fill must still settle once the
// feed reconnects.
TEST_F(BridgeRun, a_dropped_connection_reconnects_and_still_settles) {
    family("Flint");
    start();
    signal("Flint:USDJPY High 1min");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    sim.control("/drop");
    ASSERT_TRUE(wait_until([&] { return logged("配信が切断されました"); }));
    // The second argument gives this wait more room than the default.
    ASSERT_TRUE(wait_until([&] { return has_row("settled"); }, 15));
    // The feed is ready again after the reconnect.
    EXPECT_TRUE(bridge->feed().ready());
}

// A paper-mode family writes a paper row and counts it in the day and in open positions, without
// buying.
TEST_F(BridgeRun, record_only_family_counts_without_ordering) {
    family("Marsh")["mode"] = std::string("paper");
    start();
    signal("Marsh:AUDUSD High 5min");
    ASSERT_TRUE(wait_until([&] { return has_row("paper"); }));
    // The row goes to the record file first, then the day's counters take it.
    EXPECT_TRUE(wait_until([&] { return bridge->ledger().day("Marsh").n == 1; }));
    EXPECT_EQ(bridge->ledger().opens("Marsh").size(), 1u);
    EXPECT_EQ(buys(), 0);
}

// A 600 s warm-up means a signal right after start is skipped.
TEST_F(BridgeRun, warm_up_skips_signals_after_the_start) {
    family("Kestrel")["warmup_sec"] = 600.0;
    start();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("skip"); }));
    EXPECT_EQ(rows_with("skip")[0].note, "起動から600秒は見送ります");
}

TEST_F(BridgeRun, own_only_leaves_other_families_in_place) {
    family("Kestrel");
    // start(true) limits the run to its own families: the Stranger file is neither moved nor
    // recorded.
    start(true);
    auto other = signal("Stranger:EURJPY High 15sec");
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    // Gives the watcher time to act on the other file if it were going to.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(logged("対象外のシグナルのため処理しません: Stranger:EURJPY High 15sec"));
}

// A file holding only its stamp line must stay in the spool until the signal line is appended.
TEST_F(BridgeRun, a_half_written_file_waits_for_its_second_line) {
    family("Kestrel");
    start();
    fs::create_directories(spool);
    auto file = spool / "sig_1_slow_0001.txt";
    {
        std::ofstream out(file, std::ios::binary);
        // The stamp is written as whole epoch seconds with a CRLF ending, as a full file would
        // have it.
        out << static_cast<long long>(now_epoch()) << "\r\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(fs::exists(file));
    std::ofstream(file, std::ios::app | std::ios::binary) << "Kestrel:EURJPY High 15sec\r\n";
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
}

TEST_F(BridgeRun, a_record_file_that_cannot_be_written_holds_up_no_order_and_loses_no_row) {
    // Two slots, so the second signal can still be bought while the first trade may be open.
    family("Kestrel")["max_open"] = 2LL;
    sim.control("/outcomes", {{"outcomes", {"loss"}}});
    start();
    signal("Kestrel:EURJPY High 15sec n=1");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    // The record file's disk is full from here on: the trade still settles and counts, the
    // journal has every row, and orders go on.
    const fs::path records = home / "records2.csv", aside = home / "aside.csv";
    fs::rename(records, aside);
    // Writes through a link to /dev/full fail with no space left, so no record row can be written.
    fs::create_symlink("/dev/full", records);
    // The loss still reaches the day's counters while the record file cannot be written.
    ASSERT_TRUE(wait_until([&] { return bridge->ledger().day("Kestrel").loss > 0; }));
    EXPECT_TRUE(logged("★records2.csv に書けません"));
    // The rows are held as waiting, and this is not reported as a record error.
    EXPECT_TRUE(bridge->view().records_waiting.has_value());
    EXPECT_FALSE(bridge->view().record_error.has_value());
    const fs::path traded = signal("Kestrel:EURJPY High 15sec n=2");
    // The second order still goes out, and its file leaves the spool, while records are blocked.
    ASSERT_TRUE(wait_until([&] { return buys() == 2 && !fs::exists(traded); }));
    // Space again: the waiting rows follow in their order, without a further signal.
    fs::remove(records);
    fs::rename(aside, records);
    ASSERT_TRUE(wait_until([&] { return rows_with("filled").size() == 2; }));
    EXPECT_TRUE(logged("records2.csv にまた書けるようになりました"));
    EXPECT_TRUE(wait_until([&] { return !bridge->view().records_waiting.has_value(); }));
    const auto settled = rows_with("settled");
    ASSERT_GE(settled.size(), 1u);
    // The last settled row shows the loss at the 1000 amount.
    EXPECT_NE(settled.back().note.find("損益-1000円"), std::string::npos);
}

}  // namespace belnox::bridge
