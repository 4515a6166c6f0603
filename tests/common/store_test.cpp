#include "common/csv.hpp"

#include <nlohmann/json.hpp>
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <sys/resource.h>

#include <csignal>

namespace belnox {

TEST(json_store, writes_one_space_indent_and_keeps_utf8) {
    testing::TempDir dir;
    ordered_json doc = {{"ver", 1}, {"signals", {{"名前", "値"}}}};
    ASSERT_TRUE(write_json_atomic(dir / "s.json", doc));
    EXPECT_EQ(read_file(dir / "s.json"),
              "{\n \"ver\": 1,\n \"signals\": {\n  \"名前\": \"値\"\n }\n}");
    EXPECT_FALSE(std::filesystem::exists(dir / "s.json.part"));
    EXPECT_EQ(read_json(dir / "s.json"), doc);
}

TEST(json_store, readers_never_throw) {
    testing::TempDir dir;
    EXPECT_FALSE(read_json(dir / "missing.json").has_value());
    ASSERT_TRUE(write_file_atomic(dir / "bad.json", "{not json"));
    EXPECT_FALSE(read_json(dir / "bad.json").has_value());
    // A write into a folder that cannot exist fails by its result, not by an exception.
    ASSERT_TRUE(write_file_atomic(dir / "file", "x"));
    EXPECT_FALSE(write_file_atomic(dir / "file" / "below.json", "{}"));
}

TEST(csv, quotes_only_when_needed_and_reads_back) {
    CsvRow row{"2026-10-23 09:05:00", "Kestrel", "a,b", "say \"hi\"", "two\nlines", ""};
    std::string line = csv_line(row);
    EXPECT_EQ(line, "2026-10-23 09:05:00,Kestrel,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\r\n");
    std::string file = std::string(UTF8_BOM) + csv_line({"日時", "結果"}) + line;
    auto rows = parse_csv(file);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (CsvRow{"日時", "結果"}));
    EXPECT_EQ(rows[1], row);
    // A first cell that starts with a byte-order mark keeps it, also first in a file.
    const CsvRow marked{std::string(UTF8_BOM) + "時刻", "x"};
    EXPECT_EQ(parse_csv(csv_line(marked)), std::vector<CsvRow>{marked});
}

TEST(csv, tolerates_line_end_styles_and_missing_last_newline) {
    auto rows = parse_csv("a,b\nc,d\r\ne,f");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], (CsvRow{"e", "f"}));
    EXPECT_TRUE(parse_csv("").empty());
    EXPECT_EQ(parse_csv("x,\r\n")[0], (CsvRow{"x", ""}));
}

TEST(csv, fields_with_quotes_anywhere_read_as_a_spreadsheet_reads_them) {
    struct Case {
        const char* text;
        CsvRow row;
    } cases[] = {
        {"\"a\"\"b\",c", {"a\"b", "c"}},    // a doubled quote inside quotes
        {"ab\"c,d\"e,f", {"abc,de", "f"}},  // quoting begins inside a field
        {"\"ab\"x,y", {"abx", "y"}},        // text after the closing quote
        {"\"a\r\nb\",c", {"a\r\nb", "c"}},  // a line end inside quotes
        {"\"open", {"open"}},               // quoting never closed
        {"\"\",\"\"\"\"", {"", "\""}},      // empty and a lone quote
    };
    for (const auto& c : cases) EXPECT_EQ(parse_csv(c.text), std::vector<CsvRow>{c.row}) << c.text;
}

// A record file is read a piece at a time: rows cut by a piece's end, quoted line ends, bad
// bytes and a missing last line end read as the whole text does.
TEST(csv, a_file_read_piece_by_piece_gives_the_rows_of_the_whole_text) {
    testing::TempDir dir;
    std::string text(UTF8_BOM);
    for (int i = 0; text.size() < (std::size_t{5} << 20); ++i)
        text += std::to_string(i) + ",\"note " +
                std::string(static_cast<std::size_t>(i % 97), 'x') +
                (i % 3 ? "\r\n line\"\"two\"" : "\"") + ",円\xff\r\n";
    text += "last,row";
    ASSERT_TRUE(write_file_atomic(dir / "big.csv", text));
    std::vector<CsvRow> pieces;
    ASSERT_TRUE(for_each_csv_file_row(
        dir / "big.csv", [&](const CsvFields& f) { pieces.emplace_back(f.begin(), f.end()); }));
    const auto whole = parse_csv(valid_utf8(text));
    ASSERT_EQ(pieces.size(), whole.size());
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(pieces.front()[0], "0");  // the byte-order mark is not part of the first cell
    EXPECT_EQ(pieces.back(), (CsvRow{"last", "row"}));
    EXPECT_FALSE(for_each_csv_file_row(dir / "missing.csv", [](const CsvFields&) {}));
}

TEST(csv, cells_a_spreadsheet_would_run_are_made_safe_and_read_back_as_written) {
    struct Case {
        const char* cell;
        const char* written;
    } cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"'=already", "''=already"},
        {"-1.00", "-1.00"},  // a number stays a number
        {"+3", "+3"},
        {"'plain", "'plain"},
        {"Kestrel:EURJPY High 15sec", "Kestrel:EURJPY High 15sec"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_cell(c.cell), c.written) << c.cell;
        EXPECT_EQ(plain_cell(safe_cell(c.cell)), c.cell) << c.cell;
    }
}

TEST(files, an_append_that_cannot_be_written_leaves_nothing_and_the_next_starts_a_line) {
    TempDir dir;
    const fs::path file = dir / "rows.csv";
    ASSERT_EQ(append_whole(file, "a,b\r\n", "\r\n"), std::nullopt);
    // A crash cut the writer off in the middle of a row.
    ASSERT_EQ(append_whole(file, "c,", ""), std::nullopt);
    ASSERT_EQ(append_whole(file, "d,e\r\n", "\r\n"), std::nullopt);
    EXPECT_EQ(*read_file(file), "a,b\r\nc,\r\nd,e\r\n");
    // The disk fills up after the first hundred bytes of a row: nothing of it stays.
    const std::string before = *read_file(file);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto was = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{static_cast<rlim_t>(before.size() + 100), old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failed = append_whole(file, std::string(10000, 'x') + "\r\n");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, was);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*read_file(file), before);
    EXPECT_TRUE(append_whole("/dev/full", "x").has_value());
    EXPECT_TRUE(append_whole(dir / "no-folder" / "x.csv", "x").has_value());
}

TEST(log_sink, replaceable_and_restored) {
    std::vector<std::string> got;
    {
        ScopedLogSink scoped([&](const std::string& l) { got.push_back(l); });
        log("一行目");
        std::thread([] { log("別スレッド"); }).join();
    }
    EXPECT_EQ(got, (std::vector<std::string>{"一行目", "別スレッド"}));
}

}  // namespace belnox
