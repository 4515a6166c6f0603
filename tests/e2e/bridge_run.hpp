/*
 * Builds a running bridge for one end-to-end test. Members are constructed in declaration order,
 * so the temporary home and the simulator exist before the ScopedEnv members point the bridge at
 * them. A test sets families with `family()`, calls `start()`, drops alert files with `signal()`,
 * then polls the records file, the captured log and the simulator's request list through
 * `wait_until`. `TearDown` stops the bridge and, when the test has failed, prints everything the
 * bridge logged.
 */
#pragma once
// A running bridge for one end-to-end test: a temporary program folder and spool folder, the
// simulator over real TLS and WebSocket, the bridge's log lines and the record file as the
// user would read it.
#include "bridge/bridge.hpp"
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "local/history.hpp"
#include "support/https_sink.hpp"
#include "support/sim_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace belnox::bridge {
namespace fs = std::filesystem;
using belnox::testing::ScopedEnv;
using belnox::testing::SimProcess;
using belnox::testing::TempDir;
using local::history::Row;

// Polls every 10 ms until the deadline, then checks once more, so a condition that turns true
// right at the deadline still counts.
inline bool wait_until(const std::function<bool()>& done, double seconds = 30) {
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
    // Runs the simulator clock thirty times as fast, so a fifteen-minute contract closes in well
    // under a minute.
    SimProcess sim{{"--speed", "30"}};
    // Each ScopedEnv sets its variable for the test's lifetime. Those reading `sim.info()` depend
    // on `sim` being declared above them.
    ScopedEnv home_env{"BELNOX_HOME", home.path().string()};
    ScopedEnv seal_env{"BELNOX_SEAL_KEY_FILE", (home / "seal.key").string()};
    ScopedEnv rest{"BELNOX_PRACTICE_REST", sim.info().practice_rest};
    ScopedEnv gateway{"BELNOX_PRACTICE_GATEWAY", sim.info().practice_gateway};
    ScopedEnv ca{"BELNOX_CA_FILE", sim.info().ca_file};
    decision::Signals cfgs;
    // Reset between runs by loop tests, so `start()` can build a fresh bridge.
    std::unique_ptr<Bridge> bridge;
    std::thread gateway_thread, watch_thread;
    // Guards `lines`, which the log sink appends to from bridge threads while `logged` and
    // `TearDown` read it.
    std::mutex log_mu;
    std::vector<std::string> lines;
    std::unique_ptr<ScopedLogSink> sink;
    // Keeps file names unique when two signals share the same second.
    int sequence = 0;
    std::unique_ptr<ScopedEnv> trust;
    double restored_grace = 15.0;  // see Bridge::restored_grace_sec

    void SetUp() override {
        // Stops the test at once if the simulator process did not come up.
        ASSERT_TRUE(sim.started());
        sink = std::make_unique<ScopedLogSink>([this](const std::string& l) {
            std::lock_guard g(log_mu);
            lines.push_back(l);
        });
    }

    void TearDown() override {
        stop();
        // What the bridge said, to read a failure by.
        if (HasFailure()) {
            std::lock_guard g(log_mu);
            for (const auto& l : lines) std::cerr << "  | " << l << "\n";
        }
    }

    // Discord notices of this test go to `sink`: one trust file for the simulator and it.
    void discord_to(const testing::HttpsSink& discord) {
        ASSERT_TRUE(discord.started());
        // Only one CA file variable is read, so the simulator's CA and the sink's CA are
        // concatenated into one bundle.
        const fs::path bundle = home / "trust.pem";
        ASSERT_TRUE(write_file_atomic(
            bundle, *read_file(sim.info().ca_file) + *read_file(discord.ca_file())));
        trust = std::make_unique<ScopedEnv>("BELNOX_CA_FILE", bundle.string());
        // Points the webhook base at the local sink instead of the public service.
        ASSERT_TRUE(write_json_atomic(home / "belnox_endpoints.json",
                                      nlohmann::ordered_json{{"discord_base", discord.base()}}));
    }

    // Replaces any earlier record of that name. It turns notices off and sets max_age to 30.
    // Callers edit the returned record before `start()`, which hands `cfgs` to the Bridge.
    decision::Record& family(const std::string& name) {
        cfgs[name] = decision::new_signal(name);
        cfgs[name]["notify"] = false;
        cfgs[name]["max_age"] = 30.0;
        return cfgs[name];
    }

    // Called on the new bridge and its client before the run's threads start.
    std::function<void(Bridge&, broker::ToApi&)> before_run;

    void start(bool own_only = false, std::optional<std::string> key = {}) {
        bridge = std::make_unique<Bridge>("practice", cfgs, spool, 0.05, own_only);
        // A short reconnect delay keeps tests fast after a dropped connection.
        bridge->reconnect_sec = 0.2;
        bridge->restored_grace_sec = restored_grace;
        auto api =
            std::make_shared<broker::ToApi>("practice", key.value_or(sim.info().practice_key));
        // The hook runs before `set_api` and before any thread starts.
        if (before_run) before_run(*bridge, *api);
        bridge->set_api(api);
        gateway_thread = std::thread([this] { bridge->run_feed(); });
        watch_thread = std::thread([this] { bridge->watch(); });
        // Waits for both the feed and the trades stream, so signals sent next are not raced by
        // subscription.
        ASSERT_TRUE(
            wait_until([&] { return bridge->feed().ready() && bridge->feed().trades_ready(); }));
    }

    void stop() {
        // Returns at once when no bridge was started.
        if (!bridge) return;
        bridge->stop({StopReason::Kind::user, {}});
        if (watch_thread.joinable()) watch_thread.join();
        if (gateway_thread.joinable()) gateway_thread.join();
        // Runs after the threads are joined so orders still in flight finish before members are
        // destroyed.
        bridge->wait_orders();
    }

    fs::path signal(const std::string& text, std::optional<double> at = {}) {
        fs::create_directories(spool);
        double t = at.value_or(now_epoch());
        // The name carries the signal's whole-second time and the counter, e.g.
        // "sig_1700000000_test_3.txt".
        std::string name = "sig_" + std::to_string(static_cast<long long>(t)) + "_test_" +
                           std::to_string(++sequence) + ".txt";
        // Written under another name and renamed in, as careful writers do.
        fs::path part = spool / (name + ".part");
        std::ofstream(part, std::ios::binary) << static_cast<long long>(t) << "\r\n"
                                              << text << "\r\nfrom=test||\r\n";
        // Renaming in means the bridge never reads a half-written file.
        fs::rename(part, spool / name);
        return spool / name;
    }

    // Reads the whole records file again on every call, so each poll sees the latest rows.
    std::vector<Row> rows() { return local::history::rows(home / "records2.csv"); }
    std::vector<Row> rows_with(const std::string& result) {
        std::vector<Row> out;
        for (auto& r : rows())
            if (r.result == result) out.push_back(r);
        return out;
    }
    bool has_row(const std::string& result) { return !rows_with(result).empty(); }
    // Counts the REST buy requests the simulator has recorded, whatever their outcome.
    int buys() {
        int n = 0;
        for (const auto& r : sim.requests()) {
            if (r.value("kind", "") == "rest" && r.value("path", "") == "/v1/trading/buy") ++n;
        }
        return n;
    }
    bool logged(const std::string& part) {
        std::lock_guard g(log_mu);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace belnox::bridge
