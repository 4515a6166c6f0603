#include "app/main/main_window.hpp"
#include "app/splash.hpp"
#include "app/startup.hpp"
#include "app/theme.hpp"
#include "common/daily_log.hpp"
#include "common/endpoints.hpp"
#include "local/updates.hpp"

#include <QApplication>
#include <QTimer>

#include <memory>

namespace belnox::app {

int run_program(QApplication& application) {
    prepare_application();
    // An update cut off by a crash is finished or undone before any program file is used.
    const std::string resumed = local::updates::at_start();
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
    QTimer::singleShot(0, window.get(), [app = window.get(), resumed] {
        daily_log::sweep();
        (void)daily_log::write("BELNOX を起動しました");
        // In the window's log and the daily log: an update finished at start, and addresses
        // replaced by belnox_endpoints.json or the environment.
        if (!resumed.empty()) app->log(resumed);
        if (const std::string notice = override_notice(); !notice.empty()) app->log(notice);
    });
    int code = application.exec();
    window.reset();
    (void)code;
    return 0;
}

}  // namespace belnox::app
