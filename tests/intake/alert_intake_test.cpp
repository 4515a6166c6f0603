#include "intake/alert_intake.hpp"

#include "bridge/spool.hpp"
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "decision/alert.hpp"
#include "intake/make_rule.hpp"
#include "intake/mt4.hpp"
#include "support/fake_alert_windows.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace belnox::intake {
namespace fs = std::filesystem;

using Rows = std::vector<AlertRow>;

std::vector<std::string> signal_files(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.starts_with("sig_") && name.ends_with(".txt")) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(alert_watcher, passes_on_only_rows_not_seen_before) {
    AlertWatcher w;
    AlertRow a{"12:00", "USDJPY", "買い"}, b{"12:01", "EURJPY", "売り"},
        c{"12:02", "GBPJPY", "買い"};
    EXPECT_TRUE(w.feed({a, b}).empty());  // already there when watching began
    EXPECT_EQ(w.feed({a, b, c}), Rows{c});
    EXPECT_TRUE(w.feed({c}).empty());
    AlertRow d{"12:03", "AUDJPY", "売り"};
    EXPECT_EQ(w.feed({d, a, b, c}), Rows{d});  // a newer row placed first
    AlertRow a_later{"12:09", "USDJPY", "買い"};
    EXPECT_EQ(w.feed({a_later, a}), Rows{a_later});  // same message, other time: new

    AlertWatcher fresh;
    EXPECT_EQ(fresh.feed({a, b}, false), (Rows{a, b}));
}

// A row is forgotten only when a complete read shows it has left the dialog: reads of the
// top rows forget nothing, and a row that left and comes back is new.
TEST(alert_watcher, forgets_only_rows_that_have_left_the_dialog) {
    AlertWatcher w(3);
    for (int i = 0; i < 6; ++i) w.feed({{std::to_string(i)}}, false);
    EXPECT_EQ(w.remembered(), 6u);
    EXPECT_TRUE(w.feed({{"0"}}).empty());
    EXPECT_FALSE(w.crowded(6));
    EXPECT_TRUE(w.crowded(2));  // at least 4 of the 6 have left a dialog of 2 rows
    w.forget_gone({{"5"}, {"4"}});
    EXPECT_EQ(w.remembered(), 2u);
    EXPECT_EQ(w.feed({{"0"}}), Rows{{"0"}});  // left, so new when it comes again
    EXPECT_TRUE(w.feed({{"5"}, {"4"}}).empty());
}

TEST(alert_intake, pick_text_takes_the_longest_column) {
    EXPECT_EQ(pick_text({"12:00", "USDJPY", "Kestrel:EURJPY High 15sec"}),
              "Kestrel:EURJPY High 15sec");
    EXPECT_EQ(pick_text({}), "");
    EXPECT_EQ(pick_text({"ab", "cd"}), "ab");
    EXPECT_EQ(pick_text({"USDJPY", "買いシグナル"}), "USDJPY");  // counted in characters, not bytes
}

struct IntakeFixture : ::testing::Test {
    testing::TempDir dir;
    fs::path spool = dir / "KAVO_API";
    std::vector<std::string> lines;
    AltIntake intake{spool, {make_rule("MyIndi", "シグナル")}, [this](const std::string& l) {
                         lines.push_back(l);
                     }};
};

TEST_F(IntakeFixture, translates_new_rows_into_signal_files) {
    AlertRow buy{"12:00", "USDJPY,M1", "買いシグナル USDJPY"};
    AlertRow sell{"12:01", "EURJPY,M1", "売りシグナル EURJPY"};
    EXPECT_TRUE(intake.once(Rows{buy}).empty());
    EXPECT_TRUE(signal_files(spool).empty());

    auto out = intake.once(Rows{sell, buy}, 1792537314.7);
    EXPECT_EQ(out, std::vector<std::string>{"MyIndi:EURJPY Low 15sec"});
    auto files = signal_files(spool);
    ASSERT_EQ(files, std::vector<std::string>{"sig_1792537314_altwin_0001.txt"});
    EXPECT_EQ(*read_file(spool / files[0]),
              "1792537314\r\nMyIndi:EURJPY Low 15sec\r\nfrom=MT4 alert window||\r\n");
    auto want = decision::parse_alert("MyIndi:EURJPY Low 15sec");
    EXPECT_EQ(want.asset, "EURJPY");
    EXPECT_EQ(want.selection, "LOW");
    EXPECT_EQ(want.duration, "15S");
    EXPECT_EQ(intake.n_new, 1);
    EXPECT_EQ(intake.n_wrote, 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "  ★アラートから合図 … MyIndi:EURJPY Low 15sec（元: 売りシグナル EURJPY）");
    // Nothing but signal files is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(spool), fs::directory_iterator()), 1);
}

TEST_F(IntakeFixture, untranslatable_rows_are_logged_and_kept) {
    intake.once(Rows{});
    EXPECT_TRUE(intake.once(Rows{{"12:00", "なにかよく分からない文"}}).empty());
    EXPECT_TRUE(signal_files(spool).empty());
    EXPECT_EQ(intake.n_skip, 1);
    EXPECT_EQ(intake.last_why, "当てはまる規則がありません");
    EXPECT_EQ(lines.back(),
              "  （アラートを訳せません: 当てはまる規則がありません ／ なにかよく分からない文）");
}

TEST_F(IntakeFixture, writing_off_produces_no_files) {
    intake.write = false;
    intake.once(Rows{});
    EXPECT_EQ(intake.once(Rows{{"買いシグナル USDJPY"}}),
              std::vector<std::string>{"MyIndi:USDJPY High 15sec"});
    EXPECT_FALSE(fs::exists(spool));
}

TEST_F(IntakeFixture, source_name_is_ascii_only) {
    struct Case {
        std::string source, line;
    } cases[] = {{"MT4 alert", "from=MT4 alert||"},
                 {"  アラート ", "from=MT4||"},
                 {"XM口座 MT4", "from=XM MT4||"}};
    double t = 1800000000;
    for (const auto& c : cases) {
        auto s = spool_alert(spool, "A:USDJPY High 15sec", c.source, t++);
        ASSERT_TRUE(s.path) << s.why;
        EXPECT_EQ(split(*read_file(*s.path), '\n').at(2), c.line + "\r") << c.source;
    }
    auto s = spool_alert(spool, "名前:USDJPY High 15sec", "x", t);
    EXPECT_EQ(split(*read_file(*s.path), '\n').at(1), "??:USDJPY High 15sec\r");
}

TEST(alert_spool, a_name_is_used_at_most_once) {
    testing::TempDir dir;
    fs::path spool = dir / "spool";
    const double t = 1792537314.2;
    auto first = spool_alert(spool, "A:USDJPY High 15sec", "", t);
    ASSERT_TRUE(first.path) << first.why;
    EXPECT_EQ(first.path->filename(), "sig_1792537314_altwin_0001.txt");

    // The bridge moves the file to done; the next alert of that second gets a new name,
    // and the copy in done is never replaced.
    fs::create_directories(mt4::done_dir(spool));
    fs::rename(*first.path, mt4::done_dir(spool) / first.path->filename());
    auto second = spool_alert(spool, "A:EURJPY Low 15sec", "", t);
    ASSERT_TRUE(second.path);
    EXPECT_EQ(second.path->filename(), "sig_1792537314_altwin_0002.txt");
    EXPECT_NE(read_file(mt4::done_dir(spool) / first.path->filename())->find("USDJPY"),
              std::string::npos);

    // Even with both gone, a number handed out once is not handed out again.
    fs::remove(*second.path);
    auto third = spool_alert(spool, "A:GBPJPY Low 15sec", "", t);
    EXPECT_EQ(third.path->filename(), "sig_1792537314_altwin_0003.txt");

    // Names taken by someone else are skipped, never overwritten.
    ASSERT_TRUE(write_file_atomic(spool / "sig_1792537399_altwin_0001.txt", "other"));
    ASSERT_TRUE(
        write_file_atomic(mt4::done_dir(spool) / "sig_1792537399_altwin_0002.txt", "other"));
    auto fourth = spool_alert(spool, "A:AUDJPY Low 15sec", "", 1792537399.0);
    EXPECT_EQ(fourth.path->filename(), "sig_1792537399_altwin_0003.txt");
    EXPECT_EQ(read_file(spool / "sig_1792537399_altwin_0001.txt"), "other");
}

TEST(alert_spool, past_999_the_names_go_on_and_never_overwrite) {
    testing::TempDir dir;
    fs::path spool = dir / "spool";
    fs::create_directories(spool);
    for (int n = 1; n <= 999; ++n)
        ASSERT_TRUE(write_file_atomic(spool / ("sig_1792537500_altwin_" +
                                               std::string(n < 10    ? "000"
                                                           : n < 100 ? "00"
                                                                     : "0") +
                                               std::to_string(n) + ".txt"),
                                      "x"));
    auto s = spool_alert(spool, "A:USDJPY High 15sec", "", 1792537500.0);
    ASSERT_TRUE(s.path) << s.why;
    EXPECT_EQ(s.path->filename(), "sig_1792537500_altwin_1000.txt");
    EXPECT_EQ(read_file(spool / "sig_1792537500_altwin_0999.txt"), "x");
}

TEST(alert_spool, failures_are_returned_not_thrown) {
    testing::TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir / "file", "x"));
    auto s = spool_alert(dir / "file" / "spool", "A:USDJPY High 15sec", "", 1792537314.0);
    EXPECT_FALSE(s.path);
    EXPECT_NE(s.why.find("★受け口のフォルダを作れません"), std::string::npos);

    std::vector<std::string> lines;
    AltIntake intake(dir / "file" / "spool", {make_rule("A")},
                     [&](const std::string& l) { lines.push_back(l); });
    intake.once(Rows{});
    EXPECT_TRUE(intake.once(Rows{{"買い USDJPY"}}).empty());
    EXPECT_EQ(intake.n_fail, 1);
    EXPECT_EQ(intake.n_wrote, 0);
    EXPECT_NE(lines.back().find("A:USDJPY High 15sec"), std::string::npos);
}

// End to end: a stand-in alert dialog gains rows; the intake, fed by the rules store,
// polls it as the window's alert watcher does and writes what the bridge reads.
TEST(alert_intake, end_to_end_from_alert_window_to_signal_files) {
    testing::FakeAlertWindows windows;
    testing::TempDir dir;
    fs::path spool = dir / "KAVO_API";
    ASSERT_TRUE(save({make_rule("MyIndi", "シグナル")}, dir / "kavo_altrules.json"));

    std::vector<std::vector<std::string>> rows = {{"12:00", "USDJPY,M1", "買いシグナル USDJPY"}};
    windows.put_rows("mt4", rows);
    auto dialogs = platform::find_alert_windows();
    ASSERT_EQ(dialogs.size(), 1u);

    std::vector<std::string> lines;
    AltIntake intake(spool, load(dir / "kavo_altrules.json"),
                     [&](const std::string& l) { lines.push_back(l); });
    intake.source = "MT4 alert";
    intake.once(platform::read_rows(dialogs[0]).rows);  // what is there now is never passed on
    intake.last_n = platform::row_count(dialogs[0].list);

    EXPECT_TRUE(intake.poll(dialogs[0]).empty());
    EXPECT_EQ(intake.n_read, 0);  // unchanged count: nothing read

    // MT4 puts the newest alert on top.
    rows.insert(rows.begin(), {"12:01", "EURJPY,M1", "売りシグナル EURJPY"});
    rows.insert(rows.begin(), {"12:01", "GBPJPY,M1", "なにかよく分からない文"});
    windows.put_rows("mt4", rows);
    EXPECT_EQ(intake.poll(dialogs[0]), std::vector<std::string>{"MyIndi:EURJPY Low 15sec"});
    EXPECT_EQ(intake.n_read, 1);
    EXPECT_EQ(intake.n_skip, 1);

    rows.insert(rows.begin(), {"12:02", "AUDJPY,M1", "買いシグナル AUDJPY"});
    windows.put_rows("mt4", rows);
    EXPECT_EQ(intake.poll(dialogs[0]), std::vector<std::string>{"MyIndi:AUDJPY High 15sec"});

    auto files = signal_files(spool);
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::string> texts;
    for (const auto& f : files) {
        // Read exactly as the bridge's spool watcher reads it.
        ASSERT_TRUE(bridge::is_signal_name(f));
        auto read = bridge::read_signal(spool / f);
        ASSERT_TRUE(read.ok) << read.error;
        ASSERT_EQ(read.lines.size(), 3u);
        EXPECT_TRUE(bridge::embedded_time(read.lines[0]).has_value());
        EXPECT_EQ(read.lines[2], "from=MT4 alert||");
        texts.push_back(read.lines[1]);
        EXPECT_NO_THROW(decision::parse_alert(texts.back()));
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts,
              (std::vector<std::string>{"MyIndi:AUDJPY High 15sec", "MyIndi:EURJPY Low 15sec"}));

    // A hung dialog is not read at all; a closed one neither.
    windows.put("mt4", {{"title", "アラート"}, {"hung", true}, {"rows", rows}});
    EXPECT_TRUE(intake.poll(dialogs[0]).empty());
    windows.remove("mt4");
    EXPECT_TRUE(intake.poll(dialogs[0]).empty());
    EXPECT_EQ(intake.n_read, 2);
    EXPECT_EQ(intake.n_poll, 5);
}

TEST(alert_intake, poll_reads_only_the_first_eight_rows) {
    testing::FakeAlertWindows windows;
    testing::TempDir dir;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({std::to_string(i), "買いシグナル USDJPY"});
    windows.put_rows("mt4", rows);
    auto d = platform::find_alert_windows().at(0);
    AltIntake intake(
        dir / "spool", {make_rule("A")}, [](const std::string&) {}, false);
    intake.poll(d);  // first read only marks
    EXPECT_EQ(intake.watcher.remembered(), 8u);
    rows.push_back({"new", "売りシグナル USDJPY"});  // at the bottom, beyond the first 8
    windows.put_rows("mt4", rows);
    EXPECT_TRUE(intake.poll(d).empty());
    EXPECT_EQ(intake.n_read, 2);
}

// A dialog that keeps only its newest rows: the rows that fall off its end are forgotten
// after a complete read, so the memory stays near the dialog's length, and every poll passes
// on exactly the row that came.
TEST(alert_intake, a_dialog_that_drops_its_oldest_rows_keeps_the_memory_short) {
    testing::FakeAlertWindows windows;
    testing::TempDir dir;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 20; ++i) rows.insert(rows.begin(), {std::to_string(i), "買い USDJPY"});
    windows.put_rows("mt4", rows);
    auto d = platform::find_alert_windows().at(0);
    AltIntake intake(
        dir / "spool", {make_rule("A")}, [](const std::string&) {}, false);
    intake.watcher = AlertWatcher(5);
    EXPECT_TRUE(intake.once(platform::read_rows(d).rows).empty());
    intake.last_n = 20;
    for (int i = 20; i < 60; ++i) {
        rows.insert(rows.begin(), {std::to_string(i), i % 2 ? "売り USDJPY" : "買い USDJPY"});
        if (i % 3 == 0) rows.resize(rows.size() - 2);  // the dialog lets its oldest go
        windows.put_rows("mt4", rows);
        EXPECT_EQ(intake.poll(d),
                  std::vector<std::string>{i % 2 ? "A:USDJPY Low 15sec" : "A:USDJPY High 15sec"})
            << i;
        EXPECT_LE(intake.watcher.remembered(), rows.size() + 6) << i;
    }
    EXPECT_EQ(intake.n_new, 40);
}

// A read that stops short is never taken for the whole list: before watching began it
// marks nothing (older rows would later pass for new ones), and afterwards the rows behind
// the failure are read on the next poll, not left until the next alert changes the count.
TEST(alert_intake, poll_reads_again_after_a_read_cut_short) {
    testing::FakeAlertWindows windows;
    testing::TempDir dir;
    auto hanging = [](const std::vector<std::vector<std::string>>& rows) {
        return nlohmann::json{{"title", "アラート"}, {"hang_at_row", 1}, {"rows", rows}};
    };
    std::vector<std::vector<std::string>> rows = {{"1", "買いシグナル USDJPY"},
                                                  {"2", "売りシグナル USDJPY"}};
    windows.put("mt4", hanging(rows));
    auto d = platform::find_alert_windows().at(0);
    AltIntake intake(
        dir / "spool", {make_rule("A")}, [](const std::string&) {}, false);
    EXPECT_TRUE(intake.poll(d).empty());
    EXPECT_FALSE(intake.watcher.started());
    EXPECT_EQ(intake.read_problem, "★行 1 で返事がありません");

    windows.put_rows("mt4", rows);
    EXPECT_TRUE(intake.poll(d).empty());  // the first complete read only marks
    EXPECT_TRUE(intake.read_problem.empty());

    rows.insert(rows.begin(), {"3", "買いシグナル GBPJPY"});  // behind the row that hangs
    rows.insert(rows.begin(), {"4", "売りシグナル EURJPY"});
    windows.put("mt4", hanging(rows));
    EXPECT_EQ(intake.poll(d), std::vector<std::string>{"A:EURJPY Low 15sec"});
    windows.put_rows("mt4", rows);  // same count, answering again
    EXPECT_EQ(intake.poll(d), std::vector<std::string>{"A:GBPJPY High 15sec"});
    EXPECT_TRUE(intake.poll(d).empty());
    EXPECT_EQ(intake.n_read, 4);
}

TEST(alert_intake, once_without_rows_reads_the_first_dialog) {
    testing::FakeAlertWindows windows;
    testing::TempDir dir;
    AltIntake intake(
        dir / "spool", {make_rule("A")}, [](const std::string&) {}, false);
    EXPECT_TRUE(intake.once().empty());  // no dialog
    windows.put_rows("mt4", {{"x", "買い USDJPY"}});
    EXPECT_TRUE(intake.once().empty());
    windows.put_rows("mt4", {{"y", "売り USDJPY"}, {"x", "買い USDJPY"}});
    EXPECT_EQ(intake.once(), std::vector<std::string>{"A:USDJPY Low 15sec"});
}

}  // namespace belnox::intake
