// belnox check and belnox health run as a user runs them: the real executable, a program
// folder of its own, keys saved the way the key panel saves them, the simulator as broker.
#include <gtest/gtest.h>

#include "local/key_store.hpp"
#include "support/https_sink.hpp"
#include "support/run_belnox.hpp"
#include "support/sim_process.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

using belnox::testing::has;
using belnox::testing::run_belnox;

// Collects every path under dir, at any depth, and sorts them so that two listings of the same
// tree compare equal whatever order the iterator visits entries in; the check test compares one
// taken before the run with one taken after it.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Runs check three times against the simulator: for practice with only a practice key sealed in
// kavo_api_setting.dat, then for live with no live key stored, then for live again once a live key
// is saved. The result of each run rests on which key the command finds in that file.
TEST(cli_check, reads_the_stored_key_of_the_chosen_account) {
    if (!belnox::testing::have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
    belnox::testing::SimProcess sim({"--speed", "30"});
    ASSERT_TRUE(sim.started());
    belnox::testing::TempDir home, spool;
    using belnox::testing::ScopedEnv;
    ScopedEnv h("BELNOX_HOME", home.path().string());
    ScopedEnv r1("BELNOX_PRACTICE_REST", sim.info().practice_rest),
        g1("BELNOX_PRACTICE_GATEWAY", sim.info().practice_gateway);
    ScopedEnv r2("BELNOX_LIVE_REST", sim.info().live_rest),
        g2("BELNOX_LIVE_GATEWAY", sim.info().live_gateway);
    ScopedEnv ca("BELNOX_CA_FILE", sim.info().ca_file);
    // An empty TOAPI_KEY means no key comes from the environment, so the command has to fall back
    // to the sealed key file.
    ScopedEnv no_key("TOAPI_KEY", "");
    // The key panel's form: one sealed key per account, no single-key member.
    belnox::local::keys::save_keys({{"practice", sim.info().practice_key}}, std::nullopt,
                                   home / "kavo_api_setting.dat");
    // A signal file is put in the spool before the run, so the listing comparison would catch
    // check consuming, moving or adding files there.
    std::ofstream(spool / "sig_1.txt") << "1\nA:EURJPY High 1min\n";
    auto before = listing(spool.path());

    auto practice = run_belnox("check --spool '" + spool.path().string() + "'");
    EXPECT_TRUE(practice.out.starts_with("■ 接続テスト … ")) << practice.out;
    EXPECT_TRUE(has(practice.out, "\n  ★発注はしません。合図ファイルも作りません。\n\n"));
    EXPECT_TRUE(has(practice.out, "  ○    APIキー"));
    EXPECT_TRUE(has(practice.out, "デモ口座のキーです（仮想資金）"));
    EXPECT_TRUE(has(practice.out, "つながっています（残高 1,000,000円・"));
    EXPECT_TRUE(has(practice.out, "届いています（5件・"));
    EXPECT_TRUE(has(practice.out, "\n          見ている場所 … " + spool.path().string() + "\n"));
    EXPECT_TRUE(has(practice.out, "\n  まとめ … "));
    EXPECT_FALSE(has(practice.out, sim.info().practice_key));
    EXPECT_EQ(practice.rc, 0) << practice.out;  // MT4 and notification can only warn or skip here…
    // The same sorted listing as before the run: the spool gained, lost and renamed nothing.
    EXPECT_EQ(listing(spool.path()), before);

    // No live key stored: nothing to try on the network, said so. MT4 is not running here,
    // a warning, which outranks the skipped items.
    auto live = run_belnox("check --live --spool '" + spool.path().string() + "'");
    EXPECT_TRUE(has(live.out, "キーが入っていません")) << live.out;
    EXPECT_TRUE(has(live.out, "キーが無いので試せません"));
    EXPECT_TRUE(has(live.out, "まとめ … ▲ 確かめきれない所があります")) << live.out;
    // A summary that still has unconfirmed items exits 0, just as the practice run does.
    EXPECT_EQ(live.rc, 0);

    // This second save writes the live entry to the same file; the run after it must find that key
    // and reach the broker's live side.
    belnox::local::keys::save_keys({{"live", sim.info().live_key}}, std::nullopt,
                                   home / "kavo_api_setting.dat");
    auto live_ok = run_belnox("check --live --spool '" + spool.path().string() + "'");
    EXPECT_TRUE(has(live_ok.out, "本番口座のキーです（実資金）")) << live_ok.out;
    EXPECT_TRUE(has(live_ok.out, "つながっています（残高 "));
}

// With an empty program folder and spool and no simulator, each lamp reports that nothing has
// started. Only the leading text of the MT4 line is checked.
TEST(cli_health, prints_the_three_lamps_of_a_stopped_system) {
    if (!belnox::testing::have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
    belnox::testing::TempDir home, spool;
    belnox::testing::ScopedEnv h("BELNOX_HOME", home.path().string());
    auto r = run_belnox("health --spool '" + spool.path().string() + "'");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("■ 状態 … ")) << r.out;
    EXPECT_TRUE(has(r.out, "  －   theoption          開始していません\n"));
    EXPECT_TRUE(has(r.out, "  －   シグナル受信       開始していません\n"));
    EXPECT_TRUE(has(r.out, "MT4                MT4 が"));
    EXPECT_TRUE(
        has(r.out,
            "\n          ※ "
            "シグナルは数時間おきのこともあります。「受信なし」でも故障とは限りません。\n"));
}

// On Linux, opening /dev/full succeeds but every write to it fails for lack of space. Linking the
// record file there makes it unwritable while it still exists. Health must still exit 0 and name
// the fault.
TEST(cli_health, says_when_the_record_file_cannot_be_written) {
    if (!belnox::testing::have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
    belnox::testing::TempDir home, spool;
    belnox::testing::ScopedEnv h("BELNOX_HOME", home.path().string());
    std::filesystem::create_symlink("/dev/full", home / "records2.csv");
    auto r = run_belnox("health --spool '" + spool.path().string() + "'");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(has(r.out, "シグナル受信       記録ファイルに書けません（注文は続けます）"))
        << r.out;
}

// Two local HTTPS sinks, one answering 204 and one 404. Each loop pass points discord_base at one
// sink, so the webhook goes there and not to Discord. The pass checks that the token part of the
// hook never shows in the output, that exactly one request arrives, and what its content field
// holds.
TEST(cli_notify, discord_test_message_goes_out_and_says_so) {
    if (!belnox::testing::have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
    belnox::testing::HttpsSink ok_sink(204), gone_sink(404);
    belnox::testing::TempDir home;
    using belnox::testing::ScopedEnv;
    ScopedEnv h("BELNOX_HOME", home.path().string());
    const std::string hook = "https://discord.com/api/webhooks/42/token-xyz";
    for (auto* sink : {&ok_sink, &gone_sink}) {
        // Scoped to one pass, so each run trusts only the certificate of the sink it is sending
        // to.
        ScopedEnv ca("BELNOX_CA_FILE", sink->ca_file());
        std::ofstream(home / "belnox_endpoints.json")
            << nlohmann::json{{"discord_base", sink->base()}}.dump();
        const auto r = run_belnox("notify --discord '" + hook + "'");
        const bool good = sink == &ok_sink;
        EXPECT_TRUE(has(r.out, good ? "■ Discord … 送れました（" : "■ Discord … ★送れません（"))
            << r.out;
        EXPECT_EQ(r.rc, good ? 0 : 1);
        EXPECT_FALSE(has(r.out, "token-xyz")) << r.out;
        ASSERT_EQ(sink->requests().size(), 1u);
        const auto sent = nlohmann::json::parse(sink->requests()[0].body, nullptr, false);
        EXPECT_EQ(sent.value("content", ""), "**KAVO 自動発注ブリッジ**\n通知の試験です。");
    }
    // With no target the command exits 1 and names both options. A hook on a host other than
    // Discord's is refused as well.
    const auto none = run_belnox("notify");
    EXPECT_EQ(none.rc, 1);
    EXPECT_TRUE(has(none.out, "--toast か --discord URL")) << none.out;
    const auto elsewhere = run_belnox("notify --discord 'https://example.com/hook'");
    EXPECT_EQ(elsewhere.rc, 1);
    EXPECT_TRUE(has(elsewhere.out, "★送れません")) << elsewhere.out;
}
