/*
 * Tests finding MT4 alert dialogs and reading their list rows, using FakeAlertWindows, which the
 * tests fill with named windows of a given title, class, visibility, bitness and rows.
 * find_alert_windows returns the dialogs, and row_count and col_count query a list handle.
 * read_rows returns the rows with a complete flag and a why message. The caller must check
 * complete before taking the rows as the whole list.
 */
#include "platform/alert_windows.hpp"

#include "support/fake_alert_windows.hpp"

#include <gtest/gtest.h>

namespace belnox::platform {

using Rows = std::vector<AlertRow>;

// Only two of the six windows qualify: visible, titled アラート or 警報, not of the MetaTrader class,
// and holding a list. The one with unknown bitness is still found, with bits left empty.
TEST(alert_windows, finds_only_visible_alert_dialogs_with_a_list) {
    testing::FakeAlertWindows windows;
    windows.put_rows("a_main", {{"12:00", "USDJPY,M1", "買いシグナル"}});
    windows.put("b_hidden", {{"title", "アラート"}, {"visible", false}, {"rows", Rows{}}});
    windows.put("c_other", {{"title", "アラート"}, {"class", "MetaTrader"}, {"rows", Rows{}}});
    windows.put("d_notitle", {{"title", "ナビゲーター"}, {"rows", Rows{}}});
    windows.put("e_nolist", {{"title", "Alert"}, {"list", false}});
    windows.put("f_unknown_bits", {{"title", "警報"}, {"bits", nullptr}, {"rows", Rows{}}});

    auto found = find_alert_windows();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].title, "アラート");
    // Values that put_rows is not given come from the fake's defaults; the list is a child handle
    // separate from the dialog.
    EXPECT_EQ(found[0].pid, 4242u);
    EXPECT_EQ(found[0].bits, 32);
    EXPECT_NE(found[0].list, found[0].hwnd);
    EXPECT_EQ(found[1].title, "警報");
    EXPECT_FALSE(found[1].bits.has_value());
    EXPECT_EQ(find_alert_windows(), found);  // handles stay the same from call to call
}

TEST(alert_windows, reads_rows_and_columns) {
    testing::FakeAlertWindows windows;
    windows.put("w", {{"title", "アラート"},
                      {"columns", 4},
                      {"rows", Rows{{"12:00", "USDJPY", "M1", "買いシグナル"},
                                    {"12:01", "EURJPY", "M1", "売りシグナル"},
                                    {"12:02", "GBPJPY"}}}});
    // columns sets the list's column count independently of how many cells each row holds.
    auto d = find_alert_windows().at(0);
    EXPECT_EQ(row_count(d.list), 3);
    EXPECT_EQ(col_count(d.list), 4);

    // With no limit, read_rows takes every row, and why reports the rows and columns read.
    auto all = read_rows(d);
    EXPECT_EQ(all.why, "3行 × 4列");
    EXPECT_TRUE(all.complete);
    ASSERT_EQ(all.rows.size(), 3u);
    EXPECT_EQ(all.rows[1], (AlertRow{"12:01", "EURJPY", "M1", "売りシグナル"}));
    EXPECT_EQ(all.rows[2], (AlertRow{"12:02", "GBPJPY", "", ""}));  // a missing cell is empty

    // A limit of 2 reads only the first two rows, and why counts only those.
    auto first = read_rows(d, 2);
    EXPECT_EQ(first.rows.size(), 2u);
    EXPECT_EQ(first.why, "2行 × 4列");
}

// Each way reading can fail leaves a reason in why and complete set to false, except for an empty
// list, which counts as complete.
TEST(alert_windows, failures_explain_themselves) {
    testing::FakeAlertWindows windows;
    windows.put("a", {{"title", "アラート"}, {"rows", Rows{}}});
    windows.put("b", {{"title", "アラート"}, {"bits", nullptr}, {"rows", Rows{{"x"}}}});
    windows.put(
        "c", {{"title", "アラート"}, {"hang_at_row", 1}, {"rows", Rows{{"a", "b"}, {"c", "d"}}}});
    windows.put("d", {{"title", "アラート"}, {"rows", Rows{{"x"}}}});
    auto found = find_alert_windows();
    ASSERT_EQ(found.size(), 4u);

    EXPECT_EQ(read_rows(found[0]).why, "0件です");
    EXPECT_TRUE(read_rows(found[0]).complete);
    auto unknown = read_rows(found[1]);
    EXPECT_TRUE(unknown.rows.empty());
    EXPECT_FALSE(unknown.complete);
    // Unknown bitness is refused before any read, because the item layout written into the other
    // process depends on it.
    EXPECT_EQ(unknown.why, "★相手が32bitか64bitか分かりません（安全のため読みません）");
    auto partial = read_rows(found[2]);
    EXPECT_EQ(partial.rows, (Rows{{"a", "b"}}));  // the complete rows so far
    EXPECT_EQ(partial.why, "★行 1 で返事がありません");
    EXPECT_FALSE(partial.complete);  // the caller must not take the rows for the whole list

    // Putting d again marks it hung, and the handles found earlier now get -1 rows and 0 columns.
    windows.put("d", {{"title", "アラート"}, {"hung", true}, {"rows", Rows{{"x"}}}});
    EXPECT_EQ(row_count(found[3].list), -1);
    EXPECT_EQ(col_count(found[3].list), 0);
    EXPECT_EQ(read_rows(found[3]).why, "★件数を聞けません（窓が固まっている可能性）");
    EXPECT_FALSE(read_rows(found[3]).complete);
    windows.remove("d");  // a closed window answers nothing either
    EXPECT_EQ(row_count(found[3].list), -1);
}

// A cell of 1100 three-byte characters comes back as 1023 of them, one fewer than the
// 1024-character text buffer that item_bytes asks for, which leaves room for the terminator.
TEST(alert_windows, cell_text_is_cut_to_the_text_area) {
    testing::FakeAlertWindows windows;
    std::string wide;
    for (int i = 0; i < 1100; ++i) wide += "あ";
    windows.put_rows("w", {{wide}});
    auto rows = read_rows(find_alert_windows().at(0)).rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].size(), 1023u * 3);
}

}  // namespace belnox::platform
