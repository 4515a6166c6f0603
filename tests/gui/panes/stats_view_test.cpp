// The 統計 view of the history tab and its もし…なら panel on the fixture record file
// (tests/data/stats/records.csv, figures worked out in tests/local/stats_test.cpp).
#include "app/panes/stats_view.hpp"
#include "app/panes/history_pane.hpp"
#include "app/panes/signal_pane.hpp"
#include "app/widgets/chart.hpp"
#include "local/history.hpp"
#include "screens_fixture.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTableWidget>

#include <cstdlib>

namespace belnox::app {
namespace {
using namespace testing;
namespace fs = std::filesystem;

class Stats : public ScreensFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        use_theme(GetParam());
        fs::create_directories(local::history::records_file().parent_path());
        fs::copy_file(fs::path(std::getenv("BELNOX_TEST_DATA")) / "stats" / "records.csv",
                      local::history::records_file());
        families({"Kestrel", "Flint"});
        open({}, {1366, 768});
        click("card_Kestrel");
        pane = app->pane("Kestrel");
        ASSERT_NE(pane, nullptr);
        pane->show_tab("履歴");
        ASSERT_TRUE(wait_for([&] { return pane->history()->reads() >= 1; }));
        QTest::mouseClick(pane->history()->findChild<QPushButton*>("history_stats"),
                          Qt::LeftButton);
        view = pane->history()->stats();
        ASSERT_TRUE(wait_for([&] { return view->reads() >= 1 && view->replays() >= 1; }));
    }
    QString figure(int row, int column) { return view->figures()->item(row, column)->text(); }
    void type(const std::string& key, const QString& text) {
        QLineEdit* e = view->input(key);
        e->selectAll();
        QTest::keyClicks(e, text);
    }
    // The window at 1366x768, and the whole view as laid out there (the history body scrolls).
    void shot(const char* what) {
        QTest::qWait(100);
        auto name = [&](const char* w) {
            return QString("%1/%2_%3.png").arg(dir, w, QString::fromStdString(GetParam()));
        };
        EXPECT_TRUE(app->grab().save(name(what)));
        EXPECT_TRUE(view->grab().save(name((std::string(what) + "_whole").c_str())));
    }
    SignalPane* pane = nullptr;
    StatsView* view = nullptr;
};

TEST_P(Stats, charts_tables_replay_and_apply) {
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(pane->history()->list()->isVisible());
    EXPECT_EQ(view->env()->currentText(), "本番");

    // Every chart is drawn from the figures, and says them as a table too.
    const auto& hours = view->hours()->chart()->bars();
    ASSERT_EQ(hours.size(), 24u);
    EXPECT_NEAR(*hours[23].value, 0.0, 1e-12);
    EXPECT_NEAR(*hours[8].value, 1.0, 1e-12);
    EXPECT_FALSE(hours[12].value);  // no trade at noon
    EXPECT_NEAR(*hours[0].line, 1 / 1.9, 1e-12);
    ASSERT_EQ(view->weekdays()->chart()->bars().size(), 7u);
    EXPECT_EQ(view->weekdays()->chart()->bars()[0].label, "月");
    for (ChartBox* box : {view->equity(), view->hours(), view->weekdays()}) {
        EXPECT_FALSE(box->chart()->accessibleName().isEmpty());
        EXPECT_FALSE(box->chart()->accessibleDescription().isEmpty());
        EXPECT_GT(box->table()->rowCount(), 0);
    }
    EXPECT_EQ(view->hours()->table()->item(0, 0)->text(), "0");  // 00時: the sold trade
    ASSERT_EQ(view->pairs()->rowCount(), 2);
    EXPECT_EQ(view->pairs()->item(1, 0)->text(), "USDJPY");
    EXPECT_EQ(view->pairs()->item(1, 7)->text(), "-727円");

    // The family holds one position at a time: T3 (which came while T2 was open) goes.
    EXPECT_EQ(figure(0, 1), "8件");
    EXPECT_EQ(figure(0, 2), "7件");
    EXPECT_EQ(figure(1, 1), "-727円");
    ASSERT_EQ(view->equity()->chart()->lines().size(), 2u);
    shot("stats_view");
    QTest::mouseClick(view->findChild<QPushButton*>("chart_hours_toggle"), Qt::LeftButton);
    EXPECT_TRUE(view->hours()->table()->isVisible());
    EXPECT_FALSE(view->hours()->chart()->isVisible());

    // Only around midnight, a day's loss limit of 1,000 yen and two positions: T5 alone,
    // whose loss after midnight stops T6.
    const int before = view->replays();
    type("hours", "23:00-01:00");
    type("day_max_loss", "1000");
    type("max_open", "2");
    ASSERT_TRUE(wait_for([&] { return view->replays() > before && figure(0, 2) == "1件"; }));
    EXPECT_EQ(figure(1, 2), "-1,000円");
    EXPECT_EQ(figure(4, 2), "10/20 -1,000円");
    EXPECT_TRUE(view->findChild<QLabel*>("whatif_removed")->text().contains("外した取引 7件"));
    EXPECT_EQ(view->equity()->chart()->lines()[1].values, std::vector<double>{-1000});

    // A value out of range is said, never replayed.
    type("max_open", "0");
    ASSERT_TRUE(wait_for([&] { return view->note()->isVisible(); }));
    EXPECT_TRUE(view->note()->text().contains("1〜50 の範囲で入れてください"));
    EXPECT_FALSE(view->use()->isEnabled());
    type("max_open", "2");
    ASSERT_TRUE(wait_for([&] { return view->use()->isEnabled(); }));

    auto* body = view->findChild<QWidget*>("whatif");
    if (auto* scroll = pane->history()->findChild<QScrollArea*>("history_scroll"))
        scroll->ensureWidgetVisible(body, 0, 0);
    shot("stats_whatif");

    QTest::mouseClick(view->use(), Qt::LeftButton);
    EXPECT_TRUE(pane->dirty());
    EXPECT_TRUE(pane->settings_area()->isVisible());
    auto value = [&](const char* key) {
        return decision::value_text(*pane->field(key)->get().value);
    };
    EXPECT_EQ(value("hours"), "23:00-01:00");
    EXPECT_EQ(value("day_max_loss"), "1000");
    EXPECT_EQ(value("max_open"), "2");
    // Unsaved: the store still holds the old values.
    EXPECT_EQ(decision::get_int(decision::load().at("Kestrel"), "day_max_loss"), 0);
}

INSTANTIATE_TEST_SUITE_P(themes, Stats, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace belnox::app
