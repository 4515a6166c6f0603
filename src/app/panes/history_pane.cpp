/*
 * Builds a family's history pane: a toolbar, a row of summary cells, a note line, a read-only
 * coloured trade list, and a hidden stats view that can take the list's place. refresh reads the
 * record file on the pane's own worker into a Read, then posts it to the window thread, where
 * paint fills the cells and the list and counts the read. remove_rows works out a plan on the
 * worker, asks the user on the window thread, then drops the rows on the worker and refreshes.
 * busy_ and the disabled remove button allow one removal at a time. The worker is made on first
 * use and stopped in the destructor.
 */
#include "app/panes/history_pane.hpp"

#include "app/panes/signal_pane.hpp"
#include "app/panes/stats_view.hpp"
#include "app/theme.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/worker.hpp"
#include "bridge/records.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "local/history.hpp"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

namespace belnox::app {
using theme::C;
using theme::q;
namespace history = belnox::local::history;

namespace {

// The order here sets the left-to-right order of the cells. Each caption is also the key in cells_
// that paint looks up with at(), so renaming a caption here but not in paint throws out_of_range.
const std::array<const char*, 8> CAPTIONS = {"取引",     "判定済み", "勝ち",   "負け",
                                             "引き分け", "損益",     "購入額", "遅れ中央"};
// Caps only the per-trade lines of one read. The exclusion lines and the empty-file line are added
// outside this cap, and the summary still counts every trade.
constexpr std::size_t MAX_LINES = 400;
// Feeds the list's minimum height, so the list keeps at least this many lines in the scrolling
// body.
constexpr int MIN_LIST_LINES = 8;

// Only positive values get a leading "+". Zero gets no sign, and negatives keep whatever yen
// writes, so 1500 becomes "+" followed by yen's text and "円".
std::string signed_yen(long long v) { return (v > 0 ? "+" : "") + yen(v) + "円"; }

}  // namespace

// What one read of the record file gives the window thread.
struct HistoryPane::Read {
    // Filled on the worker from the period's trades and the exclusion set; paint writes it into
    // the cells.
    history::Summary summary;
    struct Line {
        std::string text;
        // Chosen on the worker from the trade's state, then applied per line by paint.
        C colour;
    };
    // Built in display order: exclusion lines first, then at most MAX_LINES trade lines.
    std::vector<Line> lines;
};

HistoryPane::HistoryPane(QWidget* parent, std::string family)
    : QWidget(parent), family_(std::move(family)) {
    setObjectName("history_pane");
    // Squeezed below the key panel on a laptop screen, the summary and the list shrank to
    // nothing: in a scrolling body they keep their height, the list at least eight lines.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto [scroll, body] = theme::scroll_area(this, "history_body");
    scroll->setObjectName("history_scroll");
    frame->addWidget(scroll);
    auto* box = new QVBoxLayout(body);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    period_ = theme::no_wheel(new QComboBox(this));
    period_->setObjectName("period");
    period_->setAccessibleName(QStringLiteral("期間"));
    period_->setFont(theme::ui(9));
    // refresh maps the index to DAYS {all, 7, 30, 90}, so these items must stay in this order.
    period_->addItems({QStringLiteral("全部"), QStringLiteral("7日"), QStringLiteral("30日"),
                       QStringLiteral("90日")});
    period_->setMinimumContentsLength(8);
    period_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Each change of period starts a new read, which also refreshes the stats view if it is shown.
    connect(period_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    bar->addWidget(period_);
    auto* again = theme::plain_button(this, QStringLiteral("読み直す"), C::SUB);
    again->setObjectName("history_reload");
    connect(again, &QPushButton::clicked, this, [this] { refresh(); });
    bar->addWidget(again);
    auto* open = theme::plain_button(this, QStringLiteral("CSV を開く"), C::SUB);
    open->setObjectName("history_open");
    connect(open, &QPushButton::clicked, this, [this] {
        // A copy: a spreadsheet holds what it opens against writes, and a run appends to the
        // live file.
        const auto file = history::records_file();
        const auto copy = bridge::copy_for_reading(file);
        // The error path runs when either the copy fails or the desktop cannot open it. It shows
        // the live file's path in red, and that note is overwritten by the next paint.
        if (!copy || !QDesktopServices::openUrl(QUrl::fromLocalFile(q(path_text(*copy))))) {
            note_->setText(q(format("開けません … %s", path_text(file))));
            note_->show();
            note_->setStyleSheet(theme::css("color:%1;", C::RED));
        }
    });
    bar->addWidget(open);
    stats_button_ = theme::plain_button(this, QStringLiteral("統計"), C::GOLD);
    stats_button_->setObjectName("history_stats");
    // Toggles by the stats view's current visibility; show_stats then swaps the list and the
    // button text.
    connect(stats_button_, &QPushButton::clicked, this,
            [this] { show_stats(!stats_->isVisible()); });
    bar->addWidget(stats_button_);
    bar->addStretch(1);
    remove_ = theme::plain_button(this, QStringLiteral("履歴を消す"), C::SUB);
    remove_->setObjectName("history_remove");
    connect(remove_, &QPushButton::clicked, this, [this] { remove_rows(); });
    bar->addWidget(remove_);
    box->addLayout(bar);

    QWidget* cells = theme::ground(new QWidget(this), "history_cells", C::PANEL);
    auto* row = new QHBoxLayout(cells);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(24);
    for (const char* caption : CAPTIONS) {
        auto* cell = new QWidget(cells);
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(theme::label(cell, QString::fromUtf8(caption), theme::ui(8), C::DIM));
        auto* value = theme::label(cell, QStringLiteral("—"), theme::mono(13, true), C::FG);
        // The object name is "cell_" followed by the caption itself.
        value->setObjectName(q(std::string("cell_") + caption));
        value->setAccessibleName(QString::fromUtf8(caption));
        column->addWidget(value);
        row->addWidget(cell);
        // Keyed by caption, which is how paint and cell() find each value label.
        cells_[caption] = value;
    }
    row->addStretch(1);
    box->addWidget(cells);

    note_ = theme::label(this, {}, theme::ui(8), C::DIM);
    note_->setObjectName("history_note");
    note_->hide();
    box->addWidget(note_);

    list_ = new QPlainTextEdit(this);
    list_->setObjectName("history_list");
    list_->setAccessibleName(QStringLiteral("取引の一覧"));
    list_->setReadOnly(true);
    list_->setFont(theme::mono(9));
    list_->setLineWrapMode(QPlainTextEdit::NoWrap);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setStyleSheet(theme::css(
        "QPlainTextEdit{background:%1;color:%2;border:0;padding:8px 12px;}", C::SUNK, C::SUB));
    // Eight line spacings, plus 16 for the 8px top and bottom padding in the style sheet, plus the
    // horizontal scroll bar's height, since unwrapped lines can bring that bar in.
    list_->setMinimumHeight(list_->fontMetrics().lineSpacing() * MIN_LIST_LINES + 16 +
                            list_->horizontalScrollBar()->sizeHint().height());
    box->addWidget(list_, 1);

    // The replay starts from what the settings pane shows, and hands its settings back there.
    auto pane = [this] { return dynamic_cast<SignalPane*>(parentWidget()); };
    stats_ = new StatsView(
        this, family_,
        [this, pane] {
            // With a SignalPane parent, the replay starts from its unsaved form. Otherwise it uses
            // the saved settings for this family, or a new signal when none are saved.
            if (SignalPane* p = pane()) return p->collect().first;
            const auto cfgs = decision::load();
            return cfgs.count(family_) ? cfgs.at(family_) : decision::new_signal(family_);
        },
        [pane](const decision::Record& r) {
            // Dropped silently when the parent is not a SignalPane.
            if (SignalPane* p = pane()) p->offer(r);
        });
    // Starts hidden, so the list shows first and the button reads 統計.
    stats_->hide();
    box->addWidget(stats_, 1);
}

// Ends with refresh so the view that just became visible gets current data for the selected
// period.
void HistoryPane::show_stats(bool on) {
    stats_->setVisible(on);
    list_->setVisible(!on);
    stats_button_->setText(on ? QStringLiteral("一覧") : QStringLiteral("統計"));
    refresh();
}

HistoryPane::~HistoryPane() {
    // Stopping here, before the members and widgets go, is what lets jobs hold a raw pointer to
    // the pane.
    if (worker_) worker_->stop();
}

Worker& HistoryPane::worker() {
    // Made lazily, so a pane that never reads or removes starts no worker.
    if (!worker_) worker_ = std::make_unique<Worker>();
    return *worker_;
}

void HistoryPane::refresh() {
    // A currentIndex of -1 (no selection) is clamped to 0, meaning all periods.
    static const std::array<std::optional<double>, 4> DAYS{std::nullopt, 7.0, 30.0, 90.0};
    const auto days = DAYS.at(static_cast<std::size_t>(std::max(0, period_->currentIndex())));
    // The stats view refreshes only while it is visible; the list read below always runs.
    if (stats_->isVisible()) stats_->refresh(days);
    // Copied so the job never reads a member of the pane from the worker thread.
    const std::string family = family_;
    // The worker is joined before the pane goes, so the pane outlives every job.
    HistoryPane* pane = this;
    worker().run([pane, family, days] {
        auto read = std::make_shared<Read>();
        const auto trades = history::trades(history::records_file(), family, days);
        const auto ex = history::excluded();
        read->summary = history::summary(trades, ex);
        const auto& s = read->summary;
        // Exclusions are listed first, one line each with trade and reason, then a blank separator
        // line.
        if (!s.excluded_why.empty()) {
            read->lines.push_back(
                {format("  数えなかった取引 %d件", static_cast<int>(s.excluded_why.size())),
                 C::DIM});
            // Who recorded an exclusion is not shown here.
            for (const auto& [trade, reason, author] : s.excluded_why)
                read->lines.push_back({format("    %s … %s", trade, reason), C::DIM});
            read->lines.push_back({"", C::DIM});
        }
        if (trades.empty()) read->lines.push_back({"  まだ記録がありません。", C::SUB});
        // With 1000 trades only the first 400 are listed, while the cells still count all 1000.
        for (std::size_t i = 0; i < trades.size() && i < MAX_LINES; ++i) {
            const auto& t = trades[i];
            C colour = C::SUB;
            // An excluded trade is dimmed whatever its profit. Otherwise profit above 0 is green
            // and below 0 is red. A trade with no profit yet whose state is 進行中 is gold, and zero
            // profit stays SUB.
            if (!t.trade_no.empty() && ex.count(t.trade_no))
                colour = C::DIM;
            else if (t.profit && *t.profit > 0)
                colour = C::GREEN;
            else if (t.profit && *t.profit < 0)
                colour = C::RED;
            else if (!t.profit && t.state == "進行中")
                colour = C::GOLD;
            read->lines.push_back({"  " + history::line(t, ex), colour});
        }
        // The Read travels in a shared_ptr, so the posted lambda shares it rather than copying the
        // lines; paint runs on the window thread.
        post(pane, [pane, read] { pane->paint(*read); });
    });
}

void HistoryPane::paint(const Read& read) {
    const auto& s = read.summary;
    // at() throws if a caption is missing from cells_.
    auto set = [&](const char* caption, const std::string& text, C colour) {
        cells_.at(caption)->setText(q(text));
        cells_.at(caption)->setStyleSheet(theme::css("color:%1;", colour));
    };
    set("取引", std::to_string(s.trades), C::FG);  // skips are not orders: "見送り" says them
    set("判定済み", std::to_string(s.settled), C::FG);
    set("勝ち", std::to_string(s.wins), C::GREEN);
    set("負け", std::to_string(s.losses), C::RED);
    set("引き分け", std::to_string(s.draws), C::FG);
    set("損益", signed_yen(s.profit), s.profit > 0 ? C::GREEN : s.profit < 0 ? C::RED : C::FG);
    set("購入額", yen(s.staked) + "円", C::FG);
    set("遅れ中央", s.delay_median ? format("%.2f秒", *s.delay_median) : "—", C::FG);
    // Shows the skipped count only when it is above zero. An empty text hides the note, which also
    // clears an earlier open-CSV error.
    note_->setText(s.skipped > 0 ? q(format("見送り %d件", static_cast<int>(s.skipped)))
                                 : QString());
    note_->setVisible(!note_->text().isEmpty());
    note_->setStyleSheet(theme::css("color:%1;", C::DIM));

    // Rebuilds the list from scratch on every read.
    list_->clear();
    QTextCursor cursor(list_->document());
    bool first = true;
    for (const auto& line : read.lines) {
        // The first line goes into the document's existing empty block, and each later line opens
        // a new block, so no blank line is left at the end.
        if (!first) cursor.insertBlock();
        first = false;
        QTextCharFormat format;
        format.setForeground(theme::color(line.colour));
        cursor.insertText(q(line.text), format);
    }
    // Returns to the top after the rebuild, so the first lines show.
    list_->moveCursor(QTextCursor::Start);
    // Bumped only after the widgets are filled, so a caller waiting on reads() sees the painted
    // result.
    ++reads_;
}

void HistoryPane::remove_rows() {
    // Repeated clicks are ignored while a plan, question or removal is still pending.
    if (busy_) return;
    busy_ = true;
    remove_->setEnabled(false);
    const std::string family = family_;
    HistoryPane* pane = this;
    // Counting reads the whole file: on the worker, like the removal itself.
    worker().run([pane, family] {
        // Reads the whole file to count the rows to remove and to keep, and the date kept rows
        // start from.
        const history::DropPlan plan = history::drop_plan(family);
        post(pane, [pane, family, plan] {
            // A guarded pointer: it is checked again after each dialog before the pane is touched.
            QPointer<HistoryPane> self(pane);
            auto done = [&] {
                if (!self) return;
                self->busy_ = false;
                self->remove_->setEnabled(true);
            };
            // The family has no rows at all, so there is nothing to ask about.
            if (plan.removed + plan.kept == 0) {
                done();
                dialogs::inform(self, q(format("「%s」の記録はありません。", family)));
                return;
            }
            // This week's rows are what the day's and week's limits and the losing streak are
            // counted from when a run starts: removing them would lift those limits.
            const std::string counted =
                "今日と今週の負け・回数・連敗はこの記録から数えるので、消さずに残します";
            // Every row falls in the current week, so all are kept and nothing can be removed yet.
            if (plan.removed == 0) {
                done();
                dialogs::inform(
                    self, q(format("「%s」の記録 %d件 は、どれも今週（%s から）のものです。"
                                   "\n\n%s。来週になれば消せます。",
                                   family, static_cast<int>(plan.kept), plan.kept_from, counted)));
                return;
            }
            std::string question = format(
                "「%s」の記録 %d件 を消します。\n\n・元には戻せません\n"
                "・消す前の記録は控えとして保存します\n・他のシグナルの記録は残ります\n",
                family, static_cast<int>(plan.removed));
            // The kept-rows line and its reason are added only when some rows stay.
            if (plan.kept > 0)
                question += format("・今週（%s から）の記録 %d件 は残ります。%s\n", plan.kept_from,
                                   static_cast<int>(plan.kept), counted);
            // Declining resets busy_ and the button, and leaves the file untouched.
            if (!dialogs::ask(self, q(question + "\nよろしいですか？"), true)) {
                done();
                return;
            }
            if (!self) return;
            // A second job does the rewrite. Any exception becomes the text in why and leaves
            // removed empty, which the posted step reads as failure.
            self->worker().run([pane, family] {
                std::optional<std::pair<long long, std::string>> removed;
                std::string why;
                try {
                    removed = history::drop_signal(family);
                } catch (const std::exception& e) {
                    why = e.what();
                } catch (...) {
                    why = "わからない理由で止まりました";
                }
                // Re-enables removal first, then warns on failure. On success it refreshes and
                // reports the count, or says nothing was removable when the count is zero.
                post(pane, [pane, removed, why] {
                    QPointer<HistoryPane> self(pane);
                    self->busy_ = false;
                    self->remove_->setEnabled(true);
                    if (!removed) {
                        dialogs::warn(self, q(format("消せません … %s", why)));
                        return;
                    }
                    self->refresh();
                    if (removed->first == 0) {
                        dialogs::inform(self, QStringLiteral("消せる記録はありませんでした。"));
                        return;
                    }
                    // Only the backup's file name is shown, taken from the path text that
                    // drop_signal returns.
                    const std::string backup =
                        path_text(std::filesystem::path(text_path(removed->second)).filename());
                    dialogs::inform(self, q(format("%d件 を消しました。\n控え … %s",
                                                   static_cast<int>(removed->first), backup)));
                });
            });
        });
    });
}

}  // namespace belnox::app
