#include "platform/alert_windows.hpp"

#include "dialog_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace belnox::platform {
using wintest::DialogProcess;
using Rows = std::vector<AlertRow>;

namespace {

HWND hwnd_of(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }

const Rows kRows = {
    {"時刻", "通貨", "メッセージ"},
    {"2026.10.20 12:00:01", "USDJPY,M1", "Kestrel:USDJPY High 15sec"},
    {"2026.10.20 12:00:05", "EURJPY,M5", "買いシグナル EURJPY"},
    {"2026.10.20 12:00:09", "", "空のセルの次"},
};

}  // namespace

TEST(alert_windows_win, finds_the_dialog_and_reads_exactly_its_rows) {
    DialogProcess dialog("アラート 〔試験 1〕", kRows);
    ASSERT_TRUE(dialog.ready());
    auto d = dialog.find();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->pid, dialog.pid());
    EXPECT_NE(d->list, 0u);
    EXPECT_NE(d->list, d->hwnd);
    EXPECT_EQ(d->bits, wintest::dialog_bits());

    EXPECT_EQ(row_count(d->list), 3);
    EXPECT_EQ(col_count(d->list), 3);
    auto all = read_rows(*d);
    EXPECT_EQ(all.why, "3行 × 3列");
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(all.rows, Rows(kRows.begin() + 1, kRows.end()));

    auto first = read_rows(*d, 2);
    EXPECT_EQ(first.rows, Rows(kRows.begin() + 1, kRows.begin() + 3));
    EXPECT_EQ(first.why, "2行 × 3列");

    // Every block borrowed in the dialog's process was given back.
    EXPECT_EQ(dialog.ask(hwnd_of(d->hwnd), 1, 5000), 1);
    EXPECT_EQ(dialog.ask(hwnd_of(d->hwnd), 2, 5000), 0);
}

TEST(alert_windows_win, long_cells_are_cut_to_the_text_area) {
    std::string wide;
    for (int i = 0; i < 1100; ++i) wide += "あ";
    DialogProcess dialog("Alert 〔試験 2〕", {{"Message"}, {wide}, {""}});
    ASSERT_TRUE(dialog.ready());
    auto d = dialog.find();
    ASSERT_TRUE(d);
    auto read = read_rows(*d);
    ASSERT_EQ(read.rows.size(), 2u);
    EXPECT_EQ(read.rows[0][0].size(), 1023u * 3);
    EXPECT_EQ(read.rows[1][0], "");
}

TEST(alert_windows_win, only_visible_alert_dialogs_with_a_list_are_found) {
    struct Case {
        const char* title;
        std::vector<std::wstring> options;
    } cases[] = {
        {"アラート 〔隠れた窓〕", {L"--hidden"}},
        {"アラート 〔一覧なし〕", {L"--no-list"}},
        {"アラート 〔別の種類の窓〕", {L"--not-dialog"}},
        {"ナビゲーター 〔試験〕", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        DialogProcess dialog(c.title, kRows, c.options);
        ASSERT_TRUE(dialog.ready());
        EXPECT_FALSE(dialog.listed());
    }
    DialogProcess shown("警報 〔試験 3〕", kRows);
    ASSERT_TRUE(shown.ready());
    EXPECT_TRUE(shown.find());
}

TEST(alert_windows_win, a_dialog_that_hangs_answers_nothing) {
    DialogProcess dialog("アラート 〔固まる窓〕", kRows, {L"--hang-count-ms", L"3000"});
    ASSERT_TRUE(dialog.ready());
    auto d = dialog.find();  // finding needs no message to the list view
    ASSERT_TRUE(d);
    EXPECT_EQ(row_count(d->list), -1);
    auto read = read_rows(*d);
    EXPECT_TRUE(read.rows.empty());
    EXPECT_EQ(read.why, "★件数を聞けません（窓が固まっている可能性）");
}

// A dialog that stops answering in the middle of a read: the rows complete so far come
// back, and the block the late message points at is never pulled from under it.
TEST(alert_windows_win, a_read_cut_short_by_a_hang_keeps_the_dialog_safe) {
    struct Case {
        const char* what;
        const wchar_t* hang_ms;
        int timeout_ms;
        LRESULT block_state;  // what the dialog finds once it is awake again
    } cases[] = {
        // Awake again before the reader gives up waiting: the block is released after the
        // late message is done.
        {"a short hang", L"1200", 800, 1},
        // Still asleep when the reader gives up: the block is left in the dialog for good.
        {"a long hang", L"4000", 300, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DialogProcess dialog("アラート 〔途中で固まる窓〕", kRows,
                             {L"--hang-at-row", L"1", L"--hang-ms", c.hang_ms});
        ASSERT_TRUE(dialog.ready());
        auto d = dialog.find();
        ASSERT_TRUE(d);
        auto read = read_rows(*d, 0, c.timeout_ms);
        EXPECT_EQ(read.rows, Rows(kRows.begin() + 1, kRows.begin() + 2));
        EXPECT_EQ(read.why, "★行 1 で返事がありません");
        EXPECT_FALSE(read.complete);
        // Once awake, the dialog handled the late message with its block still there.
        EXPECT_EQ(dialog.ask(hwnd_of(d->hwnd), 2, 10000), 0);
        EXPECT_EQ(dialog.ask(hwnd_of(d->hwnd), 1, 10000), c.block_state);
        EXPECT_EQ(row_count(d->list), 3);  // and it is alive and answering
    }
}

TEST(alert_windows_win, unknown_bitness_is_not_read) {
    DialogProcess dialog("アラート 〔試験 4〕", kRows);
    ASSERT_TRUE(dialog.ready());
    auto d = dialog.find();
    ASSERT_TRUE(d);
    d->bits.reset();
    auto read = read_rows(*d);
    EXPECT_TRUE(read.rows.empty());
    EXPECT_EQ(read.why, "★相手が32bitか64bitか分かりません（安全のため読みません）");
    d->bits = sizeof(void*) == 8 ? 64 : 32;
    d->pid = 0;  // a process that cannot be opened
    EXPECT_TRUE(
        read_rows(*d).why.starts_with("★相手の処理を開けません（権限不足かもしれません）err="));
}

}  // namespace belnox::platform
