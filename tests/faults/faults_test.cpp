// Faults injected into a running bridge, one at a time, and what must hold afterwards:
// every signal accounted for, nothing bought twice, every fill with its result
// (faults/accounts.hpp), plus what each fault itself must leave behind.
#include "e2e/bridge_run.hpp"
#include "faults/accounts.hpp"

#include "common/text.hpp"
#include "support/held_file.hpp"
#include "support/sanitized.hpp"
#include "support/sim_client.hpp"

#include <sys/stat.h>

namespace belnox::bridge {

class Faults : public BridgeRun {
protected:
    std::vector<std::string> texts;
    fs::path records = home / "records2.csv";

    fs::path send(const std::string& text, std::optional<double> at = {}) {
        texts.push_back(text);
        return signal(text, at);
    }
    // Every signal has its outcome and every fill its result.
    bool all_in() {
        if (testing::signals_waiting(spool)) return false;
        const auto t = testing::tally(records);
        for (const auto& text : texts)
            if (!t.by_text.count(text)) return false;
        for (const auto& [trade, n] : t.filled)
            if (!t.results.count(trade)) return false;
        return true;
    }
    void expect_accounted() {
        EXPECT_TRUE(wait_until([&] { return all_in(); }));
        auto broken = testing::unaccounted(records, spool, texts, sim.requests());
        EXPECT_TRUE(broken.empty()) << join(broken, "\n");
    }
    int results_of(const std::string& text, const std::string& result) {
        const auto t = testing::tally(records);
        auto it = t.by_text.find(text);
        if (it == t.by_text.end()) return 0;
        auto r = it->second.find(result);
        return r == it->second.end() ? 0 : r->second;
    }
    // The journal's place taken by a device (/dev/full: nothing can be written; /dev/null:
    // nothing can be flushed to the disk) until put back.
    struct JournalAside {
        fs::path journal, aside;
        JournalAside(fs::path j, fs::path a, const char* device)
            : journal(std::move(j)), aside(std::move(a)) {
            fs::rename(journal, aside);
            fs::create_symlink(device, journal);
        }
        JournalAside(const JournalAside&) = delete;
        JournalAside& operator=(const JournalAside&) = delete;
        ~JournalAside() { put_back(); }
        void put_back() {
            if (aside.empty()) return;
            fs::remove(journal);
            fs::rename(aside, journal);
            aside.clear();
        }
    };
    JournalAside journal_onto(const char* device) {
        return {journal_path_for(records), home / "journal.aside", device};
    }
    std::size_t journal_lines(const std::string& op) {
        const std::string bytes = read_file(journal_path_for(records)).value_or("");
        const std::string mark = "{\"op\":\"" + op + "\"";
        std::size_t n = 0;
        for (auto at = bytes.find(mark); at != std::string::npos; at = bytes.find(mark, at + 1))
            ++n;
        return n;
    }
    // A second copy of BELNOX in a program folder of its own, on the same spool folder and
    // account.
    struct Copy {
        fs::path records;
        Bridge bridge;
        std::thread gateway, watcher;
        Copy(const fs::path& folder, const decision::Signals& cfgs, const fs::path& spool,
             const std::string& key, bool own_only)
            : records(folder / "records2.csv"), bridge("practice", cfgs, spool, 0.05, own_only) {
            fs::create_directories(folder);
            bridge.records_file = records.string();
            bridge.reconnect_sec = 0.2;
            bridge.set_api(std::make_shared<broker::ToApi>("practice", key));
            gateway = std::thread([this] { bridge.run_feed(); });
            watcher = std::thread([this] { bridge.watch(); });
        }
        Copy(const Copy&) = delete;
        Copy& operator=(const Copy&) = delete;
        ~Copy() { stop(); }
        bool ready() { return bridge.feed().ready() && bridge.feed().trades_ready(); }
        void stop() {
            bridge.stop({StopReason::Kind::user, {}});
            if (watcher.joinable()) watcher.join();
            if (gateway.joinable()) gateway.join();
            bridge.wait_orders();
        }
    };
    // The invariants over both program folders' record files.
    void expect_accounted_over(const std::vector<fs::path>& files) {
        const fs::path both = home / "both.csv";
        auto all_in_both = [&] {
            if (testing::signals_waiting(spool) || !testing::merge_records(files, both))
                return false;
            const auto t = testing::tally(both);
            for (const auto& text : texts)
                if (!t.by_text.count(text)) return false;
            for (const auto& [trade, n] : t.filled)
                if (!t.results.count(trade)) return false;
            return true;
        };
        EXPECT_TRUE(wait_until(all_in_both));
        auto broken = testing::unaccounted(both, spool, texts, sim.requests());
        EXPECT_TRUE(broken.empty()) << join(broken, "\n");
    }
    std::size_t said(const std::string& part) {
        std::lock_guard g(log_mu);
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }
};

// The broker's answers to a buy, each on top of an order that went through or did not.
TEST_F(Faults, each_broken_or_refused_buy_reply_leaves_one_outcome_and_no_second_order) {
    struct Case {
        const char* what;
        nlohmann::json faults;
        const char* outcome;  // the row the signal ends with
        int buys;             // buy requests it takes
    } cases[] = {
        {"a reply lost on the network", {{"drop_buy_replies", 1}}, "filled", 1},
        {"a reply after the trade closed", {{"buy_replies", {"late"}}}, "filled", 1},
        {"a proxy's 502 page", {{"buy_replies", {"html_502"}}}, "filled", 1},
        {"a proxy's 504 page", {{"buy_replies", {"html_504"}}}, "filled", 1},
        {"a cut body", {{"buy_replies", {"cut"}}}, "filled", 1},
        {"data: null", {{"buy_replies", {"data_null"}}}, "filled", 1},
        {"data: {}", {{"buy_replies", {"data_empty"}}}, "filled", 1},
        {"retry codes, then success", {{"buy_errors", {213, 227}}}, "filled", 3},
        {"a code that is not retried", {{"buy_errors", {201}}}, "error", 1},
        {"retry codes beyond the attempts", {{"buy_errors", {213, 213, 213}}}, "error", 3},
        // Sent within the age limit, answered beyond it: still one order, recorded.
        {"a reply beyond the age limit",
         {{"call_latency_ms", {{"buy", static_cast<int>(1500 * testing::SANITIZED_SLOWER)}}}},
         "filled",
         1},
    };
    family("Kestrel")["max_open"] = 20LL;
    cfgs["Kestrel"]["max_age"] = 1.0 * testing::SANITIZED_SLOWER;
    start();
    int n = 0, buys_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.control("/faults", {{"reset", true}});
        sim.control("/faults", c.faults);
        const std::string text = "Kestrel:EURJPY High 15sec n=" + std::to_string(++n);
        send(text);
        // A lost reply's row comes first; its fill follows from the trades stream.
        ASSERT_TRUE(wait_until([&] { return results_of(text, c.outcome) > 0 && all_in(); }));
        EXPECT_EQ(results_of(text, c.outcome), 1);
        EXPECT_EQ(results_of(text, "filled"), c.outcome == std::string("filled") ? 1 : 0);
        EXPECT_EQ(buys() - buys_before, c.buys);
        buys_before = buys();
    }
    expect_accounted();
}

TEST_F(Faults, a_gateway_cut_or_closed_during_open_trades_settles_each_once) {
    family("Kestrel")["max_open"] = 5LL;
    sim.control("/outcomes", {{"outcomes", {"win", "loss"}}});
    start();
    // Five-minute trades last ten seconds here: the link goes while they are open.
    send("Kestrel:EURJPY High 5min n=1");
    send("Kestrel:USDJPY Low 5min n=2");
    ASSERT_TRUE(wait_until([&] { return rows_with("filled").size() == 2; }));
    sim.control("/drop");
    ASSERT_TRUE(wait_until([&] { return said("[配信] 接続しました") >= 2; }));
    ASSERT_TRUE(wait_until([&] { return bridge->feed().trades_ready(); }));
    sim.control("/closing");
    ASSERT_TRUE(wait_until([&] { return said("[配信] 切断されました。再接続します") >= 1; }));
    expect_accounted();
    EXPECT_EQ(rows_with("settled").size(), 2u);
    EXPECT_GT(bridge->ledger().day("Kestrel").win, 0);
    EXPECT_EQ(bridge->ledger().day("Kestrel").loss, 1000);
}

TEST_F(Faults, a_stopping_code_ends_the_run_and_later_signals_wait) {
    family("Kestrel");
    start();
    sim.control("/faults", {{"buy_errors", {13}}});
    send("Kestrel:EURJPY High 15sec n=1");
    ASSERT_TRUE(wait_until([&] { return bridge->stopping(); }));
    expect_accounted();
    EXPECT_EQ(results_of(texts[0], "fatal"), 1);
    stop();
    const fs::path later = signal("Kestrel:EURJPY High 15sec n=2");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(buys(), 1);
    EXPECT_TRUE(fs::exists(later));
    EXPECT_EQ(bridge->stop_reason().kind, StopReason::Kind::broker_code);
}

TEST_F(Faults, a_rejected_key_ends_the_run_before_any_order) {
    family("Kestrel");
    start();
    sim.control("/faults", {{"reject_keys", {sim.info().practice_key}}});
    ASSERT_TRUE(wait_until([&] { return bridge->stopping(); }));
    const fs::path waiting = signal("Kestrel:EURJPY High 15sec n=1");
    stop();
    EXPECT_EQ(bridge->stop_reason().kind, StopReason::Kind::rejected_key);
    EXPECT_EQ(buys(), 0);
    EXPECT_TRUE(fs::exists(waiting));
}

TEST_F(Faults, with_every_gateway_connection_of_the_key_taken_signals_wait_until_one_is_free) {
    family("Kestrel");
    std::vector<std::unique_ptr<testing::GatewayClient>> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(std::make_unique<testing::GatewayClient>());
        ASSERT_EQ(others.back()->connect(sim.info().practice_gateway, sim.info().practice_key,
                                         sim.info().ca_file),
                  "");
        ASSERT_TRUE(others.back()->read());  // ready
    }
    bridge = std::make_unique<Bridge>("practice", cfgs, spool);
    bridge->reconnect_sec = 0.2;
    bridge->set_api(std::make_shared<broker::ToApi>("practice", sim.info().practice_key));
    gateway_thread = std::thread([this] { bridge->run_feed(); });
    watch_thread = std::thread([this] { bridge->watch(); });
    const fs::path waiting = send("Kestrel:EURJPY High 15sec n=1");
    // The fifth connection is refused, again and again: nothing is ordered meanwhile.
    ASSERT_TRUE(wait_until([&] { return said("配信が切断されました") >= 2; }));
    EXPECT_EQ(buys(), 0);
    EXPECT_TRUE(fs::exists(waiting));
    others.back()->close();
    expect_accounted();
    EXPECT_EQ(results_of(texts[0], "filled"), 1);
    EXPECT_FALSE(bridge->stopping());
}

TEST_F(Faults, a_notice_channel_that_never_answers_holds_up_no_order) {
    testing::SilentSink hang;
    ASSERT_TRUE(hang.started());
    ASSERT_TRUE(write_json_atomic(home / "belnox_endpoints.json",
                                  nlohmann::ordered_json{{"discord_base", hang.base()}}));
    auto& f = family("Kestrel");
    f["max_open"] = 5LL;
    f["notify"] = true;
    f["notify_toast"] = false;
    f["notify_discord"] = std::string("https://discord.com/api/webhooks/123456/token");
    f["notify_events"] = std::string("エントリー,判定,エラー,停止");
    start();
    for (int i = 1; i <= 3; ++i) send("Kestrel:EURJPY High 15sec n=" + std::to_string(i));
    expect_accounted();
    EXPECT_EQ(rows_with("filled").size(), 3u);
    EXPECT_EQ(rows_with("settled").size(), 3u);
}

TEST_F(Faults, odd_entries_named_like_signals_are_said_once_never_opened_and_trading_goes_on) {
    family("Kestrel");
    fs::create_directories(spool);
    ASSERT_EQ(::mkfifo((spool / "sig_fifo.txt").c_str(), 0600), 0);
    fs::create_directories(spool / "sig_folder.txt");
    const fs::path secret = home / "secret.txt";
    std::ofstream(secret) << "1\nKestrel:EURJPY High 15sec SECRET\n";
    fs::create_symlink(secret, spool / "sig_link.txt");
    fs::create_symlink(home / "nowhere", spool / "sig_dangling.txt");
    start();
    send("Kestrel:EURJPY High 15sec n=1");
    expect_accounted();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // several passes
    EXPECT_EQ(said("合図ファイルではないため扱いません"), 4u);
    EXPECT_EQ(said("SECRET"), 0u);
    EXPECT_EQ(read_file(records).value_or("").find("SECRET"), std::string::npos);
    EXPECT_EQ(buys(), 1);
    stop();  // returns: the watcher was never held by the FIFO
}

TEST_F(Faults, a_signal_from_a_clock_far_ahead_is_skipped_with_the_reason) {
    family("Kestrel");
    start();
    const std::string text = "Kestrel:EURJPY High 15sec n=1";
    send(text, now_epoch() + 99998);
    expect_accounted();
    EXPECT_EQ(buys(), 0);
    auto skips = rows_with("skip");
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_NE(skips[0].note.find("時計がずれています"), std::string::npos) << skips[0].note;
}

TEST_F(Faults, an_alert_written_as_a_formula_reaches_the_record_file_as_text) {
    family("Kestrel");
    start();
    send("=HYPERLINK(\"evil.example\";\"x\")+1:EURJPY High 15sec");
    expect_accounted();
    const std::string bytes = read_file(records).value_or("");
    EXPECT_EQ(bytes.find(",=HYPERLINK"), std::string::npos);
    EXPECT_EQ(bytes.find(",\"=HYPERLINK"), std::string::npos);
    const auto all = rows();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].family, "=HYPERLINK(\"evil.example\";\"x\")+1");
}

TEST_F(Faults, an_order_journal_that_cannot_be_written_sends_nothing_until_it_can) {
    family("Kestrel");
    start();
    auto journal = journal_onto("/dev/full");
    send("Kestrel:EURJPY High 15sec n=1");
    ASSERT_TRUE(wait_until([&] { return said("注文の控えに書けないため") >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(buys(), 0);
    // It waits (claimed for this run, out of another copy's reach).
    EXPECT_TRUE(testing::signals_waiting(spool));
    EXPECT_TRUE(bridge->view().record_error.has_value());
    journal.put_back();
    expect_accounted();
    EXPECT_EQ(buys(), 1);
}

TEST_F(Faults, an_order_whose_journal_line_cannot_reach_the_disk_is_not_sent) {
    family("Kestrel");
    start();
    auto journal = journal_onto("/dev/null");
    send("Kestrel:EURJPY High 15sec n=1");
    ASSERT_TRUE(wait_until([&] { return results_of(texts[0], "error") == 1; }));
    EXPECT_EQ(said("注文の控えをディスクに書き切れないため発注しませんでした"), 1u);
    EXPECT_EQ(buys(), 0);
    EXPECT_TRUE(bridge->view().record_error.has_value());
    // Later signals wait until a flush works again.
    const fs::path waiting = send("Kestrel:EURJPY High 15sec n=2");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(fs::exists(waiting));
    EXPECT_EQ(buys(), 0);
    journal.put_back();
    expect_accounted();
    EXPECT_EQ(buys(), 1);
    EXPECT_EQ(results_of(texts[1], "filled"), 1);
}

// Two copies of BELNOX (an old and a new version unpacked side by side) watch one MT4
// folder with the same family: each signal is ordered by exactly one of them.
TEST_F(Faults, two_program_folders_on_one_spool_folder_order_each_signal_once) {
    family("Kestrel")["max_open"] = 50LL;
    cfgs["Kestrel"]["parallel_orders"] = 4LL;
    start();
    Copy other(home / "other", cfgs, spool, sim.info().practice_key, false);
    ASSERT_TRUE(wait_until([&] { return other.ready(); }));
    for (int i = 1; i <= 16; ++i) {
        send("Kestrel:EURJPY High 15sec n=" + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    expect_accounted_over({records, other.records});
    EXPECT_EQ(buys(), 16);
    // Every file left the spool folder, none stayed claimed.
    EXPECT_FALSE(testing::signals_waiting(spool));
}

// Copies trading different families from one folder (each leaving the other's alone) work
// as before: a file of a family a copy does not trade is never claimed by it.
TEST_F(Faults, copies_trading_different_families_on_one_spool_folder_each_trade_their_own) {
    family("Kestrel")["max_open"] = 50LL;
    start(true);
    decision::Signals falcon;
    falcon["Falcon"] = decision::new_signal("Falcon");
    falcon["Falcon"]["notify"] = false;
    falcon["Falcon"]["max_age"] = 30.0;
    falcon["Falcon"]["max_open"] = 50LL;
    Copy other(home / "other", falcon, spool, sim.info().practice_key, true);
    ASSERT_TRUE(wait_until([&] { return other.ready(); }));
    for (int i = 1; i <= 4; ++i) {
        send("Kestrel:EURJPY High 15sec n=" + std::to_string(i));
        send("Falcon:USDJPY Low 15sec n=" + std::to_string(i));
    }
    expect_accounted_over({records, other.records});
    EXPECT_EQ(buys(), 8);
    for (const auto& r : rows()) EXPECT_EQ(r.family, "Kestrel");
    for (const auto& r : local::history::rows(other.records)) EXPECT_EQ(r.family, "Falcon");
}

// A file this program folder claimed and did not finish (a run that ended between the claim
// and the order) is ordered by its next run; a file another program folder claimed is never
// touched.
TEST_F(Faults, a_claimed_file_is_finished_by_the_next_run_and_another_copys_claim_is_left_alone) {
    family("Kestrel")["max_open"] = 50LL;
    start();
    send("Kestrel:EURJPY High 15sec n=1");
    expect_accounted();
    stop();
    // The claim folders: this program folder's (made by the first claim) and another's.
    std::vector<fs::path> owners;
    for (const auto& e : fs::directory_iterator(spool / "claimed")) owners.push_back(e.path());
    ASSERT_EQ(owners.size(), 1u);
    const fs::path mine = owners[0], theirs = spool / "claimed" / "0123456789abcdef";
    fs::create_directories(theirs);
    const fs::path left = signal("Kestrel:EURJPY High 15sec n=2");
    texts.push_back("Kestrel:EURJPY High 15sec n=2");
    fs::rename(left, mine / left.filename());
    const fs::path foreign = signal("Kestrel:EURJPY High 15sec n=3");
    fs::rename(foreign, theirs / foreign.filename());
    start();
    ASSERT_TRUE(wait_until([&] { return results_of(texts[1], "filled") == 1; }));
    EXPECT_FALSE(fs::exists(mine / left.filename()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // several passes
    EXPECT_TRUE(fs::exists(theirs / foreign.filename()));
    EXPECT_EQ(results_of("Kestrel:EURJPY High 15sec n=3", "filled"), 0);
    EXPECT_EQ(buys(), 2);
    fs::remove_all(theirs);
    expect_accounted();
}

// The user opens records2.csv in a spreadsheet while trades fill and settle: trading goes
// on, the journal has every line, and the rows land in order once the file is free.
TEST_F(Faults, a_record_file_held_by_another_program_during_fills_and_settlements_loses_nothing) {
    family("Kestrel")["max_open"] = 20LL;
    sim.control("/outcomes", {{"outcomes", {"win", "loss"}}});
    start();
    send("Kestrel:EURJPY High 15sec n=1");
    ASSERT_TRUE(wait_until([&] { return results_of(texts[0], "filled") == 1; }));
    {
        testing::HeldFile held(records);
        ASSERT_TRUE(held.held());
        std::cout << "record file held: " << held.how() << "\n";
        for (int i = 2; i <= 6; ++i) send("Kestrel:EURJPY High 15sec n=" + std::to_string(i));
        // Every order went, filled and settled into the journal while the file was held.
        ASSERT_TRUE(wait_until([&] { return journal_lines("settle") == 6; }));
        EXPECT_EQ(journal_lines("fill"), 6u);
        EXPECT_EQ(buys(), 6);
        EXPECT_FALSE(testing::signals_waiting(spool));
        EXPECT_TRUE(bridge->view().records_waiting.has_value());
        EXPECT_FALSE(bridge->view().record_error.has_value());
        EXPECT_EQ(said("他のプログラム"), 1u);
    }
    expect_accounted();
    EXPECT_TRUE(wait_until([&] { return !bridge->view().records_waiting.has_value(); }));
    EXPECT_EQ(rows_with("filled").size(), 6u);
    EXPECT_EQ(rows_with("settled").size(), 6u);
}

}  // namespace belnox::bridge
