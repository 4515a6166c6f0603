/*
 * Builds the pane for settings of the program itself: colour scheme, version and update, the daily
 * log folder and its export, and help links, each as a card of labelled rows. Slow work (update
 * check, update install, log export) runs on the Worker, and each result is posted back to the
 * pane to change its widgets. The feed kept by a successful check is the only thing do_update
 * installs, so a check must come first. While that feed is held, a timer polls the running
 * callback to enable or refuse the update button.
 */
#include "app/panes/software_pane.hpp"

#include "app/theme.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/worker.hpp"
#include "common/daily_log.hpp"
#include "common/endpoints.hpp"
#include "common/files.hpp"
#include "common/folders.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "local/updates.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace belnox::app {
using theme::C;
using theme::q;
namespace fs = std::filesystem;

namespace {

void open_address(const std::string& address) { QDesktopServices::openUrl(QUrl(q(address))); }

}  // namespace

// A null log or running callback is replaced by a no-op or an always-false one, so later calls
// need no null check. on_theme_ is not replaced, which is why set_theme tests it before calling.
SoftwarePane::SoftwarePane(QWidget* holder, Log log, ThemeCallback on_theme, Worker& worker,
                           Running running)
    : QWidget(holder),
      log_(log ? std::move(log) : Log([](const std::string&) {})),
      on_theme_(std::move(on_theme)),
      worker_(worker),
      running_(running ? std::move(running) : Running([] { return false; })),
      chosen_(theme::current()) {
    setObjectName("software_pane");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget* body = nullptr;
    std::tie(scroll_, body) = theme::scroll_area(this, "software_body");
    scroll_->setObjectName("software_scroll");
    outer->addWidget(scroll_);
    // card() adds each card through body->layout(), so this layout must exist before the first
    // card is made.
    auto* box = new QVBoxLayout(body);
    box->setContentsMargins(0, 0, 12, 12);
    box->setSpacing(10);
    box->addWidget(theme::label(body, QStringLiteral("ソフトの設定"), theme::ui(15, true), C::FG));
    auto* lead =
        theme::label(body,
                     QStringLiteral("このソフト自体についての設定です。シグナルごとの設定は"
                                    "左の一覧から選んでください。"),
                     theme::ui(10), C::SUB);
    lead->setWordWrap(true);
    box->addWidget(lead);

    // 画面の色
    QWidget* colours = card(body, QStringLiteral("画面の色"));
    {
        auto* line = new QHBoxLayout;
        auto* label = theme::label(colours, QStringLiteral("配色"), theme::ui(10), C::SUB);
        // The width of eight ideographic spaces (U+3000), the same width row() uses, so labels in
        // every card line up in one column.
        label->setFixedWidth(label->fontMetrics().horizontalAdvance(QString(8, QChar(0x3000))));
        line->addWidget(label);
        // name is captured by value, because the click handler outlives this lambda;
        // paint_theme_chips later restyles both buttons from chosen_.
        auto chip = [&](const QString& text, const std::string& name) {
            auto* b = new QPushButton(text, colours);
            b->setObjectName(q("theme_" + name));
            b->setFont(theme::ui(9));
            b->setCursor(Qt::PointingHandCursor);
            connect(b, &QPushButton::clicked, this, [this, name] { set_theme(name); });
            line->addWidget(b);
            return b;
        };
        dark_ = chip(QStringLiteral("ダーク（暗い）"), "dark");
        light_ = chip(QStringLiteral("ライト（明るい）"), "light");
        line->addStretch(1);
        // The cast holds because card() always gives a card a QVBoxLayout.
        static_cast<QVBoxLayout*>(colours->layout())->addLayout(line);
        auto* note = theme::label(colours,
                                  QStringLiteral("※ 変更すると BELNOX を再起動します"
                                                 "（取引中は再起動しません）。"),
                                  theme::ui(9), C::DIM);
        colours->layout()->addWidget(note);
        // Marks the chip for the theme read at construction before the pane is first shown.
        paint_theme_chips();
    }

    // バージョン
    QWidget* version = card(body, QStringLiteral("バージョン"));
    row(version, QStringLiteral("いまの版"),
        q(format("%s（%s）", local::updates::disp(), std::string(local::updates::BUILT))));
    update_line_ = row(version, QStringLiteral("更新"), QStringLiteral("調べていません"),
                       QStringLiteral("更新を確認"), [this] { check_update(); });
    update_line_->setObjectName("update_line");
    // row() has just created the check button, so it is the card's last QPushButton child; a
    // button added to the card before this line would break the lookup.
    check_button_ = version->findChildren<QPushButton*>().back();
    check_button_->setObjectName("check_update");
    update_button_ = new QPushButton(QStringLiteral("この版に更新する"), version);
    update_button_->setObjectName("do_update");
    update_button_->setFont(theme::ui(10, true));
    update_button_->setCursor(Qt::PointingHandCursor);
    update_button_->setStyleSheet(theme::gold_button_sheet(6, 16));
    // Stays hidden until updated_check finds a newer version together with a feed.
    update_button_->hide();
    connect(update_button_, &QPushButton::clicked, this, [this] { do_update(); });
    {
        auto* line = new QHBoxLayout;
        line->addWidget(update_button_);
        line->addStretch(1);
        static_cast<QVBoxLayout*>(version->layout())->addLayout(line);
    }
    run_note_ = theme::label(version, QString(), theme::ui(9, true), C::GOLD);
    run_note_->setObjectName("update_run_note");
    run_note_->setWordWrap(true);
    run_note_->hide();
    version->layout()->addWidget(run_note_);
    // While an update is offered, the run's state is watched: refused during a run, offered
    // again when it stops.
    run_watch_ = new QTimer(this);
    // The timer is started only in updated_check when an update is offered, and stopped once the
    // offer is withdrawn or installed.
    run_watch_->setInterval(500);
    connect(run_watch_, &QTimer::timeout, this, [this] { paint_run_state(); });
    // Addresses replaced by belnox_endpoints.json or the environment are always in view.
    if (const std::string notice = override_notice(); !notice.empty()) {
        override_line_ = theme::label(version, q(notice), theme::ui(9, true), C::RED);
        override_line_->setObjectName("override_notice");
        override_line_->setWordWrap(true);
        version->layout()->addWidget(override_line_);
    }
    version->layout()->addWidget(theme::label(
        version, QStringLiteral("※ 更新しても、シグナルの設定とAPIキーはそのまま残ります。"),
        theme::ui(9), C::DIM));

    // 記録（ログ）
    QWidget* logs = card(body, QStringLiteral("記録（ログ）"),
                         q(format("1日1ファイル・過去%d日分", daily_log::KEEP_DAYS)));
    // The button creates the log folder first, so opening it does not fail when nothing has been
    // logged yet; a creation error is ignored through ec.
    auto* folder = row(logs, QStringLiteral("置き場"), q(path_text(folders::log_dir())),
                       QStringLiteral("フォルダを開く"), [] {
                           std::error_code ec;
                           fs::create_directories(folders::log_dir(), ec);
                           QDesktopServices::openUrl(QUrl::fromLocalFile(
                               QString::fromStdString(path_text(folders::log_dir()))));
                       });
    folder->setObjectName("log_folder");
    folder->setWordWrap(true);
    days_ = row(logs, QStringLiteral("残っている分"), QStringLiteral("まだありません"),
                QStringLiteral("書き出す"), [this] { export_log(); });
    days_->setObjectName("log_days");

    // 使い方・お問い合わせ
    const Endpoints ends = endpoints();
    QWidget* help = card(body, QStringLiteral("使い方・お問い合わせ"));
    row(help, QStringLiteral("取扱説明書"), q(ends.manual_page), QStringLiteral("開く"),
        [address = ends.manual_page] { open_address(address); });
    row(help, QStringLiteral("お問い合わせ"), q(ends.contact_page), QStringLiteral("開く"),
        [address = ends.contact_page] { open_address(address); });
    auto* note = theme::label(help,
                              QStringLiteral("お問い合わせの際は、上の「書き出す」で保存した記録を"
                                             "添えていただけると原因が早く分かります。"),
                              theme::ui(9), C::DIM);
    note->setWordWrap(true);
    note->setMaximumWidth(620);
    help->layout()->addWidget(note);

    // The stretch keeps the cards packed at the top; refresh() then replaces the placeholder in
    // the days row.
    box->addStretch(1);
    refresh();
}

// Cards are appended to the body's layout in call order, so the order of card() calls in the
// constructor is the order on screen. The hint is shown only when non-empty.
QWidget* SoftwarePane::card(QWidget* body, const QString& title, const QString& hint) {
    auto* c = new QWidget(body);
    c->setObjectName("card");
    c->setAttribute(Qt::WA_StyledBackground);
    c->setStyleSheet(theme::css("QWidget#card{background:%1;}", C::PANEL));
    auto* box = new QVBoxLayout(c);
    box->setContentsMargins(18, 12, 18, 14);
    box->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(theme::label(c, title, theme::ui(12, true), C::FG));
    if (!hint.isEmpty()) {
        head->addSpacing(10);
        head->addWidget(theme::label(c, hint, theme::ui(9), C::DIM));
    }
    head->addStretch(1);
    box->addLayout(head);
    body->layout()->addWidget(c);
    return c;
}

// Returns the value label so callers can change its text later. The action is connected only when
// a button text is given; otherwise it is dropped.
QLabel* SoftwarePane::row(QWidget* c, const QString& label, const QString& value,
                          const QString& button, std::function<void()> action) {
    auto* line = new QHBoxLayout;
    auto* name = theme::label(c, label, theme::ui(10), C::SUB);
    name->setFixedWidth(name->fontMetrics().horizontalAdvance(QString(8, QChar(0x3000))));
    auto* shown = new QLabel(value, c);
    shown->setFont(theme::mono(10));
    shown->setStyleSheet(theme::css("color:%1;background:transparent;", C::FG));
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(name);
    line->addWidget(shown, 1);
    if (!button.isEmpty()) {
        auto* b = theme::plain_button(c, button, C::SUB);
        connect(b, &QPushButton::clicked, this, std::move(action));
        line->addWidget(b);
    }
    static_cast<QVBoxLayout*>(c->layout())->addLayout(line);
    return shown;
}

void SoftwarePane::paint_theme_chips() {
    // Both chips are repainted on each call, so exactly the chip whose name equals chosen_ is
    // drawn gold and the other drawn off.
    for (auto [button, name] : {std::pair{dark_, "dark"}, std::pair{light_, "light"}}) {
        const bool on = chosen_ == name;
        button->setStyleSheet(
            theme::css("QPushButton{background:%1;color:%2;border:0;"
                       "padding:4px 14px;}",
                       on ? C::GOLD : C::OFF, on ? C::ONINK : C::SUB));
        // The selected marker is also added to the accessible name, so the choice is not shown by
        // colour alone.
        button->setAccessibleName(button->text() + (on ? QStringLiteral(" 選択中") : QString()));
    }
}

// With three days listed newest first, the text reads "3 日分（oldest 〜 newest）", taking back() as
// the start and front() as the end.
void SoftwarePane::refresh() {
    auto days = daily_log::days();
    if (days.empty()) {
        days_->setText(QStringLiteral("まだありません"));
    } else {
        // days() lists the newest first.
        days_->setText(q(format("%d 日分（%s 〜 %s）", static_cast<int>(days.size()), days.back(),
                                days.front())));
    }
}

// On a failed save chosen_ and the chips stay unchanged. chosen_ takes the name save_theme
// returns, not the name passed in, and the same value goes to the log and to on_theme_.
void SoftwarePane::set_theme(const std::string& name) {
    if (name == chosen_) return;
    try {
        chosen_ = theme::save_theme(name);
    } catch (const std::exception& e) {
        dialogs::warn(this, q(e.what()));
        return;
    }
    paint_theme_chips();
    log_(format("配色を「%s」にしました", chosen_ == "light" ? "ライト" : "ダーク"));
    if (on_theme_) on_theme_(chosen_);
}

// The button stays disabled until updated_check runs on the pane, which keeps a second check from
// starting while one is in flight. The result is copied into the posted lambda.
void SoftwarePane::check_update() {
    check_button_->setEnabled(false);
    update_line_->setText(QStringLiteral("調べています…"));
    update_line_->setStyleSheet(theme::css("color:%1;", C::SUB));
    worker_.run([this] {
        auto r = local::updates::check(true);
        post(this, [this, r] { updated_check(r.newer, r.feed, r.why); });
    });
}

// The shown text is the reason, followed by the feed's version in brackets, or "?" when the feed
// lacks a string version.
void SoftwarePane::updated_check(bool newer, std::optional<nlohmann::json> feed,
                                 const std::string& why) {
    check_button_->setEnabled(true);
    std::string text = why;
    if (feed) {
        auto v = feed->find("version");
        text += format("（%s）", v != feed->end() && v->is_string() ? v->get<std::string>()
                                                                    : std::string("?"));
    }
    update_line_->setText(q(text));
    update_line_->setStyleSheet(theme::css("color:%1;", newer ? C::GOLD : C::SUB));
    // was_running_ is cleared so the first paint cannot show the "stopped" note before any run was
    // seen.
    if (newer && feed) {
        feed_ = feed;
        update_button_->show();
        was_running_ = false;
        paint_run_state();
        run_watch_->start();
    } else {
        feed_.reset();
        update_button_->hide();
        run_note_->hide();
        run_watch_->stop();
    }
    log_(format("更新の確認 … %s", why));
}

// member yields an empty string for a missing or non-string field, so the dialog still opens with
// an empty version.
void SoftwarePane::do_update() {
    if (!feed_) return;
    auto member = [&](const char* name) {
        auto it = feed_->find(name);
        return it != feed_->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string version = member("version");
    // Checked again on the click, because the 500 ms poll may not yet have caught a run that just
    // started.
    if (running_()) {
        paint_run_state();
        dialogs::warn(this, QStringLiteral("取引中は更新できません。\n\n"
                                           "停止してから「この版に更新する」を押してください。"));
        return;
    }
    if (!dialogs::ask(this, q(format("版 %s に更新します。\n\n・シグナルの設定とAPIキーはそのまま"
                                     "残ります\n・更新のあと、BELNOX を再起動してください\n\n"
                                     "よろしいですか？",
                                     version))))
        return;
    update_button_->setEnabled(false);
    update_line_->setText(QStringLiteral("取り込んでいます…"));
    // Download, fingerprint, signature and installation in the library's one sequence, so
    // that nothing is installed here that the release key did not sign.
    worker_.run([this, feed = *feed_] {
        auto applied = local::updates::install(feed);
        post(this, [this, applied] {
            // Re-enabled in both outcomes; on failure feed_ is kept, so the user can press the
            // button again to retry.
            update_button_->setEnabled(true);
            if (!applied.ok) {
                update_line_->setText(q(applied.why));
                dialogs::warn(this, q(applied.why));
                return;
            }
            log_(format("更新 … %s", applied.why));
            update_button_->hide();
            run_note_->hide();
            run_watch_->stop();
            feed_.reset();
            dialogs::inform(this, q(format("%s\n\nBELNOX を再起動してください。", applied.why)));
        });
    });
}

// Three cases: running shows the refusal and disables the button; stopped after a run seen earlier
// shows the "stopped" note; never running leaves the note as it was. Example: polls seeing
// running, running, stopped show the refusal twice, then the stopped note and enable the button.
void SoftwarePane::paint_run_state() {
    if (!feed_) return;
    const bool running = running_();
    if (running) {
        run_note_->setText(QStringLiteral("取引中は更新できません。停止すると更新できます。"));
        run_note_->show();
    } else if (was_running_) {
        run_note_->setText(QStringLiteral("停止しました。「この版に更新する」で更新できます。"));
        run_note_->show();
    }
    update_button_->setEnabled(!running);
    was_running_ = running;
}

// A given path skips the file dialog. With no days logged it only informs and returns, and the
// proposed file name uses the newest day.
void SoftwarePane::export_log(std::optional<std::string> path) {
    auto days = daily_log::days();
    if (days.empty()) {
        dialogs::inform(this, QStringLiteral("記録がまだありません。"));
        return;
    }
    std::string target;
    if (path) {
        target = *path;
    } else {
        QString chosen = QFileDialog::getSaveFileName(
            this, QStringLiteral("記録の書き出し"), q("belnox_log_" + days.front() + ".txt"),
            QStringLiteral("テキスト (*.txt);;すべて (*.*)"));
        if (chosen.isEmpty()) return;
        // A name with no dot anywhere gets ".txt" appended; a dot inside a folder name also counts
        // as one.
        if (!chosen.contains('.')) chosen += ".txt";
        target = chosen.toStdString();
    }
    // Up to a month of daily logs: read and written on the worker, told back here.
    worker_.run([this, days, target] {
        std::string text;
        for (auto it = days.rbegin(); it != days.rend(); ++it)
            text += format("===== %s =====\n", *it) + daily_log::read(*it) + "\n";
        const bool written = write_file_atomic(text_path(target), text);
        // The day count is captured here because the reply runs later on the pane, after the
        // task's locals are gone.
        post(this, [this, written, target, count = static_cast<int>(days.size())] {
            if (!written)
                dialogs::warn(this, q("★書き出せませんでした: " + target));
            else
                dialogs::inform(this, q(format("%d 日分を書き出しました。", count)));
        });
    });
}

}  // namespace belnox::app
