// The recording commands against the simulator, as a user runs them: what `trades --record`
// keeps, and how `barrier` behaves when the broker closes its link.
#include <gtest/gtest.h>

#include "support/run_belnox.hpp"
#include "support/sim_process.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using belnox::testing::has;
using belnox::testing::ScopedEnv;

// Members are built in declaration order, so the simulator is running before the environment
// variables below read its addresses and key from sim.info(). The variables are restored when the
// fixture is destroyed.
class Recorders : public ::testing::Test {
protected:
    belnox::testing::SimProcess sim{{"--speed", "30"}};
    belnox::testing::TempDir home;
    ScopedEnv h{"BELNOX_HOME", home.path().string()};
    ScopedEnv rest{"BELNOX_PRACTICE_REST", sim.info().practice_rest};
    ScopedEnv gateway{"BELNOX_PRACTICE_GATEWAY", sim.info().practice_gateway};
    ScopedEnv ca{"BELNOX_CA_FILE", sim.info().ca_file};
    ScopedEnv key{"TOAPI_KEY", sim.info().practice_key};

    void SetUp() override {
        if (!belnox::testing::have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
        // SetUp skips the test without the program and fails it if the simulator did not come up.
        ASSERT_TRUE(sim.started());
    }

    // Counts the gateway connect events the simulator logged. The barrier test compares this count
    // before and after the link is closed to see whether the recorder dialled again.
    int connects() const {
        int n = 0;
        for (const auto& r : sim.requests())
            n += r.value("kind", "") == "gateway" && r.value("event", "") == "connect";
        return n;
    }
};

// The recording for 2 is written into the program folder under a trades_raw_ name. Each line must
// parse as a JSON object, and the set of their types must include the setup frames as well as
// trade updates.
TEST_F(Recorders, trades_record_keeps_every_frame_as_it_came) {
    const auto r = belnox::testing::run_belnox("trades --record 2");
    ASSERT_EQ(r.rc, 0) << r.out;
    fs::path raw;
    for (const auto& e : fs::directory_iterator(home.path()))
        if (e.path().filename().string().starts_with("trades_raw_")) raw = e.path();
    ASSERT_FALSE(raw.empty()) << r.out;
    std::ifstream in(raw);
    std::set<std::string> types;
    for (std::string line; std::getline(in, line);) {
        auto frame = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(frame.is_object()) << line;
        types.insert(frame.value("type", ""));
    }
    // Not only the trade updates: the frames around them too.
    EXPECT_TRUE(types.count("ready")) << r.out;
    EXPECT_TRUE(types.count("snapshot_complete")) << r.out;
}

TEST_F(Recorders, barrier_waits_before_it_dials_again_after_the_broker_closed_the_link) {
    belnox::testing::CmdResult r;
    // The recorder runs on its own thread and gets SIGINT after 7 s, while this thread reads the
    // simulator's log.
    std::thread recorder([&] {
        r = belnox::testing::run_belnox("barrier --hours 1", "timeout --preserve-status -s INT 7");
    });
    // The recorder picks its contracts on one link, then watches them on another.
    const auto watching = [&] {
        for (const auto& q : sim.requests())
            if (q.value("event", "") == "frame" &&
                q.value("frame", nlohmann::json()).dump().find("contract_data") !=
                    std::string::npos)
                return true;
        return false;
    };
    // Polls up to 400 times 20 ms, about 8 s, for a frame that mentions contract_data, which shows
    // the second, watching link is up.
    for (int i = 0; i < 400 && !watching(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool watched = watching();
    const int before = connects();
    if (watched) {
        // Makes the simulator close the link. The recorder says it waits 15 s before dialling
        // again, so the connect count must not move in the 3 s that follow.
        sim.control("/closing");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(connects(), before) << "dialled again at once";
    }
    // Joined before the ASSERT, because a failed ASSERT returns at once, and destroying a
    // std::thread that can still be joined calls std::terminate.
    recorder.join();
    ASSERT_TRUE(watched) << r.out;
    EXPECT_TRUE(has(r.out, "★配信が途中で終わりました（15秒でつなぎ直します）")) << r.out;
}

// A key the broker refuses: said as such, with a failing exit, never as an empty market or a
// recording done.
TEST_F(Recorders, a_refused_key_is_said_and_fails) {
    // The simulator is told to refuse the practice key. Each of the three commands must exit 1 and
    // say the key was refused, never report an empty market or a finished recording.
    sim.control("/faults", {{"reject_keys", {sim.info().practice_key}}});
    for (const char* command : {"trades --record 2", "barrier --probe", "barrier --hours 1"}) {
        SCOPED_TRACE(command);
        const auto r = belnox::testing::run_belnox(command, "timeout -s INT 60");
        EXPECT_EQ(r.rc, 1) << r.out;
        EXPECT_TRUE(has(r.out, "デモ口座のAPIキーが受け付けられませんでした")) << r.out;
        EXPECT_FALSE(has(r.out, "開いている契約 0 件")) << r.out;
        EXPECT_FALSE(has(r.out, "記録したフレーム")) << r.out;
    }
}

}  // namespace
