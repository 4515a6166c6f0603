#include "bridge/spool.hpp"
#include "bridge/spool_watch.hpp"
#include "common/log.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace belnox::bridge {
namespace fs = std::filesystem;
using belnox::testing::TempDir;

namespace {

void write_signal(const fs::path& p, const std::string& body, double mtime) {
    std::ofstream(p, std::ios::binary) << body;
    auto tp = std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(mtime))));
    fs::last_write_time(p, tp);
}

decision::Signals families(long long a_priority, long long b_priority) {
    decision::Signals s;
    s["A"] = decision::new_signal("A");
    s["A"]["priority"] = a_priority;
    s["B"] = decision::new_signal("B");
    s["B"]["priority"] = b_priority;
    return s;
}

}  // namespace

TEST(spool, names_and_reading_rules) {
    EXPECT_TRUE(is_signal_name("sig_1760000000_altwin_0001.txt"));
    for (const char* bad :
         {"sig_1.TXT", "SIG_1.txt", "check_sig_1.txt", "sig_1.txt.part", "note.txt"})
        EXPECT_FALSE(is_signal_name(bad)) << bad;
    EXPECT_EQ(signal_lines("1760000000\r\n\r\n  Kestrel:EURJPY High 15sec \rfrom=a||\n"),
              (std::vector<std::string>{"1760000000", "Kestrel:EURJPY High 15sec", "from=a||"}));
    EXPECT_EQ(signal_lines("1\nA:\xE3\x81\x82 High 1min"),
              (std::vector<std::string>{"1", "A:\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD High 1min"}));
    EXPECT_TRUE(signal_lines(" \n\n").empty());
}

TEST(spool, signal_time_prefers_the_finer_file_time) {
    // The embedded time has whole seconds; the file time keeps the fraction when close.
    EXPECT_EQ(signal_time(1000, 1000.6), 1000.6);
    EXPECT_EQ(signal_time(1000, 1600.0), 1000.0);  // 600 s apart: the writer's time wins
    EXPECT_EQ(signal_time(std::nullopt, 1000.6), 1000.6);
    EXPECT_EQ(signal_time(1000, std::nullopt), 1000.0);
    EXPECT_EQ(signal_time(0, std::nullopt), std::nullopt);
    EXPECT_EQ(signal_time(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(embedded_time("1760000000"), 1760000000);
    for (const char* bad : {"", "-5", "12a", "1.5", "99999999999999999999"})
        EXPECT_FALSE(embedded_time(bad)) << bad;
}

TEST(spool, pending_files_by_priority_then_age_then_name) {
    TempDir dir;
    write_signal(dir / "sig_a.txt", "1\nA:EURJPY High 15sec\n", 1000);
    write_signal(dir / "sig_b.txt", "1\nB:EURJPY High 15sec\n", 900);
    write_signal(dir / "sig_u.txt", "1\nUnknown:EURJPY High 15sec\n", 100);
    std::vector<std::string> names{"sig_a.txt", "sig_gone.txt", "sig_u.txt", "sig_b.txt"};
    EXPECT_EQ(order_pending(names, dir.path(), families(5, 5)),
              (std::vector<std::string>{"sig_b.txt", "sig_a.txt", "sig_gone.txt", "sig_u.txt"}));
    EXPECT_EQ(order_pending(names, dir.path(), families(1, 9)),
              (std::vector<std::string>{"sig_a.txt", "sig_b.txt", "sig_gone.txt", "sig_u.txt"}));
    EXPECT_EQ(order_pending(names, dir.path(), families(9, 1)),
              (std::vector<std::string>{"sig_b.txt", "sig_a.txt", "sig_gone.txt", "sig_u.txt"}));
    EXPECT_EQ(order_pending(names, dir.path(), families(0, 5)).front(),
              "sig_b.txt");  // 0 counts as 5
}

TEST(spool, move_into_done_or_delete) {
    TempDir dir;
    write_signal(dir / "sig_1.txt", "new", 1);
    fs::create_directories(dir / "done");
    std::ofstream(dir / "done" / "sig_1.txt") << "old";
    move_to_done(dir / "sig_1.txt", dir / "done");
    EXPECT_FALSE(fs::exists(dir / "sig_1.txt"));
    std::ifstream in(dir / "done" / "sig_1.txt");
    std::string body;
    in >> body;
    EXPECT_EQ(body, "new");
    // done cannot be created (a file is in the way): the signal file is deleted instead.
    write_signal(dir / "sig_2.txt", "x", 1);
    std::ofstream(dir / "blocked") << "x";
    move_to_done(dir / "sig_2.txt", dir / "blocked");
    EXPECT_FALSE(fs::exists(dir / "sig_2.txt"));
}

}  // namespace belnox::bridge

namespace belnox::bridge {

TEST(spool_watch, a_folder_that_cannot_be_listed_is_said_once_and_again_when_it_is_back) {
    TempDir dir;
    std::vector<std::string> said;
    ScopedLogSink sink([&](const std::string& l) { said.push_back(l); });
    std::vector<std::string> taken;
    SpoolWatch watch(dir / "gone", 0.05, false, 600,
                     {.ready = [] { return true; },
                      .signals = [] { return decision::Signals{}; },
                      .signal = [&](const fs::path&, const std::string& text, auto,
                                    auto) { taken.push_back(text); }});
    std::atomic<bool> stop{false};
    EXPECT_FALSE(watch.pass(stop));
    EXPECT_FALSE(watch.pass(stop));
    ASSERT_TRUE(watch.error().has_value());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("★合図フォルダを読めません")) << said[0];

    fs::create_directories(dir / "gone");
    write_signal(dir / "gone" / "sig_1_a_0001.txt", "1\nKestrel:EURJPY High 15sec\n", 1);
    EXPECT_TRUE(watch.pass(stop));
    EXPECT_FALSE(watch.error().has_value());
    ASSERT_EQ(said.size(), 2u);
    EXPECT_TRUE(said[1].starts_with("合図フォルダをまた読めるようになりました")) << said[1];
    EXPECT_EQ(taken, std::vector<std::string>{"Kestrel:EURJPY High 15sec"});
}

}  // namespace belnox::bridge

namespace belnox::bridge {

// A handled file that cannot be put away yet (on Windows: another program holds it open)
// is tried again on every pass until it goes.
TEST(spool_watch, a_handled_file_that_cannot_be_put_away_is_tried_again) {
    TempDir dir;
    fs::path spool = dir / "spool";
    // A non-empty folder by a signal's name can be neither moved into done (a file stands in
    // its way) nor deleted: the same outcome as a file held open on Windows.
    fs::create_directories(spool / "sig_1_a_0001.txt" / "inside");
    std::ofstream(spool / "done") << "not a folder";
    SpoolWatch watch(spool, 0.05, false, 600,
                     {.ready = [] { return false; },
                      .signals = [] { return decision::Signals{}; },
                      .signal = [](const fs::path&, const std::string&, auto, auto) {}});
    std::atomic<bool> stop{false};
    watch.dispose(spool / "sig_1_a_0001.txt");
    EXPECT_EQ(watch.left_behind(), 1u);
    EXPECT_TRUE(watch.pass(stop));
    EXPECT_EQ(watch.left_behind(), 1u);

    fs::remove(spool / "sig_1_a_0001.txt" / "inside");  // let go
    EXPECT_TRUE(watch.pass(stop));
    EXPECT_EQ(watch.left_behind(), 0u);
    EXPECT_FALSE(fs::exists(spool / "sig_1_a_0001.txt"));
}

}  // namespace belnox::bridge
