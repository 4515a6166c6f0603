// The order journal: what a run that ended without warning left is taken up by the next
// run without a second order and without a lost or doubled record row, and records that
// cannot be written wait in order instead of being lost or cut in half.
#include "bridge/journal.hpp"

#include "bridge/bridge.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "local/history.hpp"
#include "support/held_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace belnox::bridge {
namespace {

namespace fs = std::filesystem;
using belnox::testing::TempDir;

RecordRow skip_row(const std::string& text) { return {text, "", "skip", "理由", 1.0, "", ""}; }

SentOrder order_of(const std::string& id, const std::string& file, const std::string& env) {
    return {id,        env,
            file,      "Kestrel:EURJPY High 15sec n=" + id,
            "Kestrel", "EURJPY|FD|15S|HIGHLOW|HIGH",
            "1.9",     1000,
            1000.0,    1000.0,
            15.0};
}

struct Folder {
    TempDir dir;
    fs::path records = dir / "records2.csv";
    fs::path journal = journal_path_for(records);
    std::vector<std::string> said;
    ScopedLogSink sink{[this](const std::string& l) { said.push_back(l); }};

    std::vector<local::history::Row> rows() { return local::history::rows(records); }
    std::size_t count(const std::string& result) {
        std::size_t n = 0;
        for (const auto& r : rows()) n += r.result == result;
        return n;
    }
};

// A run that ended without warning: its journal and lock are left as they were.
Taken reopen(Folder& f, const std::string& env = "practice") {
    Journal j(env);
    return j.open(f.journal, f.records);
}

TEST(journal, what_a_run_left_open_is_taken_up_by_the_next_and_nothing_else) {
    Folder f;
    {
        Journal j("practice");
        ASSERT_EQ(j.open(f.journal, f.records).error, "");
        j.file_done("/spool/sig_skip.txt", {skip_row("Kestrel:EURJPY High 15sec n=0")});
        ASSERT_TRUE(j.sending(order_of("a", "/spool/sig_a.txt", "practice")));  // in flight
        j.trying("a");
        ASSERT_TRUE(j.sending(order_of("b", "/spool/sig_b.txt", "practice")));
        j.filled("b",
                 {"701", "practice", "Kestrel", "EURJPY|FD|15S|HIGHLOW|HIGH", "1.9", 1000, 2000,
                  std::nullopt},
                 {{"Kestrel:x", "EURJPY|FD|15S|HIGHLOW|HIGH", "filled", "trade=701", 0.3, "1.9",
                   "1000"}});
        ASSERT_TRUE(j.sending(order_of("c", "/spool/sig_c.txt", "practice")));
        j.filled("c",
                 {"702", "practice", "Kestrel", "EURJPY|FD|15S|HIGHLOW|HIGH", "1.9", 1000, 2000,
                  std::nullopt},
                 {});
        j.settled("702", {});
        ASSERT_TRUE(j.sending(order_of("d", "/spool/sig_d.txt", "practice")));
        j.ended("d", {});
        ASSERT_TRUE(j.sending(order_of("e", "/spool/sig_e.txt", "live")));
        ASSERT_TRUE(j.sending(order_of("f", "/spool/sig_f.txt", "practice")));
        j.lost("f", {});
        j.moved("/spool/sig_d.txt");
        // Queued for a worker when the run ended: never on its way.
        ASSERT_TRUE(j.sending(order_of("g", "/spool/sig_g.txt", "practice")));
        j.moved("/spool/sig_g.txt");
    }
    // Files still in the spool folder stay known; those moved away are forgotten.
    fs::create_directories(f.dir / "spool");
    for (const char* name : {"sig_skip.txt", "sig_a.txt", "sig_b.txt", "sig_e.txt"})
        std::ofstream(f.dir / "spool" / name) << "x";
    // The test's paths stand for the spool folder.
    {
        std::string text = *read_file(f.journal);
        const std::string real = path_text(f.dir / "spool") + "/";
        for (auto at = text.find("/spool/"); at != std::string::npos;
             at = text.find("/spool/", at + real.size()))
            text.replace(at, 7, real);
        ASSERT_TRUE(write_file_atomic(f.journal, text));
    }
    Taken t = reopen(f);
    ASSERT_EQ(t.error, "");
    std::set<std::string> files;
    for (const auto& k : t.files) files.insert(path_text(fs::path(k).filename()));
    EXPECT_EQ(files,
              (std::set<std::string>{"sig_skip.txt", "sig_a.txt", "sig_b.txt", "sig_e.txt"}));
    // a in flight, f lost, g queued; d ended, b and c filled
    ASSERT_EQ(t.orders.size(), 3u);
    EXPECT_EQ(t.orders[0].id, "a");
    EXPECT_FALSE(t.orders[0].recorded);
    EXPECT_TRUE(t.orders[0].tried);
    EXPECT_EQ(t.orders[1].id, "f");
    EXPECT_TRUE(t.orders[1].recorded);
    EXPECT_EQ(t.orders[2].id, "g");
    EXPECT_FALSE(t.orders[2].tried);
    ASSERT_EQ(t.trades.size(), 1u);  // 701 open, 702 settled
    EXPECT_EQ(t.trades[0].trade, "701");
    EXPECT_EQ(t.trades[0].amount, 1000);
    EXPECT_EQ(t.others, std::vector<std::string>{"Kestrel:EURJPY High 15sec n=e"});
    // The same journal read for live shows live's order.
    Taken live = reopen(f, "live");
    ASSERT_EQ(live.orders.size(), 1u);
    EXPECT_EQ(live.orders[0].id, "e");
    EXPECT_TRUE(live.trades.empty());
    EXPECT_EQ(f.count("skip"), 1u);
    EXPECT_EQ(f.count("filled"), 1u);
}

// Writers may use a file name again once its file has gone. The later file, handled and not
// moved when the run ended, is known to the next runs; an earlier file's order still open
// does not make a later file under its name look handled, however often the run restarts.
TEST(journal, a_file_name_used_again_is_known_by_its_latest_file) {
    Folder f;
    const std::string spool = path_text(f.dir / "spool");
    {
        Journal j("practice");
        ASSERT_EQ(j.open(f.journal, f.records).error, "");
        ASSERT_TRUE(j.sending(order_of("a", spool + "/sig_x.txt", "practice")));
        j.moved(spool + "/sig_x.txt");
        j.file_done(spool + "/sig_y.txt", {skip_row("Kestrel:EURJPY High 15sec n=1")});
        j.moved(spool + "/sig_y.txt");
        j.file_done(spool + "/sig_y.txt", {skip_row("Kestrel:EURJPY High 15sec n=2")});
    }
    // New files under both names lie in the spool folder.
    fs::create_directories(spool);
    for (const char* name : {"sig_x.txt", "sig_y.txt"}) std::ofstream(spool + "/" + name) << "x";
    for (int start = 1; start <= 3; ++start) {
        Taken t = reopen(f);
        ASSERT_EQ(t.error, "");
        std::set<std::string> files;
        for (const auto& k : t.files) files.insert(path_text(fs::path(k).filename()));
        EXPECT_EQ(files, std::set<std::string>{"sig_y.txt"}) << "start " << start;
        EXPECT_EQ(t.orders.size(), 1u);
    }
}

TEST(journal, a_row_the_record_file_missed_is_written_once_at_the_next_start) {
    Folder f;
    {
        Journal j("practice");
        ASSERT_EQ(j.open(f.journal, f.records).error, "");
        j.file_done("/spool/sig_1.txt", {skip_row("A:EURJPY High 15sec n=1")});
        j.file_done("/spool/sig_2.txt", {skip_row("A:EURJPY High 15sec n=2")});
    }
    // The crash came after the journal line and before the row of n=2, half of which got
    // into the record file; and before the mark that n=1's row was written.
    std::string bytes = *read_file(f.records);
    auto second = bytes.find("n=2");
    ASSERT_NE(second, std::string::npos);
    bytes.resize(second + 1);
    ASSERT_TRUE(write_file_atomic(f.records, bytes));
    std::string journal = *read_file(f.journal), kept;
    for (const auto& line : split(journal, '\n'))
        if (!line.empty() && line.find("\"ok\"") == std::string::npos) kept += line + "\n";
    ASSERT_TRUE(write_file_atomic(f.journal, kept));

    Taken t = reopen(f);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.rows_written, 1);
    auto rows = f.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].result, "skip");  // newest first: n=2, whole
    EXPECT_EQ(rows[0].note, "理由");
    EXPECT_EQ(reopen(f).rows_written, 0);
    EXPECT_EQ(f.rows().size(), 2u);
}

TEST(journal, a_line_cut_off_by_a_crash_says_nothing) {
    Folder f;
    {
        Journal j("practice");
        ASSERT_EQ(j.open(f.journal, f.records).error, "");
        ASSERT_TRUE(j.sending(order_of("a", "/spool/sig_a.txt", "practice")));
    }
    std::ofstream(f.journal, std::ios::app) << R"({"op":"end","order":"a")";  // no line end
    Taken t = reopen(f);
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.orders.size(), 1u);  // the cut "end" did not count
    EXPECT_EQ(t.orders[0].id, "a");
}

TEST(journal, one_run_at_a_time_owns_it) {
    Folder f;
    Journal first("practice");
    ASSERT_EQ(first.open(f.journal, f.records).error, "");
    Journal second("live");
    auto t = second.open(f.journal, f.records);
    EXPECT_TRUE(t.error.starts_with("別の BELNOX がこのフォルダで動いています")) << t.error;
    EXPECT_FALSE(second.sending(order_of("x", "/spool/sig_x.txt", "live")));
}

TEST(journal, an_unreadable_journal_is_never_overwritten_and_the_run_does_not_start) {
    Folder f;
    fs::create_directories(f.journal);  // a folder where the journal should be
    auto t = reopen(f);
    EXPECT_TRUE(t.error.starts_with("注文の控えを読めません")) << t.error;
    EXPECT_TRUE(fs::is_directory(f.journal));
}

TEST(journal, rows_that_cannot_be_written_wait_in_order_and_none_is_cut_in_half) {
    Folder f;
    Journal j("practice");
    ASSERT_EQ(j.open(f.journal, f.records).error, "");
    std::vector<std::optional<std::string>> told;
    j.on_problem([&](const std::optional<std::string>& why) { told.push_back(why); });
    j.file_done("/spool/sig_1.txt", {skip_row("A:EURJPY High 15sec n=1")});
    // The disk is full: every write of the record file fails.
    const fs::path aside = f.dir / "aside.csv";
    fs::rename(f.records, aside);
    fs::create_symlink("/dev/full", f.records);
    j.file_done("/spool/sig_2.txt", {skip_row("A:EURJPY High 15sec n=2")});
    j.file_done("/spool/sig_3.txt", {skip_row("A:EURJPY High 15sec n=3")});
    ASSERT_TRUE(j.records_waiting().has_value());
    EXPECT_NE(j.records_waiting()->find("records2.csv"), std::string::npos) << *j.records_waiting();
    // The journal has them: orders go on.
    EXPECT_FALSE(j.problem().has_value());
    EXPECT_TRUE(j.retry());
    EXPECT_TRUE(told.empty());
    ASSERT_EQ(f.said.size(), 1u);  // said once, not per row
    EXPECT_TRUE(f.said[0].starts_with("★records2.csv に書けません")) << f.said[0];
    // Space again: the waiting rows follow in their order, each once.
    fs::remove(f.records);
    fs::rename(aside, f.records);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // retry asks twice a second
    EXPECT_TRUE(j.retry());
    EXPECT_FALSE(j.records_waiting().has_value());
    ASSERT_EQ(f.said.size(), 2u);
    EXPECT_NE(f.said[1].find("また書けるようになりました"), std::string::npos) << f.said[1];
    const std::string text = *read_file(f.records);
    EXPECT_LT(text.find("n=1"), text.find("n=2"));
    EXPECT_LT(text.find("n=2"), text.find("n=3"));
    EXPECT_EQ(f.rows().size(), 3u);
}

TEST(journal, orders_of_a_burst_each_wait_for_their_line_on_the_disk) {
    Folder f;
    Journal j("practice");
    ASSERT_EQ(j.open(f.journal, f.records).error, "");
    std::vector<std::thread> workers;
    std::atomic<int> on_disk = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string id = std::to_string(i);
        auto line = j.sending(order_of(id, "/spool/sig_" + id + ".txt", "practice"));
        ASSERT_TRUE(line);
        workers.emplace_back([&, line = *line] { on_disk += !j.on_disk(line); });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(on_disk, 40);
    EXPECT_FALSE(j.problem().has_value());
}

TEST(journal, a_line_that_cannot_reach_the_disk_sends_nothing_until_a_flush_works_again) {
    Folder f;
    Journal j("practice");
    ASSERT_EQ(j.open(f.journal, f.records).error, "");
    std::vector<std::optional<std::string>> told;
    j.on_problem([&](const std::optional<std::string>& why) { told.push_back(why); });
    // Written lines are taken, but nothing can be flushed to the disk.
    const fs::path aside = f.dir / "journal.aside";
    fs::rename(f.journal, aside);
    fs::create_symlink("/dev/null", f.journal);
    auto line = j.sending(order_of("a", "/spool/sig_a.txt", "practice"));
    ASSERT_TRUE(line);
    EXPECT_TRUE(j.on_disk(*line));
    ASSERT_TRUE(j.problem().has_value());
    EXPECT_NE(j.problem()->find("ディスクに書き切れません"), std::string::npos) << *j.problem();
    // A later line that reaches the system does not say the problem is over.
    j.ended("a", {});
    EXPECT_TRUE(j.problem().has_value());
    EXPECT_FALSE(j.retry());
    fs::remove(f.journal);
    fs::rename(aside, f.journal);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // retry asks twice a second
    EXPECT_TRUE(j.retry());
    EXPECT_FALSE(j.problem().has_value());
    ASSERT_EQ(told.size(), 2u);  // once when it started, once when it ended
    EXPECT_FALSE(told[1].has_value());
    line = j.sending(order_of("b", "/spool/sig_b.txt", "practice"));
    ASSERT_TRUE(line);
    EXPECT_FALSE(j.on_disk(*line));
}

TEST(journal, an_order_that_was_about_to_leave_stays_so_over_any_number_of_restarts) {
    Folder f;
    {
        Journal j("practice");
        ASSERT_EQ(j.open(f.journal, f.records).error, "");
        ASSERT_TRUE(j.sending(order_of("a", "/spool/sig_a.txt", "practice")));
        ASSERT_TRUE(j.sending(order_of("b", "/spool/sig_b.txt", "practice")));
        j.trying("a");  // b never left its queue
    }
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE(restart);
        Taken t = reopen(f);
        ASSERT_EQ(t.error, "");
        ASSERT_EQ(t.orders.size(), 2u);
        EXPECT_TRUE(t.orders[0].tried);
        EXPECT_FALSE(t.orders[1].tried);
    }
}

RecordRow trade_row(const std::string& result, const std::string& note) {
    return {"Kestrel:EURJPY High 15sec n=b",
            "EURJPY|FD|15S|HIGHLOW|HIGH",
            result,
            note,
            0.5,
            "1.9",
            "1000"};
}

// A spreadsheet holding records2.csv (Excel on Windows) must not hold up the journal, nor
// the orders: the rows wait for the file and follow in their order once it is free.
TEST(journal, a_record_file_held_by_another_program_holds_back_no_journal_line_and_no_order) {
    Folder f;
    Journal j("practice");
    ASSERT_EQ(j.open(f.journal, f.records).error, "");
    std::vector<std::optional<std::string>> told;
    j.on_problem([&](const std::optional<std::string>& why) { told.push_back(why); });
    j.file_done("/spool/sig_1.txt", {skip_row("A:EURJPY High 15sec n=1")});
    testing::HeldFile held(f.records);
    ASSERT_TRUE(held.held());
    j.file_done("/spool/sig_2.txt", {skip_row("A:EURJPY High 15sec n=2")});
    auto line = j.sending(order_of("b", "/spool/sig_b.txt", "practice"));
    ASSERT_TRUE(line);
    EXPECT_FALSE(j.on_disk(*line));
    j.filled("b",
             OpenTrade{"T1", "practice", "Kestrel", "EURJPY|FD|15S|HIGHLOW|HIGH", "1.9", 1000, 1e10,
                       std::nullopt},
             {trade_row("filled", "trade=T1")});
    j.settled("T1", {trade_row("settled", "trade=T1 win")});
    // Every line is in the journal, and orders go on.
    const std::string journal = read_file(f.journal).value_or("");
    for (const char* op : {"\"op\":\"send\"", "\"op\":\"fill\"", "\"op\":\"settle\""})
        EXPECT_NE(journal.find(op), std::string::npos) << op;
    EXPECT_NE(journal.find("n=2"), std::string::npos);
    EXPECT_FALSE(j.problem().has_value());
    EXPECT_TRUE(j.retry());
    EXPECT_TRUE(j.sending(order_of("c", "/spool/sig_c.txt", "practice")));
    EXPECT_TRUE(told.empty());
    // Said once, as what it is.
    ASSERT_TRUE(j.records_waiting().has_value());
    EXPECT_NE(j.records_waiting()->find("records2.csv"), std::string::npos);
    std::size_t said = 0;
    for (const auto& l : f.said) said += l.find("他のプログラム") != std::string::npos;
    EXPECT_EQ(said, 1u);
    // Free again: the rows follow in their order, each once, without a new signal.
    held.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // retry asks twice a second
    EXPECT_TRUE(j.retry());
    EXPECT_FALSE(j.records_waiting().has_value());
    const std::string text = read_file(f.records).value_or("");
    EXPECT_LT(text.find("n=1"), text.find("n=2"));
    EXPECT_LT(text.find("n=2"), text.find("trade=T1\r\n"));
    EXPECT_LT(text.find("trade=T1\r\n"), text.find("trade=T1 win"));
    EXPECT_EQ(f.rows().size(), 4u);
}

TEST(journal, rows_still_waiting_at_the_end_are_named_and_the_next_start_writes_them_once) {
    Folder f;
    {
        Journal j("practice");
        ASSERT_EQ(j.open(f.journal, f.records).error, "");
        testing::HeldFile held(f.records);
        j.file_done("/spool/sig_1.txt", {skip_row("A:EURJPY High 15sec n=1")});
        j.file_done("/spool/sig_2.txt", {skip_row("A:EURJPY High 15sec n=2")});
        const auto left = j.finish();
        ASSERT_EQ(left.waiting.size(), 2u);
        EXPECT_NE(left.waiting[0].find("n=1"), std::string::npos);
        EXPECT_NE(left.waiting[1].find("n=2"), std::string::npos);
        EXPECT_TRUE(left.unjournaled.empty());
    }
    Taken t = reopen(f);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.rows_written, 2);
    EXPECT_EQ(f.rows().size(), 2u);
    EXPECT_EQ(reopen(f).rows_written, 0);
    EXPECT_EQ(f.rows().size(), 2u);
}

// A restart while another program still holds the record file: an earlier run's result that
// waits in the journal for it counts in the day's counters as one in the file does.
TEST(journal, results_waiting_for_the_record_file_count_in_the_next_runs_counters) {
    TempDir home;
    testing::ScopedEnv home_env{"BELNOX_HOME", home.path().string()};
    const fs::path records = home / "records2.csv";
    const std::string contract = "EURJPY|FD|15S|HIGHLOW|HIGH";
    // A run that settles one trade.
    auto settles = [&](const std::string& trade, const std::string& outcome) {
        Journal j("practice");
        ASSERT_EQ(j.open(journal_path_for(records), records).error, "");
        j.settled(trade, {{"Kestrel:" + contract,
                           contract,
                           "settled",
                           "trade=" + trade + " " + outcome,
                           {},
                           "1.9",
                           "1000.0"}});
    };
    settles("71", "負 損益-1000円 受取0円");
    testing::HeldFile held(records);
    settles("72", "勝 損益+900円 受取1900円");
    decision::Signals cfgs;
    cfgs.emplace("Kestrel", decision::new_signal("Kestrel"));
    Bridge b("practice", cfgs, home / "spool");
    ASSERT_TRUE(b.open());
    b.restore_counters();
    const auto day = b.ledger().day("Kestrel");
    EXPECT_EQ(day.loss, 1000);
    EXPECT_EQ(day.win, 900);
    EXPECT_EQ(day.streak_loss, 0);
}

// A flush to the disk that never ends (a hung drive): the order is refused with its reason
// after a bound, and the end of the run does not wait for the drive either.
TEST(journal, a_flush_that_never_ends_refuses_the_order_after_a_bound) {
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        void wait() {
            std::unique_lock lk(mu);
            cv.wait(lk, [&] { return open; });
        }
        void let_go() {
            {
                std::lock_guard g(mu);
                open = true;
            }
            cv.notify_all();
        }
    };
    Folder f;
    auto gate = std::make_shared<Gate>();
    auto j = std::make_unique<Journal>("practice");
    ASSERT_EQ(j->open(f.journal, f.records).error, "");
    j->disk_wait(0.3);
    j->flush_with([gate](const fs::path&) {
        gate->wait();
        return true;
    });
    auto line = j->sending(order_of("a", "/spool/sig_a.txt", "practice"));
    ASSERT_TRUE(line);
    auto refused = std::async(std::launch::async, [&] { return j->on_disk(*line); });
    struct LetGo {
        std::shared_ptr<Gate> gate;
        ~LetGo() { gate->let_go(); }
    } let_go{gate};
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto why = refused.get();
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("ディスクに書き終わらない"), std::string::npos) << *why;
    EXPECT_TRUE(j->problem().has_value());
    // New orders wait as for a failed flush.
    EXPECT_FALSE(j->retry());
    auto ended = std::async(std::launch::async, [&] { j.reset(); });
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace belnox::bridge
