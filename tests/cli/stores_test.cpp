// Commands over the rules store as a user runs them: the real executable, a program folder
// of its own, and a store that cannot be read, which the command names and leaves alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fake_alert_windows.hpp"
#include "support/run_belnox.hpp"
#include "support/temp_dir.hpp"

namespace {

using belnox::testing::has;

std::string whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(cli_stores, an_unreadable_rules_store_is_named_and_left_alone) {
    if (!std::getenv("BELNOX_BIN")) GTEST_SKIP() << "BELNOX_BIN not set";
    belnox::testing::TempDir home;
    belnox::testing::FakeAlertWindows windows;  // the environment reaches the command too
    windows.put_rows("mt4", {{"12:00", "買いシグナル USDJPY"}});
    const auto rules = home / "kavo_altrules.json";
    const std::string broken = "{\"ver\": 1, \"rules\": [";
    std::ofstream(rules) << broken;
    const std::string env = "BELNOX_HOME='" + home.path().string() + "'";

    for (const char* args : {"rules 買いシグナル", "alerts --intake 1"}) {
        const auto r = belnox::testing::run_belnox(args, env);
        EXPECT_EQ(r.rc, 1) << args << "\n" << r.out;
        EXPECT_TRUE(has(r.out, "★読み方の規則のファイルが読めません: " + rules.string()))
            << args << "\n"
            << r.out;
        EXPECT_TRUE(has(r.out, "JSON として読めません")) << args << "\n" << r.out;
    }
    EXPECT_EQ(whole_file(rules), broken);

    // Once repaired, the intake runs its loop for the time asked and reports what it did.
    std::ofstream(rules) << "{\"ver\": 1, \"rules\": []}";
    const auto r = belnox::testing::run_belnox("alerts --intake 1", env);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(has(r.out, "アラート窓を見張ります（いまの 1 行は流しません）")) << r.out;
    EXPECT_TRUE(has(r.out, "回 読みました（新しい行 0、合図 0、")) << r.out;
}

TEST(cli_stores, the_bridge_names_an_unreadable_settings_store_and_leaves_it_alone) {
    if (!std::getenv("BELNOX_BIN")) GTEST_SKIP() << "BELNOX_BIN not set";
    belnox::testing::TempDir home;
    const auto store = home / "kavo_signals.json";
    const std::string broken = "{\"ver\": 1, \"signals\": {\"Kestrel\": ";
    std::ofstream(store) << broken;
    const auto r = belnox::testing::run_belnox(
        "bridge", "BELNOX_HOME='" + home.path().string() + "' TOAPI_KEY=x");
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_TRUE(has(r.out, "★シグナル設定のファイルが読めません: " + store.string())) << r.out;
    EXPECT_TRUE(has(r.out, "JSON として読めません")) << r.out;
    EXPECT_FALSE(has(r.out, "設定が1つもありません")) << r.out;
    EXPECT_EQ(whole_file(store), broken);
}
