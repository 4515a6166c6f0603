// The 統計 view's first chart: from opening the view on a record file of 100,000 trades to
// the equity curve painted with them (read and replayed on the view's worker meanwhile).
// Nothing is asserted.
//
//   bench_app_first_chart [--trades 100000] [--runs 3] [--json FILE]
//   (on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise)
#include "app/panes/stats_view.hpp"
#include "app/startup.hpp"
#include "app/widgets/chart.hpp"
#include "bench/figures.hpp"
#include "bench/record_file.hpp"
#include "common/files.hpp"
#include "local/history.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace belnox;
namespace fs = std::filesystem;

// Notes the first paint of a widget once `ready` holds.
class Painted : public QObject {
public:
    explicit Painted(std::function<bool()> ready) : ready_(std::move(ready)) {}
    bool done = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !done && ready_()) done = true;
        return false;
    }

private:
    std::function<bool()> ready_;
};

double one_run() {
    QElapsedTimer clock;
    clock.start();
    app::StatsView view(nullptr, "B0", {}, {});
    Painted first([&] { return view.reads() >= 1; });
    view.equity()->chart()->installEventFilter(&first);
    view.resize(1280, 900);
    view.show();
    view.refresh(std::nullopt);
    while (!first.done && clock.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (view.reads() >= 1) view.equity()->chart()->update();
    }
    return first.done ? static_cast<double>(clock.nsecsElapsed()) / 1e9 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int trades = 100000, runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string k = argv[i];
        if (k == "--trades") trades = std::atoi(argv[i + 1]);
        if (k == "--runs") runs = std::atoi(argv[i + 1]);
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path home =
        fs::temp_directory_path() / ("belnox-bench-first-chart-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("BELNOX_HOME", home.c_str(), 1);
    QApplication application(argc, argv);
    app::prepare_application();
    if (!write_file_atomic(local::history::records_file(), bench::record_file(trades))) return 1;

    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        if (double t = one_run(); t >= 0) times.push_back(t);
    fs::remove_all(home);
    if (times.empty()) return 1;
    bench::Figures out("app_first_chart");
    const double median = bench::quantile(times, 0.5);
    out.add({.name = format("統計: first chart with %d trades", trades),
             .value = median,
             .unit = "s",
             .target = "≤ 1 s",
             .met = median <= 1.0});
    const auto exe_dir = fs::canonical("/proc/self/exe").parent_path().parent_path();
    return out.write(bench::json_path(argc, argv, exe_dir, "app_first_chart")) ? 0 : 1;
}
