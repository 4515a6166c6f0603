#include "app/main/main_window.hpp"
#include "app/splash.hpp"
#include "app/startup.hpp"
#include "app/theme.hpp"
#include "common/daily_log.hpp"
#include "local/updates.hpp"

#include <QApplication>
#include <QTimer>

#include <memory>

namespace belnox::app {

int run_program(QApplication& application) {
    prepare_application();
    std::unique_ptr<Splash> splash;
    try {
        splash = std::make_unique<Splash>(QStringLiteral("BELNOX"),
                                          QStringLiteral("theoption専用の自動売買ソフト"),
                                          theme::q("v" + local::updates::disp()));
        splash->step(0.15, QStringLiteral("設定を読んでいます…"));
    } catch (...) {
        splash.reset();
    }
    auto window = std::make_unique<App>(splash.get());
    if (splash) splash->step(1.0, QStringLiteral("まもなく開きます…"));
    // The window shows before the splash goes, so the program never has no window at all.
    window->show();
    if (splash) splash->done();
    QTimer::singleShot(0, window.get(), [] {
        daily_log::sweep();
        (void)daily_log::write("BELNOX を起動しました");
    });
    int code = application.exec();
    window.reset();
    (void)code;
    return 0;
}

}  // namespace belnox::app
