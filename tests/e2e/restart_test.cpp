// A run that ended (by a stop, or without warning) and the next one: nothing bought twice,
// nothing left without its outcome in the record file.
#include "e2e/bridge_run.hpp"

#include "common/format.hpp"
#include "common/text.hpp"

namespace belnox::bridge {

namespace {

constexpr const char* EURJPY15 = "EURJPY|FD|15S|HIGHLOW|HIGH";

}  // namespace

class Restart : public BridgeRun {
protected:
    fs::path records = home / "records2.csv";

    void restart() {
        stop();
        bridge.reset();
        start();
    }

    // What a run that ended in the middle of an order left: the journal says the order
    // for `file` was about to go out (`tried`), or was still queued for a worker.
    void left_in_flight(const fs::path& file, const std::string& text, double sent,
                        bool tried = true) {
        Journal j("practice");
        ASSERT_EQ(j.open(journal_path_for(records), records).error, "");
        SentOrder o{"earlier-1",
                    "practice",
                    path_text(fs::weakly_canonical(file)),
                    text,
                    family_of(text),
                    EURJPY15,
                    "2.0",
                    1000,
                    sent,
                    sent,
                    15.0};
        ASSERT_TRUE(j.sending(o));
        if (tried) j.trying(o.id);
    }
};

TEST_F(Restart, an_order_the_last_run_sent_is_never_sent_again_and_its_position_is_adopted) {
    family("Kestrel");
    const std::string text = "Kestrel:EURJPY High 15sec n=1";
    const fs::path file = signal(text);
    // The request reached the broker; the run ended before it heard the reply.
    const double sent = now_epoch();
    left_in_flight(file, text, sent);
    broker::ToApi api("practice", sim.info().practice_key);
    (void)api.buy(EURJPY15, 1000, "market", nlohmann::ordered_json());
    start();
    ASSERT_TRUE(wait_until([&] { return has_row("settled"); }));
    EXPECT_EQ(buys(), 1);  // only the earlier run's
    auto filled = rows_with("filled");
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_NE(filled[0].note.find("配信で約定を確認しました"), std::string::npos);
    EXPECT_EQ(rows_with("settled").size(), 1u);
    EXPECT_FALSE(has_row("skip"));
    // The adopted order can settle before the watcher's first pass moves its file on.
    EXPECT_TRUE(wait_until([&] { return fs::exists(spool / "done" / file.filename()); }));
    EXPECT_TRUE(wait_until([&] { return bridge->ledger().day("Kestrel").n == 1; }));
    // Once more: nothing of it is taken up again.
    restart();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(buys(), 1);
}

// An order the last run may have sent can still become a position: until it is told, it
// holds its family's slot, so that a new signal cannot take a position beside it.
TEST_F(Restart, an_order_the_last_run_may_have_sent_holds_its_familys_slot) {
    family("Kestrel")["max_open"] = 1LL;
    const std::string text = "Kestrel:EURJPY High 15sec n=1";
    left_in_flight(signal(text), text, now_epoch());
    start();
    signal("Kestrel:USDJPY Low 15sec n=2");
    ASSERT_TRUE(wait_until([&] { return has_row("skip"); }));
    EXPECT_NE(rows_with("skip")[0].note.find("同時に持てる本数の上限（1本）"), std::string::npos)
        << rows_with("skip")[0].note;
    EXPECT_EQ(buys(), 0);
}

// Whether the request was on its way or still queued when the run ended, it is not sent
// again; the row says which.
TEST_F(Restart, an_order_that_never_reached_the_broker_ends_with_its_reason_and_is_not_sent) {
    struct Case {
        bool tried;
        const char* says;
    };
    for (const Case& c : {Case{true, "約定したか分かりません（前の稼働が注文の途中で終わり"},
                          Case{false, "注文していません（前の稼働が送る前に終わり"}}) {
        SCOPED_TRACE(c.says);
        stop();
        bridge.reset();
        fs::remove(records);
        fs::remove(journal_path_for(records));
        family("Kestrel");
        const std::string text = format("Kestrel:EURJPY High 15sec n=%d", c.tried ? 2 : 3);
        const fs::path file = signal(text);
        left_in_flight(file, text, now_epoch(), c.tried);
        restored_grace = 0.3;
        start();
        // One that may have reached the broker is watched for until its position can no
        // longer start, a minute after its last attempt; one that never left, the grace.
        ASSERT_TRUE(wait_until([&] { return has_row("error"); }, c.tried ? 90 : 30));
        auto errors = rows_with("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].note.find(c.says), std::string::npos) << errors[0].note;
        EXPECT_EQ(buys(), 0);
        EXPECT_FALSE(has_row("skip"));
        EXPECT_TRUE(fs::exists(spool / "done" / file.filename()));
    }
}

TEST_F(Restart, a_trade_still_open_when_the_run_stopped_settles_in_the_next_run) {
    family("Kestrel");
    sim.control("/outcomes", {{"outcomes", {"win"}}});
    // A 5-minute trade lasts 10 s at this speed: the run stops long before it ends.
    start();
    signal("Kestrel:EURJPY High 5min n=3");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    stop();
    bridge.reset();
    EXPECT_FALSE(has_row("settled"));
    start();
    ASSERT_TRUE(wait_until([&] { return has_row("settled"); }));
    auto settled = rows_with("settled");
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].trade_no, rows_with("filled")[0].trade_no);
    EXPECT_GT(bridge->ledger().day("Kestrel").win, 0);
    EXPECT_EQ(buys(), 1);
    EXPECT_TRUE(logged("前の稼働の取引の結果を待ちます"));
}

TEST_F(Restart, a_handled_file_that_cannot_be_moved_is_never_bought_again) {
    family("Kestrel");
    // done/ cannot be made (a file is in its place) and the file cannot be deleted, from
    // before the run starts: a watcher already running may take it away first.
    fs::create_directories(spool);
    std::ofstream(spool / "done") << "x";
    const fs::path file = signal("Kestrel:EURJPY High 15sec n=4");
    if (std::system(("chattr +i '" + file.string() + "' 2>/dev/null").c_str()) != 0) {
        fs::remove(spool / "done");
        GTEST_SKIP() << "no way to make a file that cannot be moved here";
    }
    start();
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    ASSERT_TRUE(wait_until([&] { return logged("done に移せません"); }));
    restart();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(logged("前の稼働で扱った合図ファイルを done に移せません"));
    (void)std::system(("chattr -i '" + file.string() + "'").c_str());
    EXPECT_EQ(buys(), 1);
    EXPECT_EQ(rows_with("filled").size(), 1u);
    EXPECT_FALSE(has_row("skip"));
}

TEST_F(Restart, a_second_run_on_the_same_program_folder_does_not_start) {
    family("Kestrel");
    start();
    Bridge second("live", cfgs, spool);
    EXPECT_FALSE(second.open());
    EXPECT_EQ(second.stop_reason().kind, StopReason::Kind::start_failed);
    EXPECT_NE(second.stop_reason().detail.find("別の BELNOX"), std::string::npos);
}

}  // namespace belnox::bridge
