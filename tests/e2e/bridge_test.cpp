// The bridge end to end: real signal files in a spool folder, the simulator over real TLS
// and WebSocket, the record file as the user would read it.
#include "bridge/bridge.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "local/history.hpp"
#include "support/sim_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace belnox::bridge {
namespace fs = std::filesystem;
using belnox::testing::ScopedEnv;
using belnox::testing::SimProcess;
using belnox::testing::TempDir;
using local::history::Row;

namespace {

bool wait_until(const std::function<bool()>& done, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class BridgeRun : public ::testing::Test {
protected:
    TempDir home;
    fs::path spool = home / "spool";
    SimProcess sim{{"--speed", "30"}};
    ScopedEnv home_env{"BELNOX_HOME", home.path().string()};
    ScopedEnv seal_env{"BELNOX_SEAL_KEY_FILE", (home / "seal.key").string()};
    ScopedEnv rest{"BELNOX_PRACTICE_REST", sim.info().rest};
    ScopedEnv gateway{"BELNOX_PRACTICE_GATEWAY", sim.info().gateway};
    ScopedEnv ca{"BELNOX_CA_FILE", sim.info().ca_file};
    decision::Signals cfgs;
    std::unique_ptr<Bridge> bridge;
    std::thread gateway_thread, watch_thread;
    std::mutex log_mu;
    std::vector<std::string> lines;
    std::unique_ptr<ScopedLogSink> sink;
    int sequence = 0;

    void SetUp() override {
        ASSERT_TRUE(sim.started());
        sink = std::make_unique<ScopedLogSink>([this](const std::string& l) {
            std::lock_guard g(log_mu);
            lines.push_back(l);
        });
    }

    void TearDown() override { stop(); }

    decision::Record& family(const std::string& name) {
        cfgs[name] = decision::new_signal(name);
        cfgs[name]["notify"] = false;
        cfgs[name]["max_age"] = 30.0;
        return cfgs[name];
    }

    void start(bool own_only = false, std::optional<std::string> key = {}) {
        bridge = std::make_unique<Bridge>("practice", cfgs, spool, 0.05, own_only);
        bridge->reconnect_sec = 0.2;
        bridge->api = std::make_shared<broker::ToApi>("practice", key.value_or(sim.info().practice_key));
        gateway_thread = std::thread([this] { bridge->run_all(); });
        watch_thread = std::thread([this] { bridge->watch(); });
        ASSERT_TRUE(wait_until([&] { return bridge->ready && bridge->trades_ready; }));
    }

    void stop() {
        if (!bridge) return;
        bridge->stop_all = true;
        if (watch_thread.joinable()) watch_thread.join();
        if (gateway_thread.joinable()) gateway_thread.join();
        bridge->wait_orders();
    }

    fs::path signal(const std::string& text, std::optional<double> at = {}) {
        fs::create_directories(spool);
        double t = at.value_or(now_epoch());
        std::string name = "sig_" + std::to_string(static_cast<long long>(t)) + "_test_" + std::to_string(++sequence) + ".txt";
        // Written under another name and renamed in, as careful writers do.
        fs::path part = spool / (name + ".part");
        std::ofstream(part, std::ios::binary) << static_cast<long long>(t) << "\r\n" << text << "\r\nfrom=test||\r\n";
        fs::rename(part, spool / name);
        return spool / name;
    }

    std::vector<Row> rows() { return local::history::rows(home / "records2.csv"); }
    std::vector<Row> rows_with(const std::string& result) {
        std::vector<Row> out;
        for (auto& r : rows())
            if (r.result == result) out.push_back(r);
        return out;
    }
    bool has_row(const std::string& result) { return !rows_with(result).empty(); }
    int buys() {
        int n = 0;
        for (const auto& r : sim.requests())
            if (r.value("path", "") == "/v1/trading/buy") ++n;
        return n;
    }
    bool logged(const std::string& part) {
        std::lock_guard g(log_mu);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(BridgeRun, a_signal_file_becomes_one_order_and_settles) {
    family("Kestrel");
    sim.control("/outcomes", {{"outcomes", {"win"}}});
    start();
    auto file = signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("settled"); }));
    auto filled = rows_with("filled");
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[0].contract, "EURJPY|FD|15S|HIGHLOW|HIGH");
    EXPECT_EQ(filled[0].amount, 1000);
    EXPECT_FALSE(filled[0].trade_no.empty());
    auto settled = rows_with("settled");
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].trade_no, filled[0].trade_no);
    ASSERT_TRUE(settled[0].profit.has_value());
    EXPECT_GT(*settled[0].profit, 0);
    EXPECT_EQ(buys(), 1);
    EXPECT_TRUE(fs::exists(spool / "done" / file.filename()));
    std::lock_guard g(bridge->lock);
    auto& st = bridge->rt.st("Kestrel");
    EXPECT_EQ(st.n, 1);
    EXPECT_EQ(st.win, *settled[0].profit);
    EXPECT_TRUE(bridge->trade_sig.empty());
}

TEST_F(BridgeRun, skips_carry_their_reasons) {
    family("Kestrel");
    family("Off")["enabled"] = false;
    start();
    signal("Off:EURJPY High 15sec");
    signal("Kestrel:USDSEK High 15sec");
    signal("Kestrel:EURJPY High 15sec", now_epoch() - 100);
    ASSERT_TRUE(wait_until([&] { return rows_with("skip").size() == 3; }));
    std::vector<std::string> notes;
    for (auto& r : rows_with("skip")) notes.push_back(r.note);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "このシグナルは止めてあります"), notes.end());
    EXPECT_NE(std::find(notes.begin(), notes.end(), "読めない合図: ★対応していない銘柄です: 'USDSEK'（公式の21銘柄に無い）"), notes.end());
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](auto& n) { return n.starts_with("古い合図（"); }));
    EXPECT_EQ(buys(), 0);
}

TEST_F(BridgeRun, five_simultaneous_signals_with_one_slot_give_one_order) {
    family("Summit")["max_open"] = 1LL;
    cfgs["Summit"]["parallel_orders"] = 4LL;
    cfgs["Summit"]["pairs"] = std::string();
    cfgs["Summit"]["no_dup_sec"] = 0.0;
    start();
    for (const char* a : {"USDJPY", "EURJPY", "GBPJPY", "AUDJPY", "NZDJPY"}) signal(std::string("Summit:") + a + " High 15sec");
    ASSERT_TRUE(wait_until([&] { return rows().size() >= 5; }));
    bridge->wait_orders();
    EXPECT_EQ(buys(), 1);
    EXPECT_EQ(rows_with("filled").size(), 1u);
    EXPECT_EQ(rows_with("skip").size(), 4u);
    EXPECT_EQ(rows_with("skip")[0].note, "同時に持てる本数の上限（1本）");
}

TEST_F(BridgeRun, a_retry_code_then_success) {
    family("Kestrel")["retry_n"] = 2LL;
    sim.control("/faults", {{"buy_errors", {213}}});
    start();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    EXPECT_NE(rows_with("filled")[0].note.find("再送1回(1回目=code213)"), std::string::npos);
    EXPECT_EQ(buys(), 2);
    EXPECT_TRUE(logged("1回目の注文が拒否されました code=213"));
}

TEST_F(BridgeRun, a_refused_order_gives_its_slot_back) {
    family("Kestrel")["retry_n"] = 0LL;
    sim.control("/faults", {{"buy_errors", {209}}});
    start();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("error"); }));
    bridge->wait_orders();
    std::lock_guard g(bridge->lock);
    EXPECT_EQ(bridge->rt.st("Kestrel").n, 0);
    EXPECT_TRUE(bridge->rt.opens("Kestrel").empty());
    EXPECT_TRUE(bridge->rt.last_sig.empty());
    EXPECT_NE(rows_with("error")[0].note.find("試した回数1(1回目=code209)"), std::string::npos);
}

TEST_F(BridgeRun, a_stopping_code_ends_the_run) {
    family("Kestrel");
    sim.control("/faults", {{"buy_errors", {13}}});
    start();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return bridge->stop_all.load(); }));
    ASSERT_TRUE(wait_until([&] { return has_row("error"); }));
    EXPECT_TRUE(has_row("fatal"));
    EXPECT_TRUE(logged("稼働を停止します（code=13）"));
}

TEST_F(BridgeRun, a_rejected_key_stops_the_run) {
    family("Kestrel");
    sim.control("/faults", {{"reject_keys", {sim.info().practice_key}}});
    bridge = std::make_unique<Bridge>("practice", cfgs, spool, 0.05, false);
    bridge->api = std::make_shared<broker::ToApi>("practice", sim.info().practice_key);
    gateway_thread = std::thread([this] { bridge->run_all(); });
    ASSERT_TRUE(wait_until([&] { return bridge->stop_all.load(); }));
    EXPECT_TRUE(logged("reason=unauthorized"));
}

TEST_F(BridgeRun, a_dropped_connection_reconnects_and_still_settles) {
    family("Flint");
    start();
    signal("Flint:USDJPY High 1min");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    sim.control("/drop");
    ASSERT_TRUE(wait_until([&] { return logged("配信が切断されました"); }));
    ASSERT_TRUE(wait_until([&] { return has_row("settled"); }, 15));
    EXPECT_TRUE(bridge->ready);
}

TEST_F(BridgeRun, record_only_family_counts_without_ordering) {
    family("Marsh")["mode"] = std::string("paper");
    start();
    signal("Marsh:AUDUSD High 5min");
    ASSERT_TRUE(wait_until([&] { return has_row("paper"); }));
    EXPECT_EQ(buys(), 0);
    std::lock_guard g(bridge->lock);
    EXPECT_EQ(bridge->rt.st("Marsh").n, 1);
    EXPECT_EQ(bridge->rt.opens("Marsh").size(), 1u);
}

TEST_F(BridgeRun, warm_up_skips_signals_after_the_start) {
    family("Kestrel")["warmup_sec"] = 600.0;
    start();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("skip"); }));
    EXPECT_EQ(rows_with("skip")[0].note, "起動から600秒は見送ります");
}

TEST_F(BridgeRun, own_only_leaves_other_families_in_place) {
    family("Kestrel");
    start(true);
    auto other = signal("Stranger:EURJPY High 15sec");
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(logged("対象外のシグナルのため処理しません: Stranger:EURJPY High 15sec"));
}

TEST_F(BridgeRun, a_half_written_file_waits_for_its_second_line) {
    family("Kestrel");
    start();
    fs::create_directories(spool);
    auto file = spool / "sig_1_slow_0001.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out << static_cast<long long>(now_epoch()) << "\r\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(fs::exists(file));
    std::ofstream(file, std::ios::app | std::ios::binary) << "Kestrel:EURJPY High 15sec\r\n";
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
}

TEST_F(BridgeRun, a_fill_whose_record_fails_still_settles_and_counts) {
    family("Kestrel");
    sim.control("/outcomes", {{"outcomes", {"loss"}}});
    start();
    bridge->records_file = (home / "no-such-folder" / "records2.csv").string();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard g(bridge->lock);
        return bridge->rt.st("Kestrel").loss > 0;
    }));
    EXPECT_TRUE(logged("記録ファイルへの書き込みに失敗しました"));
    EXPECT_TRUE(logged("判定 Kestrel"));
}

}  // namespace belnox::bridge
