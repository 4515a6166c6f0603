// What a Japanese user sees at a laptop's size and at the window's minimum, in both themes:
// the lamps keep their whole state, the information window's columns line up, and
// screenshots of the main window, a settings pane, the intake window and the information
// window for review (build/screens/looks_*.png).
#include "app/diagnostics/info_dialog.hpp"
#include "app/intake/intake_window.hpp"
#include "app/theme.hpp"
#include "app/widgets/tip.hpp"
#include "common/text.hpp"
#include "screens_fixture.hpp"

#include <QLabel>
#include <QTabWidget>

#include <array>
#include <set>
#include <tuple>

namespace belnox::app {
namespace {
using namespace testing;

// The columns of the offerings page: each line of a duration, cut where its count of
// assets begins ("%2d銘柄").
std::vector<std::string> duration_lines(const QString& page) {
    std::vector<std::string> out;
    for (const QString& line : page.split('\n'))
        if (line.startsWith("    ") && line.contains(QStringLiteral("銘柄")))
            out.push_back(line.toStdString());
    return out;
}

class Looks : public AppFixture {};

// Labels such as "15秒" and "15分枠" take two columns per character in a monospaced font:
// the columns after them start at the same place on every line.
TEST_F(Looks, the_offerings_columns_line_up_by_display_width) {
    open();
    click("trade_info");
    InfoDialog* info = app->info_dialog();
    ASSERT_NE(info, nullptr);
    auto lines = duration_lines(info->page_text(0));
    ASSERT_GE(lines.size(), 5u);
    std::set<std::size_t> count_at;
    for (const auto& line : lines) {
        auto cut = line.find("銘柄");
        // The count is the two characters before "銘柄".
        // "★" is drawn two columns wide by Japanese fonts.
        std::size_t stars = 0;
        for (auto at = line.find("★"); at != std::string::npos && at < cut;
             at = line.find("★", at + 1))
            ++stars;
        count_at.insert(display_width(line.substr(0, cut)) + stars - 2);
    }
    EXPECT_EQ(count_at.size(), 1u) << join(lines, "\n");
    info->close();
}

class LookScreens : public ScreensFixture,
                    public ::testing::WithParamInterface<std::tuple<std::string, QSize>> {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        use_theme(std::get<0>(GetParam()));
    }
    void save(QWidget* w, const char* what) {
        const QSize size = std::get<1>(GetParam());
        QString name =
            QString("%1/looks_%2_%3_%4x%5.png")
                .arg(dir, QString::fromUtf8(what), QString::fromStdString(std::get<0>(GetParam())))
                .arg(size.width())
                .arg(size.height());
        EXPECT_TRUE(w->grab().save(name)) << name.toStdString();
    }
};

// The lamps keep their whole state line whatever the width: nothing is cut to "…" while the
// window has the room, and the three buttons stay inside the window.
TEST_P(LookScreens, lamps_keep_their_state_and_screens_are_saved) {
    families({"Kestrel", "Summit", "ドル円スキャル"});
    open({}, std::get<1>(GetParam()));
    // The longest states a lamp says.
    const std::array<const char*, 3> states = {"配信が届きません",
                                               "注文の控えに書けません（新しい注文を止めます）",
                                               "MT4 を確認できません"};
    for (int i = 0; i < 3; ++i)
        app->lamp(i)->set(i == 1 ? "ng" : "warn", QString::fromUtf8(states[i]), {});
    QTest::qWait(100);
    for (int i = 0; i < 3; ++i) {
        auto* line = app->lamp(i)->findChild<QLabel*>("lamp_line");
        ASSERT_NE(line, nullptr);
        EXPECT_GE(line->width(), line->sizeHint().width()) << states[i];
    }
    for (const char* name : {"connection_test", "trade_info", "broker_chip"}) {
        auto* w = find<QWidget>(name);
        ASSERT_NE(w, nullptr) << name;
        const QRect at(w->mapTo(app.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(app->rect().contains(at)) << name;
    }
    save(app.get(), "main");

    // The settings pane with its pairs limited by the product (disabled chips).
    save(app->holder(), "pane");

    auto* intake = open_window(app.get(), [] {});
    intake->resize(std::get<1>(GetParam()).boundedTo(QSize(980, 790)));
    QTest::qWait(100);
    for (int tab = 0; tab < 3; ++tab) {
        intake->tabs()->setCurrentIndex(tab);
        QTest::qWait(50);
        save(intake, QString("intake_%1").arg(tab).toUtf8().constData());
    }
    intake->close();

    click("trade_info");
    InfoDialog* info = app->info_dialog();
    info->pages()->setCurrentIndex(0);
    QTest::qWait(50);
    save(info, "info");
    info->close();
}

INSTANTIATE_TEST_SUITE_P(app, LookScreens,
                         ::testing::Combine(::testing::Values("dark", "light"),
                                            ::testing::Values(QSize(1366, 768), QSize(1040, 640))),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" +
                                    std::to_string(std::get<1>(info.param).width());
                         });

}  // namespace
}  // namespace belnox::app
