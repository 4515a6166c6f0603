// Every window on a laptop screen (1366×768, the most common in Japan, and 1280×720), in both
// themes, with the key panel open and closed: the message lines, the log's last line, the
// history summary and every button lie inside what the window shows. A check of geometry, not
// of pictures; the screenshots go to build/screens/fit_*.png for review.
#include "app/diagnostics/check_dialog.hpp"
#include "app/diagnostics/info_dialog.hpp"
#include "app/intake/alert_tab.hpp"
#include "app/intake/intake_window.hpp"
#include "app/panes/history_pane.hpp"
#include "common/format.hpp"
#include "local/history.hpp"
#include "screens_fixture.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextCursor>

#include <cstdlib>
#include <tuple>

namespace belnox::app {
namespace {
using namespace testing;
namespace fs = std::filesystem;

// Where `w` is cut off inside the window `top`, or empty when it shows whole: squeezed below
// its own least size, or outside one of its parents. Inside a scrolling area it must only fit
// the area's width when `may_scroll` (the user scrolls down to it), else lie in its view.
std::string cut_off(QWidget* w, QWidget* top, bool may_scroll = true) {
    const QSize least = w->minimumSizeHint();
    if (w->height() < least.height() || w->width() < least.width())
        return "squeezed to " + std::to_string(w->width()) + "×" + std::to_string(w->height());
    QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        const QRect pr = p == top ? top->rect() : QRect(p->mapTo(top, QPoint(0, 0)), p->size());
        auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
        if (area && area->viewport() == p) {
            if (!may_scroll && !pr.contains(r)) return "out of view in a scrolling area";
            if (r.left() < pr.left() || r.right() > pr.right())
                return "cut at the side of a scrolling area";
            r = pr;  // what shows of it from here on is the area's view
            continue;
        }
        if (!pr.contains(r))
            return "outside " + p->objectName().toStdString() + " (" +
                   p->metaObject()->className() + ") at y " + std::to_string(r.bottom()) + " > " +
                   std::to_string(pr.bottom());
        if (p == top) break;
    }
    return {};
}

std::string name_of(QWidget* w) {
    QString n = w->objectName();
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty())
        n += " " + b->text();
    return n.toStdString();
}

void click_in(QWidget* parent, const char* name) {
    auto* w = parent->findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Every button the window shows.
void expect_buttons_inside(QWidget* top, const std::string& where) {
    for (auto* b : top->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(top) || b->window() != top) continue;
        EXPECT_EQ(cut_off(b, top), "") << where << ": " << name_of(b);
    }
}

// A line of text shows whole: not cut by its parents, as tall as its wrapped text; in a
// scrolling area only when `may_scroll`.
void expect_text_whole(QLabel* label, QWidget* top, const std::string& where,
                       bool may_scroll = false) {
    ASSERT_NE(label, nullptr) << where;
    ASSERT_TRUE(label->isVisibleTo(top)) << where;
    EXPECT_EQ(cut_off(label, top, may_scroll), "") << where << ": " << label->text();
    const int needed =
        label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    EXPECT_GE(label->height(), needed) << where << ": " << label->text();
}

// The size a window takes on a screen of `screen` (the taskbar and its own frame left free).
QSize on_screen(QSize wanted, QSize screen) {
    return wanted.boundedTo(QSize(screen.width() - 16, screen.height() - 40 - 40));
}

using Param = std::tuple<std::string, QSize, bool>;  // theme, screen, key panel open

class Fit : public ScreensFixture, public ::testing::WithParamInterface<Param> {
protected:
    std::string theme_name() const { return std::get<0>(GetParam()); }
    QSize screen() const { return std::get<1>(GetParam()); }
    bool keys_open() const { return std::get<2>(GetParam()); }

    void SetUp() override {
        ScreensFixture::SetUp();
        use_theme(theme_name());
        fs::create_directories(local::history::records_file().parent_path());
        fs::copy_file(fs::path(std::getenv("BELNOX_TEST_DATA")) / "history" / "records_ten.csv",
                      local::history::records_file());
        families({"Kestrel", "Summit", "Flint", "ドル円スキャル"});
        // The window as the program opens it on this screen: 1180 wide, the screen's height
        // less the taskbar and the title bar, never below its minimum.
        open({}, QSize(std::min(1180, screen().width() - 40),
                       std::max(App::MIN_HEIGHT, std::min(830, screen().height() - 110))));
        app->keys()->set_open(keys_open());
        for (int i = 1; i <= 12; ++i) app->log(format("%d行目の記録です", i));
        app->log("★いちばん新しい行 … ここが見えていること");
        QTest::qWait(300);
    }
    void save(QWidget* w, const std::string& what) {
        QString name =
            QString("%1/fit_%2_%3_%4x%5_keys_%6.png")
                .arg(dir, QString::fromStdString(what), QString::fromStdString(theme_name()))
                .arg(screen().width())
                .arg(screen().height())
                .arg(keys_open() ? "open" : "closed");
        EXPECT_TRUE(w->grab().save(name)) << name.toStdString();
    }
    // The size the window asks for, as it gets it on this screen (the offscreen platform's own
    // screen is smaller than a laptop's).
    void fit(QWidget* window, QSize wanted) {
        window->resize(on_screen(wanted, screen()));
        QTest::qWait(150);
    }
    void expect_log_end_shown(const std::string& where) {
        QPlainTextEdit* box = app->log_box();
        EXPECT_EQ(cut_off(box, app.get(), false), "") << where;
        QTextCursor end(box->document());
        end.movePosition(QTextCursor::End);
        const QRect at = box->cursorRect(end);
        EXPECT_TRUE(box->viewport()->rect().contains(at))
            << where << ": the last line at y " << at.bottom() << " of "
            << box->viewport()->height();
    }
};

TEST_P(Fit, the_main_window_shows_its_buttons_and_the_newest_log_line) {
    expect_buttons_inside(app.get(), "main");
    expect_log_end_shown("log");
    save(app.get(), "main");

    click("log_grow");
    QTest::qWait(200);
    EXPECT_GE(app->log_lines_shown(), 5);
    expect_log_end_shown("large log");
    expect_buttons_inside(app.get(), "main, large log");
    save(app.get(), "log_large");
    click("log_grow");
    QTest::qWait(100);
    expect_log_end_shown("log again");

    click("card_Kestrel");
    SignalPane* pane = app->pane("Kestrel");
    ASSERT_NE(pane, nullptr);
    for (Section* s : pane->sections())
        if (!s->is_open()) QTest::mouseClick(s->header(), Qt::LeftButton);
    QTest::qWait(200);
    expect_buttons_inside(app.get(), "settings pane");
    save(app.get(), "pane");

    click("about");
    QTest::qWait(200);
    expect_buttons_inside(app.get(), "software pane");
    save(app.get(), "software");
}

TEST_P(Fit, the_history_tab_shows_its_summary_and_eight_lines) {
    click("card_Kestrel");
    SignalPane* pane = app->pane("Kestrel");
    ASSERT_NE(pane, nullptr);
    pane->show_tab("履歴");
    ASSERT_TRUE(wait_for([&] { return pane->history()->reads() >= 1; }));
    QTest::qWait(200);
    HistoryPane* history = pane->history();
    for (const char* caption :
         {"取引", "判定済み", "勝ち", "負け", "引き分け", "損益", "購入額", "遅れ中央"})
        // At the window's least height with the key panel open the pane scrolls to them.
        expect_text_whole(history->cell(caption), app.get(), std::string("summary ") + caption,
                          app->height() <= App::MIN_HEIGHT && keys_open());
    QPlainTextEdit* list = history->list();
    EXPECT_EQ(cut_off(list, app.get()), "");
    EXPECT_GE(list->viewport()->height(), list->fontMetrics().lineSpacing() * 8)
        << "the list shows fewer than eight lines";
    expect_buttons_inside(app.get(), "history");
    save(app.get(), "history");
}

TEST_P(Fit, dialogs_show_every_button) {
    click("trade_info");
    InfoDialog* info = app->info_dialog();
    ASSERT_NE(info, nullptr);
    fit(info, {980, 760});
    for (int i = 0; i < info->pages()->count(); ++i) {
        info->pages()->setCurrentIndex(i);
        QTest::qWait(50);
        expect_buttons_inside(info, "information " + std::to_string(i));
        save(info, "info_" + std::to_string(i));
    }
    info->close();

    click("connection_test");
    CheckDialog* check = app->check_dialog();
    ASSERT_NE(check, nullptr);
    fit(check, {900, 700});
    ASSERT_TRUE(wait_for([&] { return check->runs() >= 1; }, 90000));
    QTest::qWait(100);
    expect_buttons_inside(check, "connection check");
    save(check, "check");
    check->close();

    AddWindow* add = open_add(app.get(), app->cfgs(), {});
    ASSERT_NE(add, nullptr);
    fit(add, {760, 560});
    expect_buttons_inside(add, "add");
    save(add, "add");
    add->close();
}

TEST_P(Fit, the_intake_window_keeps_its_message_line_above_the_footer) {
    IntakeWindow* intake = open_window(app.get(), {}, QStringLiteral("alert"));
    ASSERT_NE(intake, nullptr);
    fit(intake, {980, 790});
    for (int tab = 0; tab < intake->tabs()->count(); ++tab) {
        intake->tabs()->setCurrentIndex(tab);
        QTest::qWait(50);
        expect_buttons_inside(intake, "intake tab " + std::to_string(tab));
        save(intake, "intake_" + std::to_string(tab));
    }
    intake->select(QStringLiteral("alert"));
    AlertTab* tab = intake->alert_tab();
    auto* message = tab->findChild<QLabel*>("message");
    auto read = [&](int n) {
        QStringList lines;
        for (int i = 0; i < n; ++i)
            lines << QString("2026.10.23 12:%1:05 %2シグナル発生 USDJPY M1 #%3")
                         .arg(i, 2, 10, QChar('0'))
                         .arg(i % 2 ? "売り" : "買い")
                         .arg(i);
        tab->paste_box()->setPlainText(lines.join('\n'));
        click_in(tab, "read_paste");
        click_in(tab, "up_0");
        click_in(tab, "down_1");
        QTest::qWait(150);
    };
    tab->name_field()->setText(QStringLiteral("MyIndi"));
    read(3);
    tab->mark_field()->clear();
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("シグナル発生"));
    QApplication::sendEvent(tab->mark_field(), &typed);
    QTest::qWait(150);
    EXPECT_TRUE(tab->message().contains("正しく読み取れました")) << tab->message();
    expect_text_whole(message, intake, "message after three rows");
    expect_buttons_inside(intake, "three rows");
    save(intake, "alert_3");

    read(12);
    expect_text_whole(message, intake, "message after twelve rows");
    expect_buttons_inside(intake, "twelve rows");
    save(intake, "alert_12");

    click_in(tab, "save_rule");
    QTest::qWait(150);
    EXPECT_TRUE(tab->message().contains(WAITING_NOTE)) << tab->message();
    expect_text_whole(message, intake, "message after saving");
    save(intake, "alert_saved");
    intake->close();
}

INSTANTIATE_TEST_SUITE_P(app, Fit,
                         ::testing::Combine(::testing::Values("dark", "light"),
                                            ::testing::Values(QSize(1366, 768), QSize(1280, 720)),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" +
                                    std::to_string(std::get<1>(info.param).width()) +
                                    (std::get<2>(info.param) ? "_keys_open" : "_keys_closed");
                         });

}  // namespace
}  // namespace belnox::app
