#include "intake/alert_watch.hpp"

#include "common/files.hpp"
#include "common/text.hpp"
#include "intake/make_rule.hpp"
#include "support/fake_alert_windows.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace belnox::intake {
namespace {

namespace fs = std::filesystem;
using Cells = std::vector<std::vector<std::string>>;

// The alert texts of the signal files in the spool folder, sorted.
std::vector<std::string> spooled_alerts(const fs::path& spool) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(spool, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!name.starts_with("sig_")) continue;
        auto lines = split(read_file(it->path()).value_or(""), '\n');
        if (lines.size() > 1) out.push_back(trim(lines[1]));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A watcher on its own thread over stand-in alert windows, a rules store and a spool
// folder in a temporary folder, with short pauses so that a test takes well under a second.
class AlertWatchRun : public ::testing::Test {
protected:
    testing::FakeAlertWindows windows;
    testing::TempDir dir;
    fs::path rules_file = dir / "kavo_altrules.json";
    fs::path spool = dir / "KAVO_API";

    std::mutex log_mutex;
    std::vector<std::string> lines;

    std::atomic<bool> stop{false};
    std::unique_ptr<AlertWatch> watch;
    std::thread thread;

    void start(AlertWatch::Wait wait = {}) {
        WatchOptions o;
        o.spool = spool;
        o.rules_file = rules_file;
        o.interval = 0.002;
        o.retry = 0.01;
        watch = std::make_unique<AlertWatch>(
            o,
            [this](const std::string& line) {
                std::lock_guard g(log_mutex);
                lines.push_back(line);
            },
            std::move(wait));
        thread = std::thread([this] { watch->run(stop); });
    }

    void TearDown() override {
        stop = true;
        if (thread.joinable()) thread.join();
    }

    // Waits for a condition with a generous bound; false when it never came.
    static bool eventually(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::size_t logged(const std::string& part) {
        std::lock_guard g(log_mutex);
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }

    // Replaces the rules store in one step, its time moved on beforehand, so that the
    // watcher sees exactly one change even where the file system keeps times coarsely.
    void store_rules(const std::vector<AltRule>& rules) {
        const auto staged = dir / "staged.json";
        ASSERT_TRUE(save(rules, staged));
        swap_in(staged);
    }
    void store_rules_text(const std::string& text) {
        const auto staged = dir / "staged.json";
        ASSERT_TRUE(write_file_atomic(staged, text));
        swap_in(staged);
    }
    void swap_in(const fs::path& staged) {
        static int step = 0;
        fs::last_write_time(staged,
                            fs::file_time_type::clock::now() + std::chrono::seconds(10 * ++step));
        fs::rename(staged, rules_file);
    }
};

// Across a reload of the rules the rows already seen stay seen: the row on screen before
// the reload is not written again, and the row after it is written once, by the new rules.
TEST_F(AlertWatchRun, a_rules_reload_keeps_the_rows_already_seen) {
    store_rules({make_rule("Old", "シグナル")});
    Cells rows = {{"12:00", "買いシグナル USDJPY"}};
    windows.put_rows("mt4", rows);
    start();
    ASSERT_TRUE(eventually([&] { return watch->counts().watching; }));
    EXPECT_TRUE(spooled_alerts(spool).empty());  // there before watching began

    rows.insert(rows.begin(), {"12:01", "売りシグナル EURJPY"});
    windows.put_rows("mt4", rows);
    ASSERT_TRUE(eventually([&] { return watch->counts().wrote == 1; }));

    store_rules({make_rule("New", "シグナル")});
    ASSERT_TRUE(eventually([&] { return watch->counts().rule_loads == 2; }));
    rows.insert(rows.begin(), {"12:02", "買いシグナル GBPJPY"});
    windows.put_rows("mt4", rows);
    ASSERT_TRUE(eventually([&] { return watch->counts().wrote == 2; }));

    stop = true;
    thread.join();
    EXPECT_EQ(spooled_alerts(spool),
              (std::vector<std::string>{"New:GBPJPY High 15sec", "Old:EURJPY Low 15sec"}));
    auto c = watch->counts();
    EXPECT_EQ(c.fresh, 2);
    EXPECT_EQ(c.late, 0);
    EXPECT_EQ(logged("読み方の規則を読み直しました（1件）"), 1u);
}

// A store that cannot be read leaves the rules in use as they are and says so once; the
// repaired file is taken up at its next change.
TEST_F(AlertWatchRun, an_unreadable_rules_store_keeps_the_rules_in_use) {
    store_rules({make_rule("Old", "シグナル")});
    Cells rows = {{"12:00", "x"}};
    windows.put_rows("mt4", rows);
    start();
    ASSERT_TRUE(eventually([&] { return watch->counts().watching; }));

    store_rules_text("{\"ver\": 1, \"rules\": [{\"name\"");
    ASSERT_TRUE(eventually([&] { return logged("★読み方の規則のファイルが読めません") == 1; }));
    EXPECT_EQ(logged("いままでの規則のまま続けます"), 1u);
    rows.insert(rows.begin(), {"12:01", "買いシグナル USDJPY"});
    windows.put_rows("mt4", rows);
    ASSERT_TRUE(eventually([&] { return watch->counts().wrote == 1; }));
    EXPECT_EQ(spooled_alerts(spool), std::vector<std::string>{"Old:USDJPY High 15sec"});

    // Repaired by hand (a save refuses to replace a store it cannot read).
    store_rules_text("{\"ver\": 1, \"rules\": []}");
    ASSERT_TRUE(eventually([&] { return watch->counts().rule_loads == 2; }));
    EXPECT_EQ(logged("★読み方の規則のファイルが読めません"), 1u);
}

// Only alerts seen arriving become signals: a row that appeared while the dialog was gone,
// and rows behind a first read that stopped short, are never written (their time is
// unknown); each failure is said once and waited out with the retry pause.
TEST_F(AlertWatchRun, failures_pause_and_never_pass_on_rows_not_seen_arriving) {
    std::mutex waits_mutex;
    std::vector<double> waits;
    store_rules({make_rule("A", "シグナル")});
    Cells rows = {{"12:00", "買いシグナル USDJPY"}, {"12:00", "売りシグナル USDJPY"}};
    // A dialog whose second row gets no answer: a first read cut short marks nothing.
    windows.put("mt4", {{"title", "アラート"}, {"hang_at_row", 1}, {"rows", rows}});
    start([&](double seconds, const std::atomic<bool>&) {
        {
            std::lock_guard g(waits_mutex);
            waits.push_back(seconds);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(eventually([&] { return watch->counts().retries >= 3; }));
    EXPECT_FALSE(watch->counts().watching);
    EXPECT_EQ(logged("★アラート窓を読めません: ★行 1 で返事がありません"), 1u);
    {
        std::lock_guard g(waits_mutex);
        EXPECT_TRUE(std::all_of(waits.begin(), waits.end(), [](double s) { return s == 0.01; }))
            << "a failure is followed by the retry pause, not by the next poll at once";
    }

    windows.put_rows("mt4", rows);  // answers again: everything on it is marked, none written
    ASSERT_TRUE(eventually([&] { return watch->counts().watching; }));
    EXPECT_EQ(logged("アラート窓を見張ります（いまの 2 行は流しません）"), 1u);

    windows.remove("mt4");
    ASSERT_TRUE(eventually([&] { return !watch->counts().watching; }));
    rows.insert(rows.begin(), {"12:05", "買いシグナル EURJPY"});  // while no dialog is read
    windows.put_rows("mt4", rows);
    ASSERT_TRUE(eventually([&] { return watch->counts().watching; }));
    EXPECT_EQ(watch->counts().late, 1);
    EXPECT_EQ(logged("1件は合図にしません（遅れています）: 買いシグナル EURJPY"), 1u);

    rows.insert(rows.begin(), {"12:06", "売りシグナル GBPJPY"});
    windows.put_rows("mt4", rows);
    ASSERT_TRUE(eventually([&] { return watch->counts().wrote == 1; }));
    {
        std::lock_guard g(waits_mutex);
        EXPECT_EQ(waits.back(), 0.002);  // watching again: the poll interval
    }

    windows.put("mt4", {{"title", "アラート"}, {"hung", true}, {"rows", rows}});
    ASSERT_TRUE(eventually([&] { return !watch->counts().watching; }));
    const long retries = watch->counts().retries;
    ASSERT_TRUE(eventually([&] { return watch->counts().retries >= retries + 3; }));
    // Said once for the closed dialog and once for the hung one, not once per retry.
    EXPECT_EQ(logged("★アラート窓から返事がありません"), 2u);
    EXPECT_EQ(logged("★アラート窓を読めません: ★件数を聞けません"), 1u);

    stop = true;
    thread.join();
    EXPECT_EQ(spooled_alerts(spool), std::vector<std::string>{"A:GBPJPY Low 15sec"});
    EXPECT_EQ(logged("アラート窓の見張りを終えました"), 1u);
}

// However long the dialog is, exactly the rows that arrive while it is watched become
// signals: one at a time or several between two polls, on top of more rows than the
// watcher's memory (400) holds; none of the rows there before watching began.
TEST_F(AlertWatchRun, exactly_the_new_rows_whatever_the_length_of_the_dialog) {
    struct Case {
        int at_start;
        std::vector<int> added;  // rows put on top at once, step by step
    };
    const Case cases[] = {
        {410, {1}},
        {395, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {399, {3, 2, 12}},
        {5, {1, 9, 1}},
    };
    store_rules({make_rule("A", "シグナル")});
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.at_start << " rows at start");
        int n = 0;
        Cells rows;
        auto add_on_top = [&](int k) {
            for (int i = 0; i < k; ++i)
                rows.insert(rows.begin(), {"12:00", "買いシグナル USDJPY #" + std::to_string(++n)});
        };
        add_on_top(c.at_start);
        windows.put_rows("mt4", rows);
        {
            std::lock_guard g(log_mutex);
            lines.clear();
        }
        start();
        ASSERT_TRUE(eventually([&] { return watch->counts().watching; }));
        std::vector<std::string> expected;
        for (int k : c.added) {
            add_on_top(k);
            for (int i = 0; i < k; ++i)
                expected.push_back("買いシグナル USDJPY #" + std::to_string(n - i));
            windows.put_rows("mt4", rows);
            const long want = static_cast<long>(expected.size());
            ASSERT_TRUE(eventually([&] { return watch->counts().fresh >= want; }));
        }
        // Any row passed on wrongly would have come with the last read; a few more polls
        // of the unchanged dialog add nothing.
        const long polls = watch->counts().polls;
        ASSERT_TRUE(eventually([&] { return watch->counts().polls > polls + 5; }));
        stop = true;
        thread.join();
        stop = false;

        std::vector<std::string> passed_on;
        {
            std::lock_guard g(log_mutex);
            for (const auto& l : lines)
                if (auto at = l.find("（元: "); at != std::string::npos)
                    passed_on.push_back(l.substr(
                        at + std::string("（元: ").size(),
                        l.size() - at - std::string("（元: ").size() - std::string("）").size()));
        }
        std::sort(passed_on.begin(), passed_on.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(passed_on, expected);
        EXPECT_EQ(watch->counts().wrote, static_cast<long>(expected.size()));
        EXPECT_EQ(watch->counts().late, 0);
        fs::remove_all(spool);
    }
}

// A missing rules store is a new one: the watcher runs without rules, and takes them up
// once the store is written.
TEST_F(AlertWatchRun, a_missing_rules_store_is_taken_up_when_written) {
    Cells rows = {{"12:00", "x"}};
    windows.put_rows("mt4", rows);
    start();
    ASSERT_TRUE(eventually([&] { return watch->counts().watching; }));
    EXPECT_EQ(logged("読み方の規則を読みました（0件、ファイルはまだありません）"), 1u);
    rows.insert(rows.begin(), {"12:01", "買いシグナル USDJPY"});
    windows.put_rows("mt4", rows);
    ASSERT_TRUE(eventually([&] { return watch->counts().skipped == 1; }));

    store_rules({make_rule("A", "シグナル")});
    ASSERT_TRUE(eventually([&] { return watch->counts().rule_loads == 2; }));
    rows.insert(rows.begin(), {"12:02", "売りシグナル USDJPY"});
    windows.put_rows("mt4", rows);
    ASSERT_TRUE(eventually([&] { return watch->counts().wrote == 1; }));
    EXPECT_EQ(spooled_alerts(spool), std::vector<std::string>{"A:USDJPY Low 15sec"});
}

// The log says each alert made into a signal, and a pass that stumbles says so in the
// watcher's own words and is tried again; the hook hears every alert.
TEST_F(AlertWatchRun, says_each_alert_and_a_stumble_in_its_own_words) {
    store_rules({make_rule("A", "シグナル")});
    Cells rows = {{"12:00", "x"}};
    windows.put_rows("mt4", rows);
    std::atomic<bool> thrown{false};
    WatchOptions o;
    o.spool = spool;
    o.rules_file = rules_file;
    o.interval = 0.002;
    o.retry = 0.01;
    watch = std::make_unique<AlertWatch>(o, [&](const std::string& line) {
        // The first rules line throws, as a failing step would.
        if (line.starts_with("読み方の規則") && !thrown.exchange(true))
            throw std::runtime_error("ディスクが外れました");
        std::lock_guard g(log_mutex);
        lines.push_back(line);
    });
    std::mutex heard_mutex;
    std::vector<std::string> heard;
    watch->on_alert([&](const std::string& alert) {
        std::lock_guard g(heard_mutex);
        heard.push_back(alert);
    });
    thread = std::thread([this] { watch->run(stop); });
    ASSERT_TRUE(eventually([&] { return watch->counts().watching; }));
    EXPECT_EQ(logged("★アラート窓の見張りでつまずきました: ディスクが外れました"), 1u);
    EXPECT_EQ(logged("アラート窓を見張ります（いまの 1 行は流しません）"), 1u);

    rows.insert(rows.begin(), {"12:01", "買いシグナル USDJPY"});
    windows.put_rows("mt4", rows);
    ASSERT_TRUE(eventually([&] { return watch->counts().wrote == 1; }));
    stop = true;
    thread.join();  // before the hooks' locals go
    EXPECT_EQ(logged("アラートを受け取りました … A:USDJPY High 15sec"), 1u);
    EXPECT_EQ(heard, std::vector<std::string>{"A:USDJPY High 15sec"});
}

}  // namespace belnox::intake
