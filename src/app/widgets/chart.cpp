/*
 * Paints two kinds of chart with QPainter and pairs each chart with a table of its figures. A
 * Chart holds either line series or bars, not both: each setter clears the other kind and
 * schedules a repaint. paintEvent fills the background, works out the plot area inside fixed
 * margins and hands it to paint_lines or paint_bars. figures_table and fill_table build and fill a
 * read-only themed table. ChartBox stacks a caption and a toggle button over a Chart and such a
 * table, shows one of the two at a time, and copies the table's rows into the chart's accessible
 * description.
 */
#include "app/widgets/chart.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace belnox::app {
using theme::C;

namespace {

// Margins in pixels around the plot area. The left one holds the value labels, the top one the
// legend, and the bottom one the trade count or the bar labels.
constexpr double LEFT = 70, RIGHT = 10, TOP = 22, BOTTOM = 22;

QString amount_text(double v, const QString& unit) {
    // Rounds to the nearest whole number, groups digits the English way and appends the unit:
    // 1234.6 with "円" gives "1,235円".
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(std::llround(v))) + unit;
}

}  // namespace

Chart::Chart(QWidget* parent, const QString& accessible_name) : QWidget(parent) {
    setAccessibleName(accessible_name);
    setMinimumHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void Chart::set_lines(std::vector<Series> series, const QString& unit) {
    series_ = std::move(series);
    bars_.clear();
    // The unit matters only to line charts; set_bars leaves it as it was, since bar labels are
    // percentages.
    unit_ = unit;
    update();
}

void Chart::set_bars(std::vector<Bar> bars) {
    bars_ = std::move(bars);
    series_.clear();
    update();
}

void Chart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme::color(C::SUNK));
    p.setFont(theme::ui(8));
    // The plot area is never narrower or shorter than 10 px, so the scales keep a positive extent
    // even when the widget is smaller than its margins.
    const QRectF area(LEFT, TOP, std::max(10.0, width() - LEFT - RIGHT),
                      std::max(10.0, height() - TOP - BOTTOM));
    // With nothing to plot, a centred placeholder message replaces the chart.
    if (series_.empty() && bars_.empty()) {
        p.setPen(theme::color(C::DIM));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("まだ取引がありません"));
        return;
    }
    // The setters keep at most one of the two lists filled, so this choice follows the last setter
    // called.
    if (!series_.empty())
        paint_lines(p, area);
    else
        paint_bars(p, area);
}

void Chart::paint_lines(QPainter& p, const QRectF& area) {
    // lo and hi start at 0, so the vertical range always takes in zero, where every series starts;
    // n ends as the length of the longest series.
    double lo = 0, hi = 0;
    std::size_t n = 0;
    for (const auto& s : series_) {
        n = std::max(n, s.values.size());
        for (double v : s.values) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    // A flat range, such as all zeros, would divide by zero in y_of, so it is widened to one unit.
    if (hi - lo < 1) hi = lo + 1;
    // Adds 6% of headroom at each end to keep the extreme points off the frame. Example: values
    // from -500 to 1000 give a span of 1500 and a pad of 90, so the scale runs from -590 to 1090.
    const double pad = (hi - lo) * 0.06;
    lo -= pad;
    hi += pad;
    auto y_of = [&](double v) { return area.bottom() - (v - lo) / (hi - lo) * area.height(); };
    // A trade's result at x = its number, from 0 (before the first trade) on.
    auto x_of = [&](std::size_t i) {
        return area.left() +
               (n == 0 ? 0.0 : static_cast<double>(i) / static_cast<double>(n)) * area.width();
    };
    p.setPen(QPen(theme::color(C::LINE), 1));
    p.drawRect(area);
    const QFontMetrics fm(p.font());
    // Draws gridlines at the data's real maximum, at zero (solid) and at its real minimum; when
    // the maximum or minimum is zero, two of them coincide.
    for (double v : {hi - pad, 0.0, lo + pad}) {
        const double y = y_of(v);
        p.setPen(QPen(theme::color(C::LINE), 1, v == 0.0 ? Qt::SolidLine : Qt::DotLine));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(theme::color(C::SUB));
        // Value labels sit right-aligned in the left margin, 6 px clear of the frame and centred
        // on their gridline.
        p.drawText(QRectF(0, y - fm.height() / 2.0, LEFT - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, amount_text(v, unit_));
    }
    p.setPen(theme::color(C::DIM));
    // The trade count n, the longest series' length, goes under the frame at the right.
    p.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), BOTTOM - 2),
               Qt::AlignRight | Qt::AlignTop, QStringLiteral("%1件").arg(n));
    double legend_x = area.left();
    for (const auto& s : series_) {
        // Each path starts at zero at x_of(0), and point i+1 carries value i. The last value of
        // the longest series therefore lands on the right edge, and a shorter series stops
        // earlier.
        QPainterPath path(QPointF(x_of(0), y_of(0)));
        for (std::size_t i = 0; i < s.values.size(); ++i)
            path.lineTo(QPointF(x_of(i + 1), y_of(s.values[i])));
        p.setPen(QPen(theme::color(s.colour), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        // Legend entries run left to right in the top margin: a 10 px swatch, the name 14 px
        // further on, then a 10 px gap before the next entry.
        p.fillRect(QRectF(legend_x, 7, 10, 10), theme::color(s.colour));
        p.setPen(theme::color(C::FG));
        p.drawText(QPointF(legend_x + 14, 16), s.name);
        legend_x += 24 + fm.horizontalAdvance(s.name);
    }
}

void Chart::paint_bars(QPainter& p, const QRectF& area) {
    // Bar values are rates from 0 to 1; anything outside that range is clamped to the frame.
    auto y_of = [&](double v) { return area.bottom() - std::clamp(v, 0.0, 1.0) * area.height(); };
    const QFontMetrics fm(p.font());
    p.setPen(QPen(theme::color(C::LINE), 1));
    p.drawRect(area);
    // Draws dotted gridlines with labels at 0%, 50% and 100%.
    for (double v : {0.0, 0.5, 1.0}) {
        const double y = y_of(v);
        p.setPen(QPen(theme::color(C::LINE), 1, Qt::DotLine));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(theme::color(C::SUB));
        p.drawText(QRectF(0, y - fm.height() / 2.0, LEFT - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("%1%").arg(v * 100, 0, 'f', 0));
    }
    // Each bar owns an equal slot; the max with 1 keeps the division defined. Bars take 60% of
    // their slot, and are never narrower than 3 px.
    const double slot = area.width() / static_cast<double>(std::max<std::size_t>(bars_.size(), 1));
    const double bar_w = std::max(3.0, slot * 0.6);
    // Labels every so many bars, so that they never run into each other.
    int every = 1;
    // every only grows, so after the loop each label fits in the width of every slots with 4 px to
    // spare. Example: 20 px slots and a widest label of 50 px give 54 > 20, 54 > 40 and 54 <= 60,
    // so every is 3 and bars 0, 3, 6 … get labels.
    for (const auto& b : bars_)
        while (fm.horizontalAdvance(b.label) + 4 > slot * every) ++every;
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        const Bar& b = bars_[i];
        // cx is the horizontal centre of slot i.
        const double cx = area.left() + slot * (static_cast<double>(i) + 0.5);
        if (b.value) {
            // The bar rises from the bottom of the frame to the clamped value.
            const QRectF r(cx - bar_w / 2, y_of(*b.value), bar_w, area.bottom() - y_of(*b.value));
            p.fillRect(r, theme::color(b.colour));
        }
        // The interval is drawn only when both ends are known: a vertical line with caps half the
        // bar's width.
        if (b.low && b.high) {
            p.setPen(QPen(theme::color(C::FG), 1.2));
            p.drawLine(QPointF(cx, y_of(*b.low)), QPointF(cx, y_of(*b.high)));
            p.drawLine(QPointF(cx - bar_w / 4, y_of(*b.low)),
                       QPointF(cx + bar_w / 4, y_of(*b.low)));
            p.drawLine(QPointF(cx - bar_w / 4, y_of(*b.high)),
                       QPointF(cx + bar_w / 4, y_of(*b.high)));
        }
        if (b.line) {
            // The break-even mark spans the whole slot less 1 px at each side, which keeps the
            // marks of neighbouring bars apart.
            p.setPen(QPen(theme::color(C::GOLD), 2, Qt::DashLine));
            p.drawLine(QPointF(cx - slot / 2 + 1, y_of(*b.line)),
                       QPointF(cx + slot / 2 - 1, y_of(*b.line)));
        }
        // A shown label may use the width of every slots centred on its bar, since the labels in
        // between are skipped.
        if (static_cast<int>(i) % every == 0) {
            p.setPen(theme::color(C::SUB));
            p.drawText(QRectF(cx - slot * every / 2.0, area.bottom() + 2, slot * every, BOTTOM - 2),
                       Qt::AlignHCenter | Qt::AlignTop, b.label);
        }
    }
    // Legend: the bar, the interval, the break-even mark.
    double x = area.left();
    // Draws one legend sample in a 12 px box at x, puts its text 16 px further on, and moves x
    // past both plus a 12 px gap.
    auto legend = [&](const QString& text, auto draw) {
        draw(QRectF(x, 6, 12, 12));
        p.setPen(theme::color(C::FG));
        p.drawText(QPointF(x + 16, 16), text);
        x += 28 + fm.horizontalAdvance(text);
    };
    // The sample bar uses BLUE, Bar's default colour, whatever colours the bars themselves have.
    legend(QStringLiteral("勝率"), [&](QRectF r) { p.fillRect(r, theme::color(C::BLUE)); });
    legend(QStringLiteral("95%区間"), [&](QRectF r) {
        p.setPen(QPen(theme::color(C::FG), 1.2));
        p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    });
    legend(QStringLiteral("分岐点"), [&](QRectF r) {
        p.setPen(QPen(theme::color(C::GOLD), 2, Qt::DashLine));
        p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    });
}

// Builds a table that can't be edited or selected, with no row numbers and rows 22 px high.
// Columns are sized to their contents, and the last one stretches to fill the width.
QTableWidget* figures_table(QWidget* parent, const char* name, const QString& accessible_name) {
    auto* t = new QTableWidget(parent);
    t->setObjectName(name);
    t->setAccessibleName(accessible_name);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->verticalHeader()->hide();
    t->setFont(theme::ui(9));
    t->horizontalHeader()->setFont(theme::ui(8));
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->setDefaultSectionSize(22);
    t->setStyleSheet(
        theme::css("QTableWidget{background:%1;color:%2;gridline-color:%3;border:0;}"
                   "QHeaderView::section{background:%4;color:%5;border:0;padding:2px 6px;}",
                   C::SUNK, C::FG, C::LINE, C::PANEL, C::SUB));
    return t;
}

void fill_table(QTableWidget* table, const QStringList& header,
                const std::vector<QStringList>& rows) {
    // clear() drops the old items and header labels before the new shape is set.
    table->clear();
    table->setColumnCount(static_cast<int>(header.size()));
    table->setHorizontalHeaderLabels(header);
    table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const QStringList& row = rows[static_cast<std::size_t>(r)];
        // A row shorter than the header leaves its remaining cells empty.
        for (int c = 0; c < row.size(); ++c) {
            auto* item = new QTableWidgetItem(row[c]);
            // The first column, the row's label, keeps the default alignment; the figures in the
            // other columns are right-aligned.
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(r, c, item);
        }
    }
}

ChartBox::ChartBox(QWidget* parent, const QString& caption, const char* name) : QWidget(parent) {
    setObjectName(name);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->addWidget(theme::label(this, caption, theme::ui(10, true), C::FG));
    head->addStretch(1);
    toggle_ = theme::plain_button(this, QStringLiteral("表で見る"), C::SUB);
    // Child object names are derived from name: name_toggle, name_chart and name_table.
    toggle_->setObjectName(QString::fromUtf8(name) + "_toggle");
    toggle_->setAccessibleName(caption + QStringLiteral("を表で見る"));
    // The button flips whichever view is showing at the time.
    connect(toggle_, &QPushButton::clicked, this, [this] { show_table(!table_->isVisible()); });
    head->addWidget(toggle_);
    box->addLayout(head);
    chart_ = new Chart(this, caption);
    chart_->setObjectName(QString::fromUtf8(name) + "_chart");
    // Chart and table get the same stretch, so switching between them keeps the box's layout.
    box->addWidget(chart_, 1);
    // The temporary std::string lives until the end of this full expression, which covers the
    // setObjectName call inside figures_table.
    table_ = figures_table(this, (std::string(name) + "_table").c_str(), caption + "（表）");
    // The chart shows first; the table waits for the toggle.
    table_->hide();
    box->addWidget(table_, 1);
}

void ChartBox::set_table(const QStringList& header, const std::vector<QStringList>& rows) {
    fill_table(table_, header, rows);
    QStringList lines;
    // Example: rows {"9", "55%"} and {"10", "48%"} give the description "9 55%、10 48%"; the header
    // is left out.
    for (const auto& row : rows) lines << row.join(QStringLiteral(" "));
    chart_->setAccessibleDescription(lines.join(QStringLiteral("、")));
}

void ChartBox::show_table(bool on) {
    table_->setVisible(on);
    chart_->setVisible(!on);
    // The button always names the view it would switch to.
    toggle_->setText(on ? QStringLiteral("図で見る") : QStringLiteral("表で見る"));
}

}  // namespace belnox::app
