#include "bridge/spool.hpp"
#include "bridge/spool_watch.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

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
    EXPECT_TRUE(signal_lines(" \n\n").empty());
}

namespace {

// UTF-16 as MQL4 writes it by default (with its byte order mark, either order of bytes).
std::string utf16(std::u16string_view text, bool big_endian, bool bom = true) {
    std::string out;
    auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    };
    if (bom) put(u'\uFEFF');
    for (char16_t u : text) put(u);
    return out;
}

}  // namespace

// A signal file is read as text: UTF-16 after its byte order mark, UTF-8 with or without
// one, anything else byte by byte (ASCII kept, every other byte U+FFFD). No control
// character comes out of it, whatever the file holds.
TEST(spool, signal_files_are_read_as_text_in_the_encodings_writers_use) {
    const std::string alert = "Kestrel:EURJPY High 15sec";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"UTF-16 LE",
         utf16(u"1760000000\r\nKestrel:EURJPY High 15sec\r\nfrom=x||\r\n", false),
         {"1760000000", alert, "from=x||"}},
        {"UTF-16 BE",
         utf16(u"1760000000\nKestrel:EURJPY High 15sec\n", true),
         {"1760000000", alert}},
        {"UTF-16 full-width",
         utf16(u"1\r\n\u3000Ｋ:ＵＳＤＪＰＹ　Ｈｉｇｈ　１５ｓｅｃ\r\n", false),
         {"1", "Ｋ:ＵＳＤＪＰＹ　Ｈｉｇｈ　１５ｓｅｃ"}},
        {"UTF-16 odd last byte", utf16(u"1\nA", false) + "x", {"1", "A\xEF\xBF\xBD"}},
        {"UTF-8 with BOM",
         "\xEF\xBB\xBF"
         "1\nKestrel:EURJPY High 15sec\n",
         {"1", alert}},
        {"UTF-8", "1\nA:\xE3\x81\x82 High 1min", {"1", "A:\xE3\x81\x82 High 1min"}},
        {"not UTF-8 (Shift_JIS)",
         "1\nA:\x82\xA0 High 1min",
         {"1", "A:\xEF\xBF\xBD\xEF\xBF\xBD High 1min"}},
        {"UTF-16 without BOM", utf16(u"1\n", false, false), {"1\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
        {"control characters",
         std::string("1\nA:EURJPY\x00High\x1B"
                     "15sec\x7F\tx\n",
                     25),
         {"1",
          "A:EURJPY\xEF\xBF\xBDHigh\xEF\xBF\xBD"
          "15sec\xEF\xBF\xBD x"}},
        {"C1 control in UTF-8",
         "1\nA\xC2\x85"
         "B\n",
         {"1",
          "A\xEF\xBF\xBD"
          "B"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(signal_lines(c.bytes), c.lines) << c.what;
        write_signal(dir / "sig_x.txt", c.bytes, 1);
        auto read = read_signal(dir / "sig_x.txt");
        ASSERT_TRUE(read.ok) << c.what;
        EXPECT_EQ(read.lines, c.lines) << c.what;
    }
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
    // A UTF-16 file is read for its family like any other.
    write_signal(dir / "sig_b.txt", utf16(u"1\r\nB:EURJPY High 15sec\r\n", false), 900);
    EXPECT_EQ(order_pending(names, dir.path(), families(9, 1)).front(), "sig_b.txt");
}

TEST(spool, move_into_done_or_delete) {
    TempDir dir;
    write_signal(dir / "sig_1.txt", "new", 1);
    fs::create_directories(dir / "done");
    std::ofstream(dir / "done" / "sig_1.txt") << "old";
    move_into(dir / "sig_1.txt", dir / "done");
    EXPECT_FALSE(fs::exists(dir / "sig_1.txt"));
    std::ifstream in(dir / "done" / "sig_1.txt");
    std::string body;
    in >> body;
    EXPECT_EQ(body, "new");
    // done cannot be created (a file is in the way): the signal file is deleted instead.
    write_signal(dir / "sig_2.txt", "x", 1);
    std::ofstream(dir / "blocked") << "x";
    EXPECT_EQ(move_into(dir / "sig_2.txt", dir / "blocked"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "sig_2.txt"));
}

}  // namespace belnox::bridge

namespace belnox::bridge {

TEST(spool_watch, a_folder_that_cannot_be_listed_is_said_once_and_again_when_it_is_back) {
    TempDir dir;
    std::vector<std::string> said;
    ScopedLogSink sink([&](const std::string& l) { said.push_back(l); });
    std::vector<std::string> taken;
    SpoolWatch watch(
        dir / "gone", 0.05, false, 600,
        {.ready = [] { return true; },
         .signals = [] { return std::make_shared<const decision::Signals>(); },
         .signal =
             [&](const fs::path&, const std::string&, const std::string& text, auto, auto) {
                 taken.push_back(text);
                 return true;
             },
         .idle = {},
         .disposed = {}});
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
namespace {

// A watcher over a folder, with what it took, moved and said.
struct Watched {
    TempDir dir;
    fs::path spool = dir / "spool";
    std::vector<std::string> said, taken, moved, stuck;
    ScopedLogSink sink{[this](const std::string& l) { said.push_back(l); }};
    bool take = true;
    std::function<void(const fs::path&)> on_take;  // runs as a signal is taken
    SpoolWatch watch{
        spool,
        0.05,
        false,
        600,
        {.ready = [] { return true; },
         .signals = [] { return std::make_shared<const decision::Signals>(); },
         .signal =
             [this](const fs::path& path, const std::string&, const std::string& text, auto, auto) {
                 if (take) taken.push_back(text);
                 if (take && on_take) on_take(path);
                 return take;
             },
         .idle = {},
         .disposed =
             [this](const std::string& key, const std::optional<std::string>& why) {
                 (why ? stuck : moved).push_back(path_text(fs::path(key).filename()));
             }}};
    std::atomic<bool> stop{false};

    Watched() { fs::create_directories(spool); }
    std::size_t said_with(const std::string& part) const {
        return std::count_if(said.begin(), said.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
    }
};

}  // namespace

TEST(spool_watch, only_plain_files_are_signals_and_each_other_thing_is_said_once) {
    Watched w;
    ASSERT_EQ(::mkfifo((w.spool / "sig_fifo.txt").c_str(), 0600), 0);
    fs::create_directories(w.spool / "sig_dir.txt");
    const fs::path secret = w.dir / "secret.txt";
    std::ofstream(secret) << "1\nKestrel:EURJPY High 15sec secret\n";
    fs::create_symlink(secret, w.spool / "sig_link.txt");
    fs::create_symlink(w.dir / "nowhere", w.spool / "sig_dangling.txt");
    write_signal(w.spool / "sig_ok.txt", "1\nKestrel:EURJPY High 15sec\n", 1);
    // A FIFO would hold a reader for good: these passes return at all only if it is never
    // opened.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.watch.pass(w.stop));
    EXPECT_EQ(w.taken, std::vector<std::string>{"Kestrel:EURJPY High 15sec"});
    EXPECT_EQ(w.said_with("合図ファイルではないため扱いません"), 4u);
    EXPECT_EQ(w.said_with("（FIFO）: sig_fifo.txt"), 1u);
    EXPECT_EQ(w.said_with("（フォルダ）: sig_dir.txt"), 1u);
    EXPECT_EQ(w.said_with("（リンク）: sig_link.txt"), 1u);
    EXPECT_EQ(w.said_with("（リンク）: sig_dangling.txt"), 1u);
    EXPECT_EQ(w.said_with("secret"), 0u);
    for (const char* name : {"sig_fifo.txt", "sig_dir.txt", "sig_link.txt"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(w.spool / name))) << name;
    EXPECT_EQ(w.moved, std::vector<std::string>{"sig_ok.txt"});
}

TEST(spool_watch, files_that_are_not_signals_leave_with_a_line_each) {
    Watched w;
    write_signal(w.spool / "sig_empty.txt", "", 1);
    write_signal(w.spool / "sig_one.txt", "1\n", 1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.watch.pass(w.stop));
    EXPECT_TRUE(w.taken.empty());
    EXPECT_EQ(w.said_with("合図の形ではないため done に移します（空のファイル）: sig_empty.txt"),
              1u);
    EXPECT_EQ(w.said_with("合図の形ではないため done に移します（1行だけのファイル）: sig_one.txt"),
              1u);
    EXPECT_TRUE(fs::exists(w.spool / "done" / "sig_empty.txt"));
    EXPECT_TRUE(fs::exists(w.spool / "done" / "sig_one.txt"));
}

TEST(spool_watch, a_signal_not_taken_stays_and_files_an_earlier_run_handled_are_never_taken) {
    Watched w;
    write_signal(w.spool / "sig_wait.txt", "1\nKestrel:EURJPY High 15sec wait\n", 1);
    write_signal(w.spool / "sig_done.txt", "1\nKestrel:EURJPY High 15sec done\n", 1);
    w.watch.remember({w.watch.key("sig_done.txt"), w.watch.key("sig_gone.txt")});
    w.take = false;
    ASSERT_TRUE(w.watch.pass(w.stop));
    EXPECT_TRUE(fs::exists(w.spool / "sig_wait.txt"));  // not taken: still there
    EXPECT_EQ(w.moved, (std::vector<std::string>{"sig_done.txt", "sig_gone.txt"}));
    w.take = true;
    ASSERT_TRUE(w.watch.pass(w.stop));
    EXPECT_EQ(w.taken, std::vector<std::string>{"Kestrel:EURJPY High 15sec wait"});
}

// A file is taken once, known by its name and the file itself: a new file written under a
// name used before (after the first was moved away) is a new signal, said in the log, as
// often as it happens; a file of an earlier run is still never taken.
TEST(spool_watch, a_file_name_used_again_is_a_new_signal) {
    Watched w;
    w.watch.remember({w.watch.key("sig_earlier.txt")});
    write_signal(w.spool / "sig_earlier.txt", "1\nKestrel:EURJPY High 15sec earlier\n", 1);
    for (const char* text : {"first", "second", "third"}) {
        write_signal(w.spool / "sig_x.txt", std::string("1\nKestrel:EURJPY High 15sec ") + text, 1);
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(w.watch.pass(w.stop));
        EXPECT_FALSE(fs::exists(w.spool / "sig_x.txt")) << text;
    }
    EXPECT_EQ(w.taken, (std::vector<std::string>{"Kestrel:EURJPY High 15sec first",
                                                 "Kestrel:EURJPY High 15sec second",
                                                 "Kestrel:EURJPY High 15sec third"}));
    EXPECT_EQ(w.said_with("前に扱った名前の合図ファイルがまた置かれました"), 2u);
    EXPECT_TRUE(fs::exists(w.spool / "done" / "sig_earlier.txt"));

    // The earlier run's name is free too once its file has gone.
    write_signal(w.spool / "sig_earlier.txt", "1\nKestrel:EURJPY High 15sec later\n", 1);
    ASSERT_TRUE(w.watch.pass(w.stop));
    EXPECT_EQ(w.taken.back(), "Kestrel:EURJPY High 15sec later");
}

// A handled file that cannot be put away yet (on Windows: another program holds it open) is
// tried again on every pass until it goes, said once, and never taken again.
TEST(spool_watch, a_handled_file_that_cannot_be_put_away_is_tried_again_and_said_once) {
    Watched w;
    write_signal(w.spool / "sig_held.txt", "1\nKestrel:EURJPY High 15sec\n", 1);
    // Once taken, the file can be neither moved nor deleted, as a file another program holds
    // open: a folder with something inside stands in its place, and a file where done/ goes.
    std::ofstream(w.spool / "done") << "not a folder";
    w.on_take = [](const fs::path& path) {
        fs::remove(path);
        fs::create_directories(path / "inside");
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.watch.pass(w.stop));
    EXPECT_EQ(w.taken.size(), 1u);
    EXPECT_EQ(w.said_with("合図ファイルを done に移せません"), 1u);
    EXPECT_TRUE(fs::exists(w.spool / "sig_held.txt"));

    fs::remove(w.spool / "sig_held.txt" / "inside");  // let go
    ASSERT_TRUE(w.watch.pass(w.stop));
    EXPECT_FALSE(fs::exists(w.spool / "sig_held.txt"));
    EXPECT_EQ(w.moved, std::vector<std::string>{"sig_held.txt"});
    EXPECT_EQ(w.stuck, std::vector<std::string>{"sig_held.txt"});
    EXPECT_EQ(w.taken.size(), 1u);
}

}  // namespace belnox::bridge
