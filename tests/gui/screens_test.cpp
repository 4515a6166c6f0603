// Screenshots for review (build/screens/*.png): stopped, practice run and live run, in both
// themes, at the usual size and at the minimum. The runs are real runs on the simulator.
#include "app/diagnostics/check_dialog.hpp"
#include "app/diagnostics/info_dialog.hpp"
#include "app/panes/history_pane.hpp"
#include "app/theme.hpp"
#include "local/history.hpp"
#include "screens_fixture.hpp"

#include <QComboBox>
#include <QTabWidget>

#include <cstdlib>

namespace belnox::app {
namespace {
using namespace testing;

// One screenshot case: theme name, state ("stopped", "practice", "live" or "software") and window
// size.
struct Screen {
    std::string theme, state;
    QSize size;
};

class Screens : public ScreensFixture, public ::testing::WithParamInterface<Screen> {
protected:
    OnSim on_sim;
    // Declared after on_sim, so it binds to an already constructed simulator.
    belnox::testing::SimProcess& sim = on_sim.sim;
};

TEST_P(Screens, saved_for_review) {
    const Screen& s = GetParam();
    ASSERT_TRUE(sim.started());
    use_theme(s.theme);
    families({"Kestrel", "Summit", "Flint", "Marsh", "ドル円スキャル"});
    keys(sim.info().practice_key, sim.info().live_key);
    // The window opens at exactly the case's size.
    open({}, s.size);
    // Log lines are added so the log area has content, including a starred line, in every
    // screenshot.
    app->log("BELNOX を起動しました");
    app->log("★絵のファイルがありません … C:\\BELNOX\\brand\\belnox.ico");
    if (s.state == "software") click("about");
    if (s.state == "practice" || s.state == "live") {
        // A live start asks for confirmation first, so the "はい" answer is queued before the click.
        if (s.state == "live") answer("はい");
        click(s.state == "live" ? "start_live" : "start_practice");
        ASSERT_TRUE(app->running());
        // Waits up to 30000 ms until the balance chip leaves "—", that is, until the run has read
        // the account.
        ASSERT_TRUE(wait_for([&] { return app->chip("bal")->value() != "—"; }, 30000));
        app->log("判定 … Kestrel 勝ち +850円");
        app->log("Kestrel … エントリー USDJPY|FD|15S|HIGHLOW|HIGH 1,000円");
    }
    // Gives the window time to repaint the log lines and chip values before grabbing.
    QTest::qWait(300);
    // For example, "live_light_1040x640.png".
    QString name = QString("%1/%2_%3_%4x%5.png")
                       .arg(dir, QString::fromStdString(s.state), QString::fromStdString(s.theme))
                       .arg(s.size.width())
                       .arg(s.size.height());
    QPixmap shot = app->grab();
    // The grab must match the requested size, so the window did not grow beyond it.
    EXPECT_EQ(shot.size(), s.size);
    EXPECT_TRUE(shot.save(name)) << name.toStdString();
    // Stops a practice or live run so it does not outlive the test.
    if (app->running()) click("stop");
}

// 2 themes × 4 states × 2 sizes gives 16 cases.
std::vector<Screen> screens() {
    std::vector<Screen> out;
    for (const char* theme : {"dark", "light"})
        for (const char* state : {"stopped", "practice", "live", "software"})
            for (QSize size : {QSize(1180, 830), QSize(1040, 640)})
                out.push_back({theme, state, size});
    return out;
}

// Width alone tells the two sizes apart, so names such as "dark_live_1040" are unique.
INSTANTIATE_TEST_SUITE_P(app, Screens, ::testing::ValuesIn(screens()), [](const auto& info) {
    return info.param.theme + "_" + info.param.state + "_" +
           std::to_string(info.param.size.width());
});

}  // namespace
}  // namespace belnox::app

namespace belnox::app {
namespace {

class DialogScreens : public ScreensFixture {};

TEST_F(DialogScreens, unsaved_changes_dialog_saved_for_review) {
    families({"Kestrel", "Orbit"});
    open();
    // The edit leaves Kestrel with unsaved changes, so switching families raises the modal
    // question.
    static_cast<QLineEdit*>(app->pane("Kestrel")->editor("amount"))->setText("2000");
    bool saved = false, stayed = false;
    QTimer poll;
    // The modal dialog blocks inside click(), so a timer polling every 50 ms grabs it and presses
    // "stay" from within the dialog's own event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        poll.stop();
        saved = dialog->grab().save(QString("%1/unsaved_dialog_dark.png").arg(dir));
        if (auto* stay = dialog->findChild<QPushButton*>("stay")) {
            stayed = true;
            stay->click();
        }
    });
    poll.start(50);
    click("card_Orbit");
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(saved);
    // Choosing "stay" keeps Kestrel as the current family.
    EXPECT_EQ(app->current(), "Kestrel");
}

}  // namespace
}  // namespace belnox::app

namespace belnox::app {
namespace {

// The first start: no keys (the key panel open, asking for one) and no families (the guide).
TEST_F(DialogScreens, first_start_saved_for_review) {
    open();
    // The practice key is typed into the live field before the check, so the key panel shows the
    // result of that check in the screenshot.
    app->keys()->field("live")->setText(QString::fromStdString(practice_key()));
    app->keys()->check_key("live", true, false);
    QTest::qWait(300);
    EXPECT_TRUE(app->grab().save(QString("%1/first_start_dark_1180x830.png").arg(dir)));
}

}  // namespace
}  // namespace belnox::app

namespace belnox::app {
namespace {

// The settings pane with every section open, its history tab, and the diagnostics windows,
// in both themes.
class PaneScreens : public ScreensFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        // The parameter is the theme applied before each test.
        use_theme(GetParam());
    }
    void save(QWidget* w, const char* what) {
        QString name = QString("%1/%2_%3.png")
                           .arg(dir, QString::fromUtf8(what), QString::fromStdString(GetParam()));
        EXPECT_TRUE(w->grab().save(name)) << name.toStdString();
    }
};

TEST_P(PaneScreens, pane_history_and_dialogs_saved_for_review) {
    namespace fs = std::filesystem;
    fs::create_directories(local::history::records_file().parent_path());
    // A ten-record history file is copied into place before the window opens, so the history tab
    // has rows to show.
    fs::copy_file(fs::path(std::getenv("BELNOX_TEST_DATA")) / "history" / "records_ten.csv",
                  local::history::records_file());
    families({"Kestrel", "Summit", "ドル円スキャル"});
    auto cfgs = decision::load();
    auto& k = cfgs.at("Kestrel");
    // Settings are filled in and saved before open(), so every section shows non-default values.
    k["mart_on"] = decision::Value{true};
    k["max_open"] = decision::Value{8LL};
    k["news"] = decision::Value{std::string("21:30,2026-01-07 22:30,2027-05-01 21:30")};
    k["hours"] = decision::Value{std::string("08:30-10:15")};
    k["notify_discord"] = decision::Value{std::string("https://discord.com/api/webhooks/1/x")};
    k["order_type"] = decision::Value{std::string("limit")};
    k["notify"] = decision::Value{true};
    k["slip_on"] = decision::Value{true};
    ASSERT_TRUE(decision::save(cfgs));
    open();
    SignalPane* pane = app->pane("Kestrel");
    // Opens each closed section by clicking its header; sections already open are left alone.
    for (Section* s : pane->sections())
        if (!s->is_open()) QTest::mouseClick(s->header(), Qt::LeftButton);
    QTest::qWait(200);
    save(app.get(), "pane_window");
    save(pane->findChild<QWidget*>("pane_body"), "pane_sections");

    pane->show_tab("履歴");
    ASSERT_TRUE(wait_for([&] { return pane->history()->reads() >= 1; }));
    QTest::qWait(100);
    save(app.get(), "history");
    pane->show_tab("設定");

    click("connection_test");
    // The connection test can take long, so it waits up to 90000 ms for one finished run.
    ASSERT_TRUE(wait_for([&] { return app->check_dialog()->runs() >= 1; }, 90000));
    QTest::qWait(100);
    save(app->check_dialog(), "check_dialog");
    app->check_dialog()->close();

    click("trade_info");
    InfoDialog* info = app->info_dialog();
    // Each info page is saved as "info_<index>".
    for (int i = 0; i < info->pages()->count(); ++i) {
        info->pages()->setCurrentIndex(i);
        QTest::qWait(50);
        save(info, QString("info_%1").arg(i).toUtf8().constData());
    }
    info->close();

    // Message boxes: the MT4 list, and a save refused with its problems.
    auto shoot_next_box = [&](const char* what) {
        // The flag is shared so it outlives this lambda; the timer is parented to app, so it is
        // freed with it.
        auto shot = std::make_shared<bool>(false);
        auto* poll = new QTimer(app.get());
        QObject::connect(poll, &QTimer::timeout, [this, poll, shot, what] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) return;
            poll->stop();
            save(box, what);
            *shot = true;
            // Clicking the box's buttons dismisses it, so the blocked call that raised it can
            // return.
            for (auto* b : box->findChildren<QAbstractButton*>()) b->click();
        });
        poll->start(50);
        return shot;
    };
    auto listed = shoot_next_box("mt4_list");
    click("lamp_mt4");
    ASSERT_TRUE(wait_for([&] { return *listed; }));
    // An amount of 500 and the first duration are entered so that the save below is refused and
    // its problems are listed.
    static_cast<QLineEdit*>(pane->editor("amount"))->setText("500");
    static_cast<QComboBox*>(pane->editor("duration"))->setCurrentIndex(0);
    auto refused = shoot_next_box("save_refused");
    pane->save();
    ASSERT_TRUE(wait_for([&] { return *refused; }));
}

INSTANTIATE_TEST_SUITE_P(app, PaneScreens, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace belnox::app
