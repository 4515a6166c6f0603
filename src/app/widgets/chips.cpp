/*
 * Paints the main window's small status widgets and keeps each one's accessible name in step with
 * what it shows. Each setter stores its state, rebuilds the name through announce and asks for a
 * repaint; announce raises a NameChanged event only when the name really changes. EnvChip and Card
 * paint themselves completely, while StatusChip and Lamp are layouts of labels. Lamp adds a
 * painted Dot, an eliding label coloured through its palette, and a Tip for the detail. Lamp and
 * Card run an optional click action when the left button is released inside them.
 */
#include "app/widgets/chips.hpp"

#include "app/widgets/tip.hpp"
#include "common/text.hpp"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace belnox::app {
using theme::C;

namespace {

// Skipping an unchanged name keeps screen readers from re-reading a widget on every refresh.
void announce(QWidget* w, const QString& name) {
    if (w->accessibleName() == name) return;
    w->setAccessibleName(name);
    QAccessibleEvent event(w, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

// Any state other than ok, warn or ng, unknown included, gives the OFF colour.
QColor lamp_colour(const std::string& state) {
    if (state == "ok") return theme::color(C::GREEN);
    if (state == "warn") return theme::color(C::GOLD);
    if (state == "ng") return theme::color(C::RED);
    return theme::color(C::OFF);
}

// A one-line label that shortens its text with "…" instead of pushing its neighbours (the
// full text stays in the lamp's hover help).
class ElideLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The hint is three ellipses wide, so layouts may squeeze the label far below the width of its
    // text.
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance("…") * 3, QLabel::minimumSizeHint().height()};
    }

protected:
    // Paints the text itself, elided to the current width, in the palette's WindowText colour;
    // this is why Lamp::paint_line colours the label through its palette.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

}  // namespace

EnvChip::EnvChip(QWidget* parent) : QWidget(parent) {
    setFixedSize(92, 26);
    set(QStringLiteral("停止中"), C::DIM);
}

void EnvChip::set(const QString& text, C colour) {
    text_ = text;
    colour_ = colour;
    announce(this, text);
    update();
}

void EnvChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme::color(C::PANEL));
    // RED marks the live state: the chip is filled with that colour, and its dot and text use the
    // fixed LIVE_INK. Any other colour gives an outlined chip on PANEL2, with dot and text in that
    // colour.
    const bool live = colour_ == C::RED;
    const QColor c = theme::color(colour_);
    const QColor ink = live ? theme::fixed(theme::LIVE_INK) : c;
    p.setPen(QPen(c, 1));
    p.setBrush(live ? c : theme::color(C::PANEL2));
    // The half-pixel edges put the 1 px outline on whole pixels.
    p.drawPath(theme::round_rect(1.5, 3.5, 90.5, 22.5, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QRectF(11, 10, 8, 8));
    p.setPen(ink);
    p.setFont(theme::ui(9, true));
    // Centred at (54, 13).
    p.drawText(QRectF(20, 0, 68, 26), Qt::AlignCenter, text_);
}

StatusChip::StatusChip(QWidget* parent, const QString& caption) : QWidget(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    caption_ = new QLabel(caption, this);
    caption_->setFont(theme::ui(8));
    caption_->setStyleSheet(theme::css("color:%1;", C::DIM));
    value_ = new QLabel(this);
    value_->setFont(theme::mono(15, true));
    box->addWidget(caption_);
    box->addWidget(value_);
    set(QStringLiteral("—"));
}

void StatusChip::set(const QString& value, C colour) {
    value_->setText(value);
    colour_ = colour;
    // The colour goes only to the value label, through a style sheet; the caption stays DIM.
    value_->setStyleSheet(theme::css("color:%1;", colour));
    // The accessible name reads caption, then value, as in "口座残高 1,000,000 円".
    announce(this, caption_->text() + " " + value);
}

QString StatusChip::value() const { return value_->text(); }

class Lamp::Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }
    // Lamp::set assigns this colour and then calls update on the dot itself.
    QColor colour = theme::color(C::OFF);

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // An 8 px circle inside the 10 px widget leaves 1 px of margin at each side for
        // antialiasing.
        p.drawEllipse(QRectF(1, 1, 8, 8));
    }
};

Lamp::Lamp(QWidget* parent, const QString& name) : QWidget(parent), name_(name) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    dot_ = new Dot(this);
    auto* label = new QLabel(name, this);
    label->setFont(theme::ui(9, true));
    label->setStyleSheet(theme::css("color:%1;", C::FG));
    line_ = new ElideLabel(this);
    line_->setObjectName("lamp_line");
    line_->setFont(theme::ui(9));
    line_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(dot_);
    row->addWidget(label);
    row->addWidget(line_);
    // The what's-this cursor points at the hover help until on_click swaps in a pointing hand.
    setCursor(Qt::WhatsThisCursor);
    tip_ = new Tip({this}, QStringLiteral("調べるとここに出ます"), name);
    set("unknown", QStringLiteral("未確認"), {});
    // Runs after set, which would colour the line SUB, so the placeholder ends up dimmed; in the
    // other order it would stay SUB.
    paint_line(C::DIM);
}

void Lamp::set(const std::string& state, const QString& line, const QString& detail) {
    state_ = state;
    dot_->colour = lamp_colour(state);
    dot_->update();
    line_->setText(line);
    // The line is RED for ng, GOLD for warn, and SUB for ok or anything else; the dot takes its
    // colour from lamp_colour instead.
    C c = state == "ng" ? C::RED : state == "warn" ? C::GOLD : C::SUB;
    paint_line(c);
    // An empty detail keeps the hover help the lamp already had.
    if (!detail.isEmpty()) tip_->set_text(detail);
    announce(this, name_ + " " + line);
}

void Lamp::paint_line(C colour) {
    QPalette pal = line_->palette();
    pal.setColor(QPalette::WindowText, theme::color(colour));
    line_->setPalette(pal);
    line_->update();
}

QString Lamp::line() const { return line_->text(); }

void Lamp::on_click(std::function<void()> action) {
    click_ = std::move(action);
    setCursor(Qt::PointingHandCursor);
}

void Lamp::mouseReleaseEvent(QMouseEvent* event) {
    // Acts only on a left-button release inside the widget, so a press can be cancelled by
    // dragging out; with no action set, a click does nothing.
    if (click_ && event->button() == Qt::LeftButton && rect().contains(event->pos())) click_();
}

Card::Card(QWidget* parent, const QString& name) : QWidget(parent), name_(name) {
    install_checkable_access();
    // The fixed 174 × 42 size matches the shapes that paintEvent draws.
    setFixedSize(174, 42);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(name);
}

void Card::set(bool selected, bool enabled, const QString& source) {
    selected_ = selected;
    enabled_ = enabled;
    source_ = source;
    // Example: an enabled, selected card named X gets the name "X 有効 選択中"; announce_state then
    // passes the selection on as the checked state.
    QString name = name_ + (enabled ? QStringLiteral(" 有効") : QStringLiteral(" 無効"));
    if (selected) name += QStringLiteral(" 選択中");
    announce(this, name);
    announce_state(this);
    update();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme::color(C::BG));
    // A selected card gets a gold border, the PANEL2 fill and a gold bar down its left edge.
    p.setPen(QPen(theme::color(selected_ ? C::GOLD : C::LINE), 1));
    p.setBrush(theme::color(selected_ ? C::PANEL2 : C::PANEL));
    p.drawPath(theme::round_rect(1.5, 1.5, 172.5, 40.5, 9));
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(C::GOLD));
        p.drawPath(theme::round_rect(1, 8, 4, 34, 2));
    }
    p.setFont(theme::ui(11, true));
    p.setPen(theme::color(C::FG));
    // With a source line, the name takes the top 24 px; without one, it is centred over the full
    // 42 px height.
    const bool two_lines = !source_.isEmpty();
    // Name anchored left at (16, 21), or higher when a source line follows.
    QRectF name_box(16, two_lines ? 2 : 0, 134, two_lines ? 24 : 42);
    p.drawText(name_box, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(name_, Qt::ElideRight, 134));
    if (two_lines) {
        p.setFont(theme::ui(8));
        p.setPen(theme::color(C::DIM));
        // The source goes through first_chars with 20 and is then elided again to 150 px, after a
        // "◂ " marker.
        QString line =
            QStringLiteral("◂ ") + QString::fromStdString(first_chars(source_.toStdString(), 20));
        p.drawText(QRectF(16, 24, 150, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(line, Qt::ElideRight, 150));
    }
    p.setPen(Qt::NoPen);
    // The dot at the right shows enabled_: GREEN when enabled, OFF when not.
    p.setBrush(theme::color(enabled_ ? C::GREEN : C::OFF));
    p.drawEllipse(QRectF(154, 17, 8, 8));
}

void Card::mouseReleaseEvent(QMouseEvent* event) {
    if (click_ && event->button() == Qt::LeftButton && rect().contains(event->pos())) click_();
}

}  // namespace belnox::app
