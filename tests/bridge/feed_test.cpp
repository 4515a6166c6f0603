// The gateway session's steps, frame by frame: subscriptions on ready, the contract table
// from its snapshot (and from the next one after a reconnect), a refused key.
#include "bridge/feed.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace belnox::bridge {
namespace {

Json contract_row(const std::string& name) {
    return {{"type", "update"},
            {"stream", "contracts"},
            {"key", name},
            {"values", {{"name", name}, {"status", "open"}, {"payout", "2.0"}}}};
}

Json frame(const std::string& type, const std::string& stream = {}) {
    Json f = {{"type", type}};
    if (!stream.empty()) f["stream"] = stream;
    return f;
}

TEST(feed, a_new_snapshot_after_a_reconnect_replaces_the_contract_table) {
    Feed feed("practice", {});
    auto answers = feed.on_frame(frame("ready"));
    ASSERT_EQ(answers.size(), 2u);  // contracts and trades
    feed.on_frame(contract_row("EURJPY|FD|15S|HIGHLOW|HIGH"));
    feed.on_frame(contract_row("USDJPY|FD|5M|HIGHLOW|HIGH#0915"));
    feed.on_frame(frame("snapshot_complete", "contracts"));
    EXPECT_TRUE(feed.ready());
    EXPECT_EQ(feed.rows().size(), 2u);

    // The link drops; while it is down the 09:15 contract ends and the 09:20 one begins.
    feed.on_disconnect();
    EXPECT_FALSE(feed.ready());
    feed.on_frame(frame("ready"));
    feed.on_frame(contract_row("EURJPY|FD|15S|HIGHLOW|HIGH"));
    feed.on_frame(contract_row("USDJPY|FD|5M|HIGHLOW|HIGH#0920"));
    feed.on_frame(frame("snapshot_complete", "contracts"));
    EXPECT_EQ(feed.rows().names(), (std::vector<std::string>{"EURJPY|FD|15S|HIGHLOW|HIGH",
                                                             "USDJPY|FD|5M|HIGHLOW|HIGH#0920"}));
    // Updates after the snapshot add to the table as before.
    feed.on_frame(contract_row("GBPJPY|FD|15S|HIGHLOW|HIGH"));
    EXPECT_EQ(feed.rows().size(), 3u);
}

TEST(feed, the_watcher_waiting_for_the_contract_table_is_let_go_by_it_or_by_a_stop) {
    Feed feed("practice", {});
    std::atomic<bool> stop{false};
    EXPECT_FALSE(feed.wait_ready(0.05, stop));

    std::thread gateway([&] {
        feed.on_frame(frame("ready"));
        feed.on_frame(contract_row("EURJPY|FD|15S|HIGHLOW|HIGH"));
        feed.on_frame(frame("snapshot_complete", "contracts"));
    });
    EXPECT_TRUE(feed.wait_ready(60, stop));
    gateway.join();

    feed.on_disconnect();
    std::thread stopper([&] { stop = true; });
    EXPECT_FALSE(feed.wait_ready(60, stop));
    stopper.join();
}

TEST(feed, a_refused_key_is_handed_on_and_strikes_wanted_are_subscribed) {
    std::string refused;
    int trades_ready = 0;
    Feed feed("practice", {.trades_ready = [&] { ++trades_ready; },
                           .key_rejected = [&](const std::string& why) { refused = why; }});
    feed.strikes().need("USDJPY|FD|30S|TOUCH|HIGH");
    EXPECT_TRUE(feed.on_frame(frame("snapshot_complete", "trades")).empty())
        << "nothing is subscribed before the link is ready";
    EXPECT_EQ(trades_ready, 1);
    auto answers = feed.on_frame(frame("ready"));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_NE(answers[2].find("USDJPY|FD|30S|TOUCH|HIGH"), std::string::npos) << answers[2];
    EXPECT_TRUE(feed.on_frame(frame("heartbeat")).empty()) << "each contract once per link";
    feed.on_frame({{"type", "error"}, {"reason", "unauthorized"}, {"message", "invalid key"}});
    EXPECT_EQ(refused, "invalid key");
}

// This PC's clock against the broker's, from the time stamps of live updates as they arrive:
// a stamp is never newer than its frame, so the largest of them is the nearest estimate.
TEST(feed, the_brokers_clock_is_read_from_live_updates_and_a_large_difference_said_once) {
    std::vector<std::string> lines;
    ScopedLogSink sink([&](const std::string& l) { lines.push_back(l); });
    Feed feed("practice", {});
    const double t = 1'800'000'000.0;
    auto stamped = [](double at, bool snapshot = false) {
        Json f = {{"type", "update"},
                  {"stream", "contract_data"},
                  {"key", "EURJPY|FD|15S|HIGHLOW|HIGH"},
                  {"snapshot", snapshot},
                  {"values", {{"timestamp", iso_utc(at)}}}};
        return f;
    };
    EXPECT_EQ(feed.broker_ahead(), 0.0);
    // This PC is 10 s fast: frames stamped 10 s before they arrive, and some later still.
    feed.on_frame(stamped(t - 10.3), t);
    feed.on_frame(stamped(t + 1 - 10), t + 1);
    feed.on_frame(stamped(t + 2 - 10.6), t + 2);
    EXPECT_NEAR(feed.broker_ahead(), -10.0, 1e-6);
    // A snapshot row carries the time of its last change, not now.
    feed.on_frame(stamped(t - 3600, true), t + 3);
    feed.on_frame(stamped(t + 3, true), t + 3);
    EXPECT_NEAR(feed.broker_ahead(), -10.0, 1e-6);
    // A frame without a readable stamp changes nothing.
    feed.on_frame(contract_row("EURJPY|FD|15S|HIGHLOW|HIGH"), t + 4);
    EXPECT_NEAR(feed.broker_ahead(), -10.0, 1e-6);
    auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
    };
    // Said once the first frames' delay can no longer hide the difference.
    EXPECT_TRUE(lines.empty()) << join(lines, "\n");
    feed.on_frame(stamped(t + 11 - 10.2), t + 11);
    feed.on_frame(stamped(t + 12 - 10.2), t + 12);
    EXPECT_EQ(count("★このPCの時計が証券会社の時計より10.0秒進んでいます"), 1) << join(lines, "\n");

    // The PC's clock is set right: within two windows the estimate follows, and that is said.
    for (double at = t + 40; at < t + 110; at += 5) feed.on_frame(stamped(at - 0.2), at);
    EXPECT_NEAR(feed.broker_ahead(), -0.2, 1e-6);
    EXPECT_EQ(count("このPCの時計と証券会社の時計の差が0.2秒に戻りました"), 1);
    // A PC that is slow is said the other way round.
    for (double at = t + 200; at < t + 270; at += 5) feed.on_frame(stamped(at + 4), at);
    EXPECT_EQ(count("★このPCの時計が証券会社の時計より4.0秒遅れています"), 1);
}

}  // namespace
}  // namespace belnox::bridge
