// belnox bridge run as a user runs it: the real executable reading the settings store and
// the key of its program folder, a spool folder with real files, the simulator as broker,
// and Ctrl+C to stop it.
#include <gtest/gtest.h>

#include "common/time.hpp"
#include "decision/settings.hpp"
#include "local/history.hpp"
#include "local/key_store.hpp"
#include "support/run_belnox.hpp"
#include "support/sim_process.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using belnox::testing::has;
using belnox::testing::ScopedEnv;

class BridgeCommand : public ::testing::Test {
protected:
    belnox::testing::SimProcess sim{{"--speed", "30"}};
    belnox::testing::TempDir home;
    fs::path spool = home / "spool";
    ScopedEnv h{"BELNOX_HOME", home.path().string()};
    ScopedEnv seal{"BELNOX_SEAL_KEY_FILE", (home / "seal.key").string()};
    ScopedEnv rest{"BELNOX_PRACTICE_REST", sim.info().practice_rest};
    ScopedEnv gateway{"BELNOX_PRACTICE_GATEWAY", sim.info().practice_gateway};
    ScopedEnv live_rest{"BELNOX_LIVE_REST", sim.info().live_rest};
    ScopedEnv live_gateway{"BELNOX_LIVE_GATEWAY", sim.info().live_gateway};
    ScopedEnv ca{"BELNOX_CA_FILE", sim.info().ca_file};
    ScopedEnv key{"TOAPI_KEY", sim.info().practice_key};

    void SetUp() override {
        if (!belnox::testing::have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
        belnox::decision::Signals cfgs;
        cfgs.emplace("Kestrel", belnox::decision::new_signal("Kestrel"));
        cfgs["Kestrel"]["notify"] = false;
        ASSERT_TRUE(belnox::decision::save(cfgs));
        fs::create_directories(spool);
    }

    // `belnox bridge` with args, the confirmation typed, stopped with Ctrl+C after a few
    // seconds when it runs; env as for run_belnox.
    belnox::testing::CmdResult bridge(const std::string& args, const std::string& env = {}) {
        const fs::path typed = home / "typed.txt";
        std::ofstream(typed) << "カクニン\n";
        return belnox::testing::run_belnox(
            "bridge --spool '" + spool.string() + "' " + args + " < '" + typed.string() + "'",
            env + " timeout --preserve-status -s INT 4");
    }
    // Requests that reached the broker's REST or gateway doors.
    std::vector<nlohmann::json> broker_requests() const {
        std::vector<nlohmann::json> out;
        for (const auto& r : sim.requests())
            if (r.value("kind", "") == "rest" || r.value("kind", "") == "gateway") out.push_back(r);
        return out;
    }

    long long buys() const {
        long long n = 0;
        for (const auto& r : sim.requests()) {
            n += r.value("kind", "") == "rest" && r.value("path", "") == "/v1/trading/buy";
        }
        return n;
    }
};

TEST_F(BridgeCommand, a_signal_file_is_traded_and_ctrl_c_stops_the_run) {
    // The shell prints its process number and becomes the bridge; at most 30 s in any case.
    const std::string cmd =
        "timeout --preserve-status -s INT 30 sh -c 'echo $$; exec \"$0\" bridge --spool \"$1\"' '" +
        std::string(std::getenv("BELNOX_BIN")) + "' '" + spool.string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char line[4096];
    pid_t bridge_pid = 0;
    bool signalled = false;
    if (std::fgets(line, sizeof line, p)) bridge_pid = static_cast<pid_t>(std::atol(line));
    while (std::fgets(line, sizeof line, p)) {
        out += line;
        if (!signalled && has(line, "契約一覧を受信しました")) {
            std::ofstream(spool / "sig_1_cli_0001.txt", std::ios::binary)
                << static_cast<long long>(belnox::now_epoch())
                << "\r\nKestrel:EURJPY High 15sec\r\n";
            signalled = true;
        }
        // Ctrl+C once the order is in.
        if (has(line, "エントリー ") && bridge_pid > 0) ::kill(bridge_pid, SIGINT);
    }
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(
        out.starts_with("■ KAVO ブリッジ（シグナルごとの設定）\n  環境 … お試し（仮想資金）\n"))
        << out;
    EXPECT_TRUE(has(out, "  残高 … 1,000,000 円\n")) << out;
    EXPECT_FALSE(has(out, sim.info().practice_key));
    EXPECT_TRUE(has(out, "エントリー Kestrel:EURJPY High 15sec → EURJPY|FD|15S|HIGHLOW|HIGH"))
        << out;
    EXPECT_TRUE(has(out, "\n  止めました。\n")) << out;
    EXPECT_EQ(buys(), 1);
    EXPECT_TRUE(fs::exists(spool / "done" / "sig_1_cli_0001.txt"));
    bool filled = false;
    for (const auto& r : belnox::local::history::rows(home / "records2.csv"))
        filled = filled || r.result == "filled";
    EXPECT_TRUE(filled);
}

// With the gateway down the contract table never comes and the watcher waits up to 20 s for
// it: watching is said when it starts, before the families' lines, and their mode in words.
TEST_F(BridgeCommand, watching_is_said_when_it_starts_even_with_the_gateway_down) {
    const auto r = bridge("", "BELNOX_PRACTICE_GATEWAY=wss://127.0.0.1:9/");
    const auto started = r.out.find("監視を開始しました");
    ASSERT_NE(started, std::string::npos) << r.out;
    const auto family = r.out.find("運転=");
    ASSERT_NE(family, std::string::npos) << r.out;
    EXPECT_LT(started, family) << r.out;
    EXPECT_TRUE(has(r.out, "運転=リアル")) << r.out;
}

TEST_F(BridgeCommand, live_runs_only_after_the_typed_confirmation) {
    std::ofstream(spool / "sig_1_cli_0001.txt", std::ios::binary)
        << static_cast<long long>(belnox::now_epoch()) << "\r\nKestrel:EURJPY High 15sec\r\n";
    const fs::path typed = home / "typed.txt";
    for (const char* answer : {"", "yes", "かくにん"}) {
        std::ofstream(typed) << answer << "\n";
        const auto r = belnox::testing::run_belnox("bridge --live --spool '" + spool.string() +
                                                   "' < '" + typed.string() + "'");
        EXPECT_EQ(r.rc, 1) << answer;
        EXPECT_TRUE(has(r.out, "★★本番（実資金）")) << r.out;
        EXPECT_TRUE(has(r.out, "★本番です。続けるには「カクニン」と入力: ")) << r.out;
        EXPECT_FALSE(has(r.out, "監視を開始しました")) << r.out;
    }
    EXPECT_EQ(buys(), 0);
    EXPECT_TRUE(fs::exists(spool / "sig_1_cli_0001.txt"));
}

// The broker tells the account by the key alone: a live key sent to the practice address
// would trade real money under a practice label.
TEST_F(BridgeCommand, a_key_of_the_other_account_is_refused_before_anything_is_sent) {
    struct Case {
        std::string args, key, said;
    } cases[] = {
        {"", sim.info().live_key,
         "  ★このキーは本番口座（実際のお金）のものです。デモでは動かしません"},
        {"--live", sim.info().practice_key,
         "  ★このキーはデモ口座（仮想資金）のものです。本番では動かしません"},
        {"--live", "not-a-token", "  ★キーの種類が読み取れません。"},
    };
    for (const auto& c : cases) {
        const auto r = bridge(c.args, "TOAPI_KEY='" + c.key + "'");
        EXPECT_EQ(r.rc, 1) << r.out;
        EXPECT_TRUE(has(r.out, c.said)) << r.out;
        EXPECT_FALSE(has(r.out, "  残高 … ")) << r.out;
    }
    EXPECT_TRUE(broker_requests().empty()) << broker_requests().front().dump();
}

// Without TOAPI_KEY or toapi_key.txt, the key the window saved (sealed) for the chosen
// environment; none saved: where to put one, never a plain file.
TEST_F(BridgeCommand, without_a_given_key_the_one_saved_for_the_environment_is_used) {
    ScopedEnv no_key{"TOAPI_KEY", ""};
    for (const auto& [args, account] :
         {std::pair{"", "デモ口座"}, std::pair{"--live", "本番口座"}}) {
        const auto r = bridge(args);
        EXPECT_EQ(r.rc, 1) << r.out;
        EXPECT_TRUE(has(r.out, std::string("  ★") + account +
                                   "のAPIキーがありません。BELNOX の画面の「" + account +
                                   "のAPIキー」に貼り付けて"))
            << r.out;
        EXPECT_FALSE(has(r.out, "toapi_key.txt")) << r.out;
    }
    EXPECT_TRUE(broker_requests().empty());

    belnox::local::keys::save_keys(
        {{"practice", sim.info().practice_key}, {"live", sim.info().live_key}});
    for (const auto& [args, env] : {std::pair{"", "practice"}, std::pair{"--live", "live"}}) {
        const auto before = broker_requests().size();
        const auto r = bridge(args);
        EXPECT_TRUE(has(r.out, "  残高 … 1,000,000 円\n")) << r.out;
        EXPECT_TRUE(has(r.out, "\n  止めました。\n")) << r.out;
        const auto sent = broker_requests();
        ASSERT_GT(sent.size(), before) << env;
        for (auto i = before; i < sent.size(); ++i) {
            if (!sent[i].contains("account")) continue;  // a frame of a connection
            EXPECT_EQ(sent[i]["env"], env) << sent[i].dump();
            EXPECT_EQ(sent[i]["account"], env) << sent[i].dump();
        }
    }

    // A live key in the plain file still runs, with a warning to move it.
    std::ofstream(home / "toapi_key.txt") << sim.info().live_key << "\n";
    const auto r = bridge("--live");
    EXPECT_TRUE(has(r.out, "  ★本番口座のキーを toapi_key.txt から読みました。")) << r.out;
    EXPECT_TRUE(has(r.out, "  残高 … 1,000,000 円\n")) << r.out;
}

TEST_F(BridgeCommand, a_broker_that_cannot_be_reached_is_named_at_start) {
    // Nothing listens on port 1; Ctrl+C after a few seconds ends the run.
    const auto r = belnox::testing::run_belnox(
        "bridge --spool '" + spool.string() + "'",
        "BELNOX_PRACTICE_REST='https://127.0.0.1:1' timeout --preserve-status -s INT 5");
    EXPECT_TRUE(has(r.out, "  残高 … ★ブローカーから残高を読めません（")) << r.out;
    EXPECT_FALSE(has(r.out, "? 円")) << r.out;
    EXPECT_EQ(buys(), 0);
}

TEST_F(BridgeCommand, without_any_family_it_says_where_to_add_one) {
    fs::remove(belnox::decision::store_path());
    const auto r = belnox::testing::run_belnox("bridge --spool '" + spool.string() + "'");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(has(r.out, "  ★シグナルの設定が1つもありません。\n")) << r.out;
}

// A limit typed into the store by hand that cannot be read: said when the store is read, and
// the run does not start (read as the default it would be "no limit").
TEST_F(BridgeCommand, a_limit_the_store_holds_unreadably_keeps_the_run_from_starting) {
    std::ofstream(spool / "sig_1_cli_0001.txt", std::ios::binary)
        << static_cast<long long>(belnox::now_epoch()) << "\r\nKestrel:EURJPY High 15sec\r\n";
    auto cfgs = belnox::decision::load();
    cfgs["Kestrel"]["day_max_loss"] = std::string("2,000x");
    ASSERT_TRUE(belnox::decision::save(cfgs));
    const auto r = belnox::testing::run_belnox("bridge --spool '" + spool.string() + "'",
                                               "timeout --preserve-status -s INT 20");
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_TRUE(has(r.out,
                    "★シグナル「Kestrel」の day_max_loss（1日の負けの上限）に保存された値 "
                    "'2,000x' は使えません（数字で入れてください）。直して保存するまで"
                    "取引を始めません\n"))
        << r.out;
    EXPECT_TRUE(has(r.out,
                    "  ★上限の設定が読めないので開始しません。直して保存してください … "
                    "Kestrel の「1日の負けの上限」'2,000x'（数字で入れてください）\n"))
        << r.out;
    EXPECT_EQ(buys(), 0);
    EXPECT_TRUE(fs::exists(spool / "sig_1_cli_0001.txt"));
}

}  // namespace
