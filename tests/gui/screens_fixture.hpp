#pragma once
// Screenshots for review (build/screens/*.png): the folder they go to, the theme a test puts
// on, and the dark theme again after it.
#include "app/theme.hpp"
#include "app_fixture.hpp"

#include <QDir>
#include <QString>

#include <cstdlib>
#include <string>

namespace belnox::app::testing {

class ScreensFixture : public AppFixture {
protected:
    QString dir;  // BELNOX_SCREENS, made when missing

    void SetUp() override {
        const char* d = std::getenv("BELNOX_SCREENS");
        ASSERT_NE(d, nullptr);
        dir = QString::fromUtf8(d);
        QDir().mkpath(dir);
    }
    void TearDown() override {
        AppFixture::TearDown();
        use_theme("dark");
    }
    static void use_theme(const std::string& name) {
        theme::apply(name);
        theme::install_look();
    }
};

}  // namespace belnox::app::testing
