/*
 * Builds and runs the main window: a header with the run buttons, the status chips, the connection
 * row with its three lamps, the key panel, the signal rail beside the pane holder, and the log,
 * framed by two bands that turn red for a live account. Every log line goes through log(), which
 * writes the daily file, keeps a copy under a mutex and posts the painting to the window, so any
 * thread may call it. Lamp health and source counts are worked out on the ticks_ worker and the
 * MT4 list on tasks_, and each result comes back through post. Timers drive the health, idle, poll
 * and feed work. Closing takes two passes: begin_close stops everything and waits, then
 * finish_close lets the second close() through.
 */
#include "app/main/main_window.hpp"

#include "app/diagnostics/check_dialog.hpp"
#include "app/diagnostics/info_dialog.hpp"
#include "app/intake/intake_window.hpp"
#include "app/main/key_panel.hpp"
#include "app/panes/signal_pane.hpp"
#include "app/panes/software_pane.hpp"
#include "app/splash.hpp"
#include "app/theme.hpp"
#include "app/widgets/chips.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/logo.hpp"
#include "app/widgets/tip.hpp"
#include "app/worker.hpp"
#include "common/daily_log.hpp"
#include "common/endpoints.hpp"
#include "common/folders.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "intake/alert_watch.hpp"
#include "intake/mt4.hpp"
#include "local/check.hpp"
#include "local/health.hpp"
#include "local/key_store.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <filesystem>

namespace belnox::app {
using theme::C;
using theme::q;
namespace fs = std::filesystem;

namespace {

const char* SUBTITLE = "theoption専用の自動売買ソフト";
// The small log is a fixed 5 lines; the large one is whatever large_log_lines finds room for,
// clamped to between 5 and 18.
constexpr int LOG_LINES_SMALL = 5, LOG_LINES_LARGE = 18;
// In idle_tick, a spool file newer than 300 s counts as a recent signal and turns the spool chip
// gold.
constexpr double RECENT_SIGNAL_SEC = 300;

// Log lines that report a failure, and those that report a trade.
const std::array<const char*, 9> BAD_WORDS = {"できません", "できませんでした", "失敗", "拒否",
                                              "切断",       "停止します",       "中止", "例外",
                                              "対象外"};

// A 1 px strip in the line colour; WA_StyledBackground is needed for a plain QWidget to paint its
// stylesheet background at all.
QWidget* separator(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(theme::css("background:%1;", C::LINE));
    return line;
}

// The object name scopes the selector to "QWidget#name", so only this widget takes the ground
// colour and its children keep their own.
QWidget* panel(QWidget* parent, C ground, const char* name) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(theme::css(QString("QWidget#%1{background:%2;}").arg(name), ground));
    return w;
}

// ink and pressed are spliced into the sheet text directly, while ground, OFF and DIM fill %1..%3;
// a disabled button shows the OFF ground with DIM text, which is how the start buttons look until
// a key passes.
QString run_button_sheet(C ground, std::string_view ink, std::string_view pressed) {
    return theme::css("QPushButton{background:%1;color:" + q(ink) +
                          ";border:0;padding:5px 8px;}"
                          "QPushButton:pressed{background:" +
                          q(pressed) +
                          ";}"
                          "QPushButton:disabled{background:%2;color:%3;}",
                      ground, C::OFF, C::DIM);
}

// The logo mark of the header.
class LogoMark : public QWidget {
public:
    // SIZE 28 plus 8 gives a fixed 36×36 box.
    explicit LogoMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(SIZE + 8, SIZE + 8);
        setAccessibleName("BELNOX");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), theme::color(C::PANEL));
        logo::draw_mark(p, SIZE, theme::color(C::GOLD));
    }

private:
    static constexpr int SIZE = 28;
};

// The broker link: its mark (or two circles in its colours) and "theoption ログイン".
class BrokerChip : public QWidget {
public:
    // Width is 18 for the mark, 8 gap, the caption's advance and 14 padding, at a fixed 26 high;
    // WA_Hover makes hover events arrive so the background can follow the mouse.
    BrokerChip(QWidget* parent, std::function<void()> open) : QWidget(parent), open_(open) {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("theoption ログイン"));
        setObjectName("broker_chip");
        setAttribute(Qt::WA_Hover);
        // A missing or unreadable file leaves mark_ null, and paintEvent then draws the fallback
        // instead.
        auto path = folders::res({"brand", "theoption_mark_18.png"});
        mark_ = QImage(q(path_text(path)));
        setFont(theme::ui(9, true));
        setFixedSize(18 + 8 + fontMetrics().horizontalAdvance(accessibleName()) + 14, 26);
    }

protected:
    // The translate to (6,4) puts the 18 px mark in the middle of the 26 px height (4+18+4);
    // save/restore keeps that shift off the caption, which starts at x 30.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), theme::color(underMouse() ? C::OFF : C::PANEL2));
        p.save();
        p.translate(6, 4);
        if (mark_.isNull())
            logo::draw_broker_fallback(p);
        else
            p.drawImage(QRect(0, 0, 18, 18), mark_);
        p.restore();
        p.setPen(theme::color(C::GOLD));
        p.drawText(QRect(30, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   accessibleName());
    }
    // The link opens only when the left button is released inside the chip, so a press dragged off
    // it does nothing.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->pos())) open_();
    }
    // paintEvent reads underMouse(), so entering and leaving must ask for a repaint.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QWidget::event(e);
    }

private:
    std::function<void()> open_;
    QImage mark_;
};

// The connection row: "接続" and the three lamps on the left, the buttons on the right.
// The lamps keep their whole state line: when the window is too narrow for both, the
// buttons move to a second line, still on the right.
class ConnectionRow : public QWidget {
public:
    // Two stacked rows: top_ takes the caption and lamps and, once finish runs, a stretch and the
    // buttons; below_ starts with a stretch, so buttons moved there still sit on the right.
    explicit ConnectionRow(QWidget* parent) : QWidget(parent) {
        setObjectName("connection");
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(theme::css("QWidget#connection{background:%1;}", C::PANEL2));
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(LEFT, 6, RIGHT, 6);
        box->setSpacing(6);
        top_ = new QHBoxLayout;
        top_->setSpacing(GAP);
        below_ = new QHBoxLayout;
        below_->setSpacing(GAP);
        below_->addStretch(1);
        box->addLayout(top_);
        box->addLayout(below_);
        buttons_ = new QWidget(this);
        buttons_box_ = new QHBoxLayout(buttons_);
        buttons_box_->setContentsMargins(0, 0, 0, 0);
        buttons_box_->setSpacing(GAP);
    }
    // left_ remembers every left widget so arrange can measure them.
    void add_left(QWidget* w) {
        top_->addWidget(w);
        left_.push_back(w);
    }
    void add_button(QWidget* w) { buttons_box_->addWidget(w); }
    // finish must come after every add_left and add_button; the stretch pushes the buttons to the
    // right edge.
    void finish() {
        top_->addStretch(1);
        top_->addWidget(buttons_);
    }
    bool buttons_below() const { return below_shown_; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        arrange();
    }
    bool event(QEvent* e) override {
        const bool done = QWidget::event(e);
        if (e->type() == QEvent::LayoutRequest) arrange();  // a lamp's state changed width
        return done;
    }

private:
    static constexpr int LEFT = 16, RIGHT = 14, GAP = 18;

    // Example: margins 30, buttons 300, caption 30 and three lamps of 120 each need
    // 30+300+(30+18)+3×(120+18) = 792, so a 780 px row moves the buttons below. It returns early
    // when nothing changes, so a resize does not re-seat the buttons each time.
    void arrange() {
        int need = LEFT + RIGHT + buttons_->sizeHint().width();
        for (QWidget* w : left_) need += w->sizeHint().width() + GAP;
        const bool below = need > width();
        if (below == below_shown_) return;
        below_shown_ = below;
        (below ? top_ : below_)->removeWidget(buttons_);
        (below ? below_ : top_)->addWidget(buttons_);
    }

    QHBoxLayout* top_;
    QHBoxLayout* below_;
    QWidget* buttons_;
    QHBoxLayout* buttons_box_;
    std::vector<QWidget*> left_;
    // Matches where buttons_ sits now; it starts false because finish puts them in top_.
    bool below_shown_ = false;
};

}  // namespace

// Replaces the record stored under name, or adds it when there is none.
void put(decision::Signals& signals, const std::string& name, decision::Record record) {
    // A record is an ordered map of const keys: replaced whole, never assigned over.
    signals.erase(name);
    signals.emplace(name, std::move(record));
}

// With no spool option given, the MT4 common files folder is watched.
App::App(Splash* splash, AppOptions options)
    : options_(std::move(options)),
      spool_(options_.spool.value_or(intake::mt4::common_files_dir())),
      ticks_(std::make_unique<Worker>()),
      tasks_(std::make_unique<Worker>()),
      run_(std::make_unique<bridge::Run>()) {
    setObjectName("app");
    // The bridge's lines reach the window the same way as the window's own.
    previous_sink_ = set_log_sink([this](const std::string& line) { log(line); });

    // An unreadable store is logged and flagged; its flag is also what force_hidden is given
    // below.
    StoreRead read;
    cfgs_ = decision::load(decision::store_path(), read);
    if (read.unreadable()) {
        log(read.why);
        store_unreadable_ = true;
    }
    (void)decision::force_hidden(cfgs_, !store_unreadable_);
    if (splash) splash->step(0.35, QStringLiteral("画面を組み立てています…"));

    setWindowTitle(QStringLiteral("BELNOX"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(theme::css("QWidget#app{background:%1;}", C::BG));
    // 1920×1080 stands in only when there is no primary screen.
    QRect screen(0, 0, 1920, 1080);
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->availableGeometry();
    const int sw = screen.width(), sh = screen.height();
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    // Example: on a 1366×768 screen this gives 1180 wide and 768−110 = 658 high; x is centred for
    // 1180 and clamped at 0.
    resize(std::min(1180, sw - 40), std::min(830, sh - 110));
    move(std::max(0, (sw - 1180) / 2), 10);

    const fs::path icon = folders::res({"brand", "belnox.ico"});
    std::error_code ec;
    // Both a missing file and one that loads as a null icon fall back to the drawn icon, each with
    // its own log line.
    if (!fs::exists(icon, ec)) {
        log(format("★絵のファイルがありません … %s", path_text(icon)));
        QApplication::setWindowIcon(logo::app_icon());
    } else {
        QIcon loaded(q(path_text(icon)));
        if (loaded.isNull()) {
            log(format("★絵を付けられません: %s", path_text(icon)));
            loaded = logo::app_icon();
        }
        QApplication::setWindowIcon(loaded);
    }

    // Top to bottom: the top band, the header, the strip, the connection row, the keys, the main
    // area, the live caption, the log and the bottom band.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    band_top_ = new QWidget(this);
    band_top_->setAttribute(Qt::WA_StyledBackground);
    root->addWidget(band_top_);
    root->addWidget(build_header());
    root->addWidget(separator(this));
    root->addWidget(build_strip());
    root->addWidget(separator(this));
    root->addWidget(build_connection_row());
    root->addWidget(separator(this));
    keys_ = new KeyPanel(
        this, [this](const std::string& line) { log(line); }, local::keys::store_path());
    // Set before load_keys below, and after build_header has made the start buttons that
    // update_start_buttons touches.
    keys_->on_change([this] { update_start_buttons(); });
    root->addWidget(keys_);

    auto* main_area = main_area_ = new QWidget(this);
    auto* main_box = new QHBoxLayout(main_area);
    main_box->setContentsMargins(14, 10, 14, 10);
    main_box->setSpacing(16);
    main_box->addWidget(build_rail());
    holder_ = new QWidget(main_area);
    holder_->setObjectName("holder");
    holder_box_ = new QVBoxLayout(holder_);
    holder_box_->setContentsMargins(0, 0, 0, 0);
    main_box->addWidget(holder_, 1);
    // Stretch 1 gives the main area whatever height the fixed-height log leaves.
    root->addWidget(main_area, 1);

    caption_ = new QLabel(QStringLiteral("本番口座 ─ 実際のお金で取引しています"), this);
    caption_->setObjectName("live_caption");
    caption_->setFont(theme::ui(9, true));
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setStyleSheet(
        theme::css("background:%1;color:" + q(theme::LIVE_INK) + ";padding:2px;", C::RED));
    caption_->hide();
    root->addWidget(caption_);
    root->addWidget(build_log());
    band_bottom_ = new QWidget(this);
    band_bottom_->setAttribute(Qt::WA_StyledBackground);
    root->addWidget(band_bottom_);
    // Starts in the practice look: 1 px bands in the background colour, with the caption hidden.
    set_live_band(false);

    // Each quiet check made here fires on_change, so the start buttons are enabled or left off as
    // the stored keys allow.
    keys_->load_keys();
    build_cards();

    auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), this);
    // ApplicationShortcut makes Ctrl+Q work from any of the app's windows, not only this one.
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, [this] { close(); });

    // The end handler only sets run_over_ and posts on_run_end, so the window work happens on the
    // window's side.
    run_->on_end([this](const bridge::StopReason& why) {
        run_over_ = true;
        post(this, [this, why] { on_run_end(why); });
    });

    connect(&health_timer_, &QTimer::timeout, this, [this] { refresh_health(); });
    health_timer_.start(options_.health_ms);
    // The first idle tick comes after IDLE_FIRST_MS; every tick then resets the interval to
    // idle_ms.
    connect(&idle_timer_, &QTimer::timeout, this, [this] {
        idle_timer_.setInterval(options_.idle_ms);
        idle_tick();
    });
    idle_timer_.start(IDLE_FIRST_MS);
    // Poll and feed timers are only connected here; nothing here starts them.
    connect(&poll_timer_, &QTimer::timeout, this, [this] { poll(); });
    connect(&feed_timer_, &QTimer::timeout, this, [this] { watch_feed(); });
    // Paints the lamps at once instead of after the first health period.
    refresh_health();
    if (options_.watch_alerts) {
        intake::WatchOptions watch;
        watch.spool = spool_;
        alert_watch_ = std::make_unique<intake::AlertWatch>(
            watch, [this](const std::string& line) { log(line); });
        alert_watch_->on_alert(
            [this](const std::string&) { post(this, [this] { alert_arrived(); }); });
        // The watcher is handed closing_, which begin_close and the destructor set to true.
        alert_thread_ = std::thread([this] { alert_watch_->run(closing_); });
    }
}

App::~App() {
    // Timers stop first so no new work is queued while the run, threads and workers are taken
    // down.
    closing_ = true;
    health_timer_.stop();
    idle_timer_.stop();
    poll_timer_.stop();
    run_.reset();  // stops a run still going and waits for its end
    if (alert_thread_.joinable()) alert_thread_.join();
    ticks_->stop();
    tasks_->stop();
    // Puts the old sink back, so no later line is sent to this window.
    set_log_sink(std::move(previous_sink_));
    {
        // The exit guard waits on this flag; setting it under the mutex and then notifying lets
        // the thread return before its 3 s.
        std::lock_guard lock(guard_mutex_);
        guard_cancelled_ = true;
    }
    guard_wake_.notify_all();
    if (exit_guard_.joinable()) exit_guard_.join();
}

// ---- layout ------------------------------------------------------------------------------

QWidget* App::build_header() {
    // A fixed 54 px header: logo, name, subtitle, stretch, then the settings button, the
    // environment chip and the run buttons.
    QWidget* bar = panel(this, C::PANEL, "header");
    bar->setFixedHeight(54);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 14, 0);
    row->setSpacing(8);
    row->addWidget(new LogoMark(bar));
    row->addWidget(theme::label(bar, QStringLiteral("BELNOX"), theme::mono(19, true), C::GOLD));
    row->addSpacing(4);
    row->addWidget(theme::label(bar, QStringLiteral("ベルノックス"), theme::ui(9), C::SUB));
    row->addSpacing(8);
    row->addWidget(theme::label(bar, q(SUBTITLE), theme::ui(9), C::DIM));
    row->addStretch(1);

    about_button_ = new QPushButton(QStringLiteral("⚙  ソフトの設定"), bar);
    about_button_->setObjectName("about");
    about_button_->setFont(theme::ui(10, true));
    about_button_->setCursor(Qt::PointingHandCursor);
    connect(about_button_, &QPushButton::clicked, this, [this] { show_about(); });
    row->addWidget(about_button_);
    row->addSpacing(10);
    env_chip_ = new EnvChip(bar);
    env_chip_->setObjectName("env_chip");
    row->addWidget(env_chip_);
    row->addSpacing(10);

    run_box_ = new QWidget(bar);
    run_box_->setObjectName("run_box");
    auto* box = new QHBoxLayout(run_box_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    // Each run button is at least 11 digit widths plus 16 px wide.
    auto run_button = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text, run_box_);
        b->setObjectName(name);
        b->setFont(theme::ui(11, true));
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 11 + 16);
        return b;
    };
    start_practice_ = run_button(QStringLiteral("▶ デモ開始"), "start_practice");
    start_practice_->setStyleSheet(
        run_button_sheet(C::GREEN, theme::PRACTICE_INK, theme::GREEN_PRESSED));
    start_live_ = run_button(QStringLiteral("▶ リアル開始"), "start_live");
    start_live_->setStyleSheet(run_button_sheet(C::RED, theme::LIVE_INK, theme::RED_PRESSED));
    stop_button_ = run_button(QStringLiteral("■  停止"), "stop");
    // While the start buttons are hidden, the expanding stop button fills the run box, whose size
    // showEvent freezes.
    stop_button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    stop_button_->hide();
    // Both start buttons stay off until key checks enable them through update_start_buttons.
    start_practice_->setEnabled(false);
    start_live_->setEnabled(false);
    connect(start_practice_, &QPushButton::clicked, this, [this] { start("practice"); });
    connect(start_live_, &QPushButton::clicked, this, [this] { start("live"); });
    connect(stop_button_, &QPushButton::clicked, this, [this] { stop(); });
    box->addWidget(start_practice_);
    box->addWidget(start_live_);
    box->addWidget(stop_button_);
    row->addWidget(run_box_);
    paint_about_button(false);
    return bar;
}

// shown turns the text gold; hovering swaps to a gold ground with the ONINK text colour.
void App::paint_about_button(bool shown) {
    about_button_->setStyleSheet(
        theme::css("QPushButton{background:%1;color:%2;border:1px solid %3;padding:5px 12px;}"
                   "QPushButton:hover{background:%3;color:%4;}",
                   C::PANEL2, shown ? C::GOLD : C::SUB, C::GOLD, C::ONINK));
}

// The chip keys ("bal", "today" and so on) are what set_chip looks up, and each chip is named
// "chip_<key>".
QWidget* App::build_strip() {
    QWidget* strip = panel(this, C::PANEL, "strip");
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(30);
    const std::array<std::pair<const char*, const char*>, 5> chips = {{
        {"bal", "口座残高"},
        {"today", "本日のエントリー"},
        {"pos", "保有中"},
        {"conn", "接続状態"},
        {"spool", "シグナル受信"},
    }};
    for (const auto& [key, caption] : chips) {
        auto* chip = new StatusChip(strip, q(caption));
        chip->setObjectName(q(std::string("chip_") + key));
        chips_[key] = chip;
        row->addWidget(chip);
    }
    row->addStretch(1);
    return strip;
}

QWidget* App::build_connection_row() {
    auto* bar = new ConnectionRow(this);
    bar->add_left(theme::label(bar, QStringLiteral("接続"), theme::ui(9), C::DIM));
    for (const char* name : {"theoption", "シグナル受信", "MT4"}) {
        auto* lamp = new Lamp(bar, q(name));
        lamps_.push_back(lamp);
        bar->add_left(lamp);
    }
    // Lamp order is fixed: health_painted pairs summary rows with lamps by index and adds the
    // strangers help only to index 2, the MT4 lamp.
    lamps_[0]->setObjectName("lamp_broker");
    lamps_[1]->setObjectName("lamp_signal");
    lamps_[2]->setObjectName("lamp_mt4");
    lamps_[2]->on_click([this] { show_mt4_list(); });

    auto* test = new QPushButton(QStringLiteral("接続テスト"), bar);
    test->setObjectName("connection_test");
    test->setFont(theme::ui(9, true));
    test->setCursor(Qt::PointingHandCursor);
    test->setStyleSheet(theme::gold_button_sheet(4, 12));
    connect(test, &QPushButton::clicked, this, [this, test] { connection_test(test); });
    auto* info = theme::plain_button(bar, QStringLiteral("取引情報"), C::FG);
    info->setObjectName("trade_info");
    connect(info, &QPushButton::clicked, this, [this] { show_trade_info(); });
    // The login page opens through dialogs::open_page, whose lines go to the log.
    auto* broker = new BrokerChip(bar, [this] {
        dialogs::open_page(endpoints().login_page, [this](const std::string& line) { log(line); });
    });
    bar->add_button(test);
    bar->add_button(info);
    bar->add_button(broker);
    bar->finish();
    return bar;
}

// A fixed 190 px column: the heading, the scrolling rail, add and remove, then the intake help.
QWidget* App::build_rail() {
    auto* column = new QWidget(this);
    column->setFixedWidth(190);
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    box->addWidget(theme::label(column, QStringLiteral("シグナル"), theme::ui(9, true), C::SUB));
    box->addWidget(separator(column));

    QScrollArea* scroll = nullptr;
    std::tie(scroll, rail_) = theme::scroll_area(column, "rail");
    scroll->setObjectName("rail_scroll");
    rail_box_ = new QVBoxLayout(rail_);
    rail_box_->setContentsMargins(0, 0, 0, 0);
    rail_box_->setSpacing(6);
    rail_box_->addStretch(1);
    box->addWidget(scroll, 1);

    auto* pair = new QHBoxLayout;
    pair->setSpacing(6);
    auto* add = theme::plain_button(column, QStringLiteral("＋ 追加"), C::FG);
    add->setObjectName("add_family");
    connect(add, &QPushButton::clicked, this, [this] { add_family(); });
    auto* remove = theme::plain_button(column, QStringLiteral("− 削除"), C::FG);
    remove->setObjectName("remove_family");
    connect(remove, &QPushButton::clicked, this, [this] { remove_family(); });
    pair->addWidget(add);
    pair->addWidget(remove);
    box->addLayout(pair);
    auto* intake = theme::plain_button(column, QStringLiteral("シグナルの受け取り方"), C::FG);
    intake->setObjectName("intake");
    connect(intake, &QPushButton::clicked, this, [this] { show_intake_help(); });
    box->addWidget(intake);
    return column;
}

QWidget* App::build_log() {
    auto* area = new QWidget(this);
    auto* box = new QVBoxLayout(area);
    box->setContentsMargins(14, 4, 14, 8);
    box->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->addWidget(theme::label(area, QStringLiteral("記録"), theme::ui(9, true), C::SUB));
    head->addStretch(1);
    grow_button_ = theme::plain_button(area, QStringLiteral("⤢ 大きく"), C::SUB);
    grow_button_->setObjectName("log_grow");
    connect(grow_button_, &QPushButton::clicked, this, [this] { set_log_large(!log_large_); });
    auto* clear = theme::plain_button(area, QStringLiteral("消す"), C::SUB);
    clear->setObjectName("log_clear");
    // Clears only the screen; lines_ and the daily file keep every line.
    connect(clear, &QPushButton::clicked, this, [this] {
        log_box_->clear();
        log("画面の記録を消しました（ファイルの記録は残っています）");
    });
    head->addWidget(grow_button_);
    head->addWidget(clear);
    box->addLayout(head);
    box->addWidget(separator(area));
    log_box_ = new QPlainTextEdit(area);
    log_box_->setObjectName("log_box");
    log_box_->setAccessibleName(QStringLiteral("記録"));
    log_box_->setReadOnly(true);
    log_box_->setFont(theme::mono(9));
    log_box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Past 5000 lines, the oldest lines are dropped from the screen.
    log_box_->setMaximumBlockCount(5000);
    log_box_->setFrameShape(QFrame::NoFrame);
    log_box_->setStyleSheet(
        theme::css("QPlainTextEdit{background:%1;color:%2;border:0;"
                   "padding:4px 6px;}",
                   C::SUNK, C::SUB));
    box->addWidget(log_box_);
    // Runs after grow_button_ exists, since set_log_large sets its text.
    set_log_large(false);
    return area;
}

// Height is lineSpacing × lines + 14; with a 15 px line spacing, 5 lines give 89 px.
void App::set_log_large(bool large) {
    log_large_ = large;
    const int lines = large ? large_log_lines() : LOG_LINES_SMALL;
    log_box_->setFixedHeight(log_box_->fontMetrics().lineSpacing() * lines + 14);
    grow_button_->setText(large ? QStringLiteral("⤡ 元に戻す") : QStringLiteral("⤢ 大きく"));
    show_log_end();
}

// Example: main area 500 high with a 200 px minimum gives spare 300; a log 89 high with 15 px
// lines fits (89+300−14)/15 = 25 lines, clamped to 18.
int App::large_log_lines() const {
    // The window's own minimum does not hold every part at its full height: a log taller than
    // the room the main area can give up ran off the window's bottom with its newest lines.
    constexpr int MAIN_KEEP = 130;  // the pane keeps its head, tabs and its first rows
    const int spare =
        main_area_->height() - std::max(MAIN_KEEP, main_area_->minimumSizeHint().height());
    const int fits = (log_box_->height() + spare - 14) / log_box_->fontMetrics().lineSpacing();
    return std::clamp(fits, LOG_LINES_SMALL, LOG_LINES_LARGE);
}

void App::show_log_end() {
    auto* bar = log_box_->verticalScrollBar();
    bar->setValue(bar->maximum());
    // The new height takes effect at the next layout, which moves the scroll range again.
    QTimer::singleShot(0, log_box_, [bar] { bar->setValue(bar->maximum()); });
}

// Only the large log follows the window; it is reset only when the line count it would get differs
// from the count it has.
void App::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!log_large_) return;
    const int lines = (log_box_->height() - 14) / log_box_->fontMetrics().lineSpacing();
    if (lines != large_log_lines()) set_log_large(true);
}

int App::log_lines_shown() const {
    return (log_box_->height() - 14) / log_box_->fontMetrics().lineSpacing();
}

// Live gives 4 px red bands, a spoken name and the caption; otherwise 1 px bands in the background
// colour.
void App::set_live_band(bool on) {
    for (QWidget* band : {band_top_, band_bottom_}) {
        band->setFixedHeight(on ? 4 : 1);
        band->setStyleSheet(theme::css("background:%1;", on ? C::RED : C::BG));
        band->setAccessibleName(on ? QStringLiteral("本番口座で取引中") : QString());
    }
    caption_->setVisible(on);
}

void App::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!run_box_frozen_) {
        // Swapping start and stop buttons must never move the neighbours.
        run_box_frozen_ = true;
        // Frozen on the first show, while the size hint still counts both start buttons and not
        // the hidden stop button.
        run_box_->setFixedSize(run_box_->sizeHint());
    }
}

// ---- window queue ------------------------------------------------------------------------

void App::log(const std::string& text) {
    (void)daily_log::write(text);
    {
        // The copy is kept under lines_mutex_ so lines() can read it while other threads log.
        std::lock_guard lock(lines_mutex_);
        lines_.push_back(text);
    }
    // The text is captured by value and painted later, on the window's side.
    post(this, [this, text] { handle_log(text); });
}

// Returns a copy, so the caller never holds the lock.
std::vector<std::string> App::lines() const {
    std::lock_guard lock(lines_mutex_);
    return lines_;
}

void App::handle_log(const std::string& raw) {
    // Trailing spaces, tabs and line ends are trimmed first. Red wins over green: "エントリー失敗" holds
    // 失敗, so it shows red.
    std::string text = raw;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t'))
        text.pop_back();
    C colour = C::SUB;
    for (const char* word : BAD_WORDS)
        if (text.find(word) != std::string::npos) colour = C::RED;
    if (colour == C::SUB &&
        (text.find("エントリー") != std::string::npos || starts_with(text, "判定")))
        colour = C::GREEN;
    QTextCursor cursor(log_box_->document());
    cursor.movePosition(QTextCursor::End);
    // A new block is inserted only when the log is not empty, so the first line is not preceded by
    // a blank one.
    if (!log_box_->document()->isEmpty()) cursor.insertBlock();
    QTextCharFormat format;
    format.setForeground(theme::color(colour));
    cursor.insertText(q(local_hms(now_epoch()) + " " + text), format);
    log_box_->verticalScrollBar()->setValue(log_box_->verticalScrollBar()->maximum());
}

// colour arrives as an int and is cast back to C.
void App::set_chip(const std::string& key, const std::string& text, int colour) {
    chips_.at(key)->set(q(text), static_cast<C>(colour));
}

// ---- ticks -------------------------------------------------------------------------------

std::shared_ptr<const App::Sources> App::sources() const {
    // The snapshot is returned under the lock; recount_sources swaps in a new one, so a caller
    // keeps a set that does not change under it.
    std::lock_guard lock(state_mutex_);
    return sources_;
}

// Empty when no snapshot exists yet or the family has no known sender.
std::string App::terminal_of(const std::string& family) const {
    auto src = sources();
    if (!src) return {};
    auto it = src->by_family.find(family);
    return it == src->by_family.end() ? std::string() : it->second;
}

void App::open_intake(const std::string& family, bool alert) {
    // A family read from the alert dialog opens on the alert tab with its rule picked.
    if (alert)
        open_window(
            this, [this] { reload_cfgs(); }, QStringLiteral("alert"), family);
    else
        open_window(this, [this] { reload_cfgs(); });
}

// Both are guarded pointers, so they read null once the dialog is deleted.
CheckDialog* App::check_dialog() const { return check_.data(); }
InfoDialog* App::info_dialog() const { return info_.data(); }

namespace {
// The MT4 lamp's help about names that arrive with no family here.
std::string strangers_help(const std::vector<std::string>& names) {
    // An empty list adds nothing to the MT4 lamp's detail.
    if (names.empty()) return {};
    return format(
        "\n\n★この名前の合図が届いていますが、同じ名前のシグナルがありません … %s\n"
        "受け取るには、左下の「＋ 追加」から同じ名前でシグナルを足してください。",
        join(names, "／"));
}
}  // namespace

// One summary runs at a time; calls made while it is pending set health_again_, so however many
// arrive, a single repaint follows it. The facts are copied under state_mutex_, and the run's view
// is read only while running.
void App::refresh_health() {
    if (health_pending_) {
        // What changed since the pending one was asked is painted by one more after it.
        health_again_ = true;
        return;
    }
    health_pending_ = true;
    local::health::RunFacts facts;
    {
        std::lock_guard lock(state_mutex_);
        facts.balance_ok = balance_ok_;
        facts.balance_time = balance_at_;
        facts.feed_time = feed_at_;
    }
    facts.running = running_;
    if (facts.running) {
        auto view = run_->view();
        facts.rows = static_cast<int>(view.contract_rows);
        facts.feed_ready = view.feed_ready;
        if (view.last_feed) facts.feed_time = view.last_feed;
        facts.spool_error = view.spool_error;
        facts.journal_error = view.record_error;
        facts.records_waiting = view.records_waiting;
    }
    // A health function given in the options replaces local::health::summary.
    auto compute = options_.health;
    if (!compute) compute = &local::health::summary;
    ticks_->run([this, facts, compute] {
        // Whatever happens here, the answer comes back: a repaint that never returned would
        // leave the lamps as they are for the rest of the window's life.
        std::optional<std::vector<local::health::Row>> summary;
        try {
            summary = compute(spool_, facts);
        } catch (...) {
        }
        post(this, [this, summary] { health_painted(summary); });
    });
}

// A failed summary is logged once until a later one succeeds, and meanwhile every lamp reads
// "unknown". A good one is matched to the lamps by index, up to the shorter of the two.
void App::health_painted(const std::optional<std::vector<local::health::Row>>& summary) {
    health_pending_ = false;
    if (!summary) {
        // Nothing looked at is claimed: the lamps say so until the next repaint works.
        if (!health_failed_) log("★状態ランプを更新できませんでした（次の確認でもう一度調べます）");
        health_failed_ = true;
        for (auto* lamp : lamps_)
            lamp->set(
                "unknown", QStringLiteral("確かめられません"),
                QStringLiteral("状態を調べる途中でつまずきました。次の確認でもう一度調べます。"));
    } else {
        if (health_failed_) log("状態ランプをまた更新できるようになりました");
        health_failed_ = false;
        auto src = sources();
        const std::string strangers = src ? strangers_help(src->strangers) : std::string();
        for (std::size_t i = 0; i < summary->size() && i < lamps_.size(); ++i)
            lamps_[i]->set((*summary)[i].state, q((*summary)[i].line),
                           q((*summary)[i].detail + (i == 2 ? strangers : std::string())));
    }
    if (health_again_) {
        health_again_ = false;
        refresh_health();
    }
}

// Names come in the order of cfgs_.
std::vector<std::string> App::family_names() const {
    std::vector<std::string> names;
    for (const auto& [name, cfg] : cfgs_) names.push_back(name);
    return names;
}

// Builds a new Sources apart and swaps it in under the lock. If anything throws, an empty set
// replaces the old one, so earlier senders are not shown as current. Strangers are families seen
// in the spool that are not in the list given.
void App::recount_sources(const std::vector<std::string>& families) {
    auto fresh = std::make_shared<Sources>();
    try {
        fresh->senders = local::health::senders(spool_);
        for (const auto& name : families) {
            std::string who = local::health::sender_of(spool_, name);
            if (!who.empty()) fresh->by_family[name] = who;
        }
        for (auto& name : local::health::families_seen(spool_))
            if (std::find(families.begin(), families.end(), name) == families.end())
                fresh->strangers.push_back(std::move(name));
    } catch (...) {
        fresh = std::make_shared<Sources>();
    }
    std::lock_guard lock(state_mutex_);
    sources_ = fresh;
}

void App::show_sources() {
    refresh_cards();
    for (auto& [name, p] : panes_)
        if (p) p->refresh_source();
}

// Skipped while running or while ticks_ is still busy, so idle work never piles up. The family
// names are read here, before the worker starts, so the worker never reads cfgs_.
void App::idle_tick() {
    if (running_ || ticks_->busy()) return;
    auto families = family_names();
    ticks_->run([this, families] {
        recount_sources(families);
        auto newest = local::health::newest_file(spool_);
        // A file with no time never counts as recent.
        const bool recent = newest.time && now_epoch() - *newest.time < RECENT_SIGNAL_SEC;
        post(this, [this, recent] {
            show_sources();
            note_strangers();
            if (running_) return;  // a run started meanwhile: its own state stands
            if (recent)
                set_chip("spool", "受信中（発注は停止中）", static_cast<int>(C::GOLD));
            else
                set_chip("spool", "待機中", static_cast<int>(C::DIM));
        });
    });
}

// strangers_told_ lets each unknown name be logged once for the life of the window.
void App::note_strangers() {
    auto src = sources();
    if (!src) return;
    for (const auto& name : src->strangers) {
        if (!strangers_told_.insert(name).second) continue;
        log(
            format("★「%s」の合図が届いていますが、この名前のシグナルがありません。受け取るには"
                   "「＋ 追加」から「%s」という名前でシグナルを足してください。",
                   name, name));
    }
}

// Terminals are listed on the tasks_ worker; the dialog is shown once the result is posted back.
void App::show_mt4_list() {
    tasks_->run([this] {
        auto terminals = local::health::running_mt4();
        post(this, [this, terminals] {
            if (terminals.empty()) {
                dialogs::inform(this,
                                QStringLiteral("開いている MT4 が見つかりません。\n\n"
                                               "MT4 を起動してから、もう一度お確かめください。"));
                return;
            }
            std::string text = format("監視中の MT4 … %d 台\n", static_cast<int>(terminals.size()));
            for (const auto& t : terminals) text += "\n・" + t;
            auto src = sources();
            if (src && !src->by_family.empty()) {
                text += "\n\nいま合図が届いているシグナル";
                for (const auto& [family, terminal] : src->by_family)
                    text += format("\n・%s ◂ %s", family, terminal);
            }
            text +=
                "\n\n※ 開いていることと、お使いのインジケーターが合図を出していることは別です。";
            dialogs::inform(this, q(text));
        });
    });
}

void App::show_intake_help() {
    open_window(this, [this] { reload_cfgs(); });
}

void App::show_trade_info() {
    // Built afresh when it is not on screen, so its remarks follow the settings saved since.
    if (info_ && !info_->isVisible()) delete info_.data();
    if (!info_) info_ = new InfoDialog(this, cfgs_, [this](const std::string& line) { log(line); });
    info_->show();
    info_->raise();
    info_->activateWindow();
}

// The dialog is made once and reused; the check starts 150 ms later, and only if the dialog still
// exists by then.
void App::connection_test(QPushButton*) {
    if (!check_) check_ = new CheckDialog(*this);
    check_->show();
    check_->raise();
    check_->activateWindow();
    QPointer<CheckDialog> dialog(check_);
    QTimer::singleShot(150, this, [dialog] {
        if (dialog) dialog->run_check(false);
    });
}

// ---- close and restart -------------------------------------------------------------------

void App::closeEvent(QCloseEvent* event) {
    // The first close is refused and starts begin_close; only after finish_close sets closed_ is a
    // close accepted, and a close asked for while closing is ignored.
    if (closed_) {
        event->accept();
        return;
    }
    event->ignore();
    if (!closing_started_) begin_close();
}

void App::begin_close() {
    // It asks only when the environment is live or positions are open; answering no returns with
    // nothing changed.
    if (running_) {
        auto view = run_->view();
        const bool live = env_ == "live";
        if (live || !view.live.empty()) {
            std::string text = live ? "本番口座で取引中です。\n\n" : "デモ口座で取引中です。\n\n";
            text += "停止してから閉じます。送った注文は、結果が返るまで待ちます。";
            if (!view.live.empty())
                text += format(
                    "\n\n★保有中のポジションが %d 件あります。閉じたあとの結果は"
                    "記録されません。",
                    static_cast<int>(view.live.size()));
            text += "\n\n閉じてよろしいですか？";
            if (!dialogs::ask(this, q(text), true)) return;
        }
    }
    closing_started_ = true;
    log("― 閉じます ―");
    closing_ = true;
    const bool was_running = running_;
    running_ = false;
    poll_timer_.stop();
    feed_timer_.stop();
    health_timer_.stop();
    idle_timer_.stop();
    if (was_running) {
        log("停止して、送った注文の結果を待っています…");
        // The count of open positions is kept so finish_close can report it.
        open_at_close_ = static_cast<int>(run_->view().live.size());
    }
    run_->stop();
    // Every other visible top-level window except the splash is closed, and this one is disabled
    // while it waits.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != this && top->isVisible() && !dynamic_cast<Splash*>(top)) top->close();
    setEnabled(false);
    close_deadline_ = now_epoch() + options_.close_wait_sec;
    // Every 50 ms this checks whether the run has ended or close_wait_sec has passed, then
    // finishes.
    auto* wait = new QTimer(this);
    connect(wait, &QTimer::timeout, this, [this, wait] {
        if (!run_ended() && now_epoch() < close_deadline_) return;
        wait->stop();
        finish_close();
    });
    wait->start(50);
}

void App::finish_close() {
    // Logs what is left: a run that did not end, orders with unknown results and positions that
    // were open.
    if (!run_ended())
        log(format("★取引の終わりを %d 秒待ちましたが、終わりませんでした",
                   static_cast<int>(options_.close_wait_sec)));
    auto unknown = run_->unknown_orders();
    if (!unknown.empty())
        log(format("★結果の分からないまま閉じる注文があります … %s", join(unknown, "／")));
    if (open_at_close_ > 0)
        log(format("★保有中のポジションが %d 件ありました（閉じたあとの結果は記録されません）",
                   open_at_close_));
    if (alert_thread_.joinable()) alert_thread_.join();
    if (options_.exit_guard) {
        // Whatever still runs, the process ends 3 s after the window is gone.
        exit_guard_ = std::thread([this] {
            std::unique_lock lock(guard_mutex_);
            if (!guard_wake_.wait_for(lock, std::chrono::seconds(3),
                                      [this] { return guard_cancelled_; }))
                std::_Exit(0);
        });
    }
    // closed_ is set first so that closeEvent accepts this close().
    closed_ = true;
    close();
}

void App::restart_for_theme(const std::string& name) {
    // While running, only the message is shown and the new theme waits for the next start.
    // Otherwise, after a yes, the program is started again with the same arguments, minus the
    // program name, through the option's restart function or QProcess.
    const char* word = name == "light" ? "ライト" : "ダーク";
    if (running_) {
        dialogs::inform(this, q(format("配色を「%s」にしました。\n\nいま取引中のため、入れ直しは"
                                       "行いません。\n次に BELNOX を開いた時から反映されます。",
                                       word)));
        return;
    }
    if (!dialogs::ask(
            this, QStringLiteral("配色を変えるため、BELNOX を開き直します。\n\n・シグナルの設定と"
                                 "APIキーはそのままです\n・取引はしていないので、取りこぼしは"
                                 "ありません\n\n開き直してよろしいですか？")))
        return;
    QString program = QCoreApplication::applicationFilePath();
    std::function<bool(const QString&)> restart = options_.restart;
    if (!restart)
        restart = [](const QString& program) {
            return QProcess::startDetached(program, QCoreApplication::arguments().mid(1));
        };
    // If the new process cannot be started, a warning is shown and this window stays open.
    if (!restart(program)) {
        dialogs::warn(this, q(format("開き直せません … %s\n手で閉じて開き直してください。",
                                     program.toStdString())));
        return;
    }
    // The close 200 ms later goes through closeEvent and the normal begin_close path.
    QTimer::singleShot(200, this, [this] { close(); });
}

}  // namespace belnox::app
