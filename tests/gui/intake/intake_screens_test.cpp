// Screenshots of the intake window's three tabs and of the add window, in both themes, for
// review (build/screens/intake_*.png, add_*.png).
#include "app/intake/alert_tab.hpp"
#include "app/intake/intake_chips.hpp"
#include "app/intake/intake_window.hpp"
#include "app/theme.hpp"
#include "gui_support.hpp"
#include "intake/rules.hpp"

#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdlib>
#include <fstream>

namespace belnox::app {
namespace {
using namespace testing;

class IntakeScreens : public ::testing::TestWithParam<std::string> {
protected:
    Home home;
    // Declared after home, so home.dir already exists when this is built (members initialise in
    // declaration order); APPDATA then points into the temporary home for the whole test.
    ScopedEnv appdata{"APPDATA", (home.dir / "appdata").string()};

    // Applies the theme under test, then lays out one terminal data folder with an Indicators
    // directory and an origin.txt naming its install path, so the reader tab finds a terminal and
    // the install button exists.
    void SetUp() override {
        theme::apply(GetParam());
        theme::install_look();
        std::filesystem::create_directories(home.dir / "appdata" / "MetaQuotes" / "Terminal" /
                                            "0123456789ABCDEF" / "MQL4" / "Indicators");
        std::ofstream(home.dir / "appdata" / "MetaQuotes" / "Terminal" / "0123456789ABCDEF" /
                      "origin.txt")
            << "C:\\Program Files (x86)\\XMTrading MT4";
    }
    // Puts the dark theme back so tests that run later in the process start from the same look.
    void TearDown() override {
        theme::apply("dark");
        theme::install_look();
    }
    // The 200 ms wait lets layout and painting settle before the grab. BELNOX_SCREENS must name
    // the output folder; without it the ASSERT fails the test and returns from this helper before
    // anything is saved.
    static void shoot(QWidget* w, const std::string& name) {
        QTest::qWait(200);
        const char* dir = std::getenv("BELNOX_SCREENS");
        ASSERT_NE(dir, nullptr);
        QDir().mkpath(dir);
        EXPECT_TRUE(w->grab().save(QString("%1/%2.png").arg(dir, QString::fromStdString(name))));
    }
    static void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
};

TEST_P(IntakeScreens, tabs_saved_for_review) {
    intake::AltRule saved;
    saved.name = "Scalper_X";
    saved.high = {"BUY"};
    saved.low = {"SELL"};
    ASSERT_TRUE(intake::save({saved}));
    QPointer<IntakeWindow> window = open_window(nullptr, {}, QStringLiteral("reader"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    shoot(window, "intake_reader_" + GetParam());
    // The chooser of the terminal to install into.
    bool shot = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* chooser = QApplication::activeModalWidget();
        if (!chooser) return;
        poll.stop();
        shoot(chooser, "intake_chooser_" + GetParam());
        shot = true;
        chooser->close();
    });
    poll.start(50);
    click(window->install_button());
    EXPECT_TRUE(shot);

    window->select(QStringLiteral("alert"));
    shoot(window, "intake_alert_empty_" + GetParam());
    AlertTab* tab = window->alert_tab();
    tab->name_field()->setText(QStringLiteral("MyIndi"));
    // Four lines so rows 0, 1 and 3 can be marked; the last spells its asset in full-width
    // letters.
    tab->paste_box()->setPlainText(
        QStringLiteral("2026.10.23 12:00:05 買いシグナル発生 USDJPY M1\n"
                       "2026.10.23 12:01:10 売りシグナル発生 EURJPY M1\n"
                       "2026.10.23 12:02:40 決済 GBPJPY M1\n"
                       "2026.10.23 12:03:00 買いシグナル発生 ＡＵＤＪＰＹ M1"));
    click(tab->findChild<QPushButton*>("read_paste"));
    click(tab->findChild<QAbstractButton*>("up_0"));
    click(tab->findChild<QAbstractButton*>("down_1"));
    click(tab->findChild<QAbstractButton*>("up_3"));
    shoot(window, "intake_alert_marked_" + GetParam());
    tab->mark_field()->setFocus();
    // One key event that carries the whole text, as an input method delivers Japanese, instead of
    // key-by-key typing.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("シグナル"));
    QApplication::sendEvent(tab->mark_field(), &typed);
    click(tab->findChild<QPushButton*>("save_rule"));
    shoot(window, "intake_alert_saved_" + GetParam());

    window->select(QStringLiteral("file"));
    shoot(window, "intake_file_" + GetParam());
    click(window->findChild<QPushButton*>("format_toggle"));
    shoot(window, "intake_file_format_" + GetParam());
    window->close();
}

TEST_P(IntakeScreens, add_window_saved_for_review) {
    QPointer<AddWindow> add = open_add(nullptr, {}, {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(add));
    shoot(add, "add_reader_" + GetParam());
    click(add->card("file"));
    add->name_field()->setText(QStringLiteral("Kestrel"));
    shoot(add, "add_file_" + GetParam());
    add->close();
}

// The name generator returns the theme name, so each instance is named after the theme it runs in.
INSTANTIATE_TEST_SUITE_P(app, IntakeScreens, ::testing::Values("dark", "light"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace belnox::app
