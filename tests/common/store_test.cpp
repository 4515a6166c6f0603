#include "common/csv.hpp"

#include <nlohmann/json.hpp>
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <thread>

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
}

TEST(csv, tolerates_line_end_styles_and_missing_last_newline) {
    auto rows = parse_csv("a,b\nc,d\r\ne,f");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], (CsvRow{"e", "f"}));
    EXPECT_TRUE(parse_csv("").empty());
    EXPECT_EQ(parse_csv("x,\r\n")[0], (CsvRow{"x", ""}));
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
