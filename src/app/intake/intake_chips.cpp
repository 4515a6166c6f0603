/*
 * Paints the intake windows' checkable pieces: small rounded chips for sample-line marks and saved
 * rules, and the larger way cards of the add window. Both build on QAbstractButton for clicks and
 * checked state, so painting only reads isChecked() and focus. Sizes come from the font's metrics
 * rather than fixed numbers.
 */
#include "app/intake/intake_chips.hpp"

#include <QPainter>

namespace belnox::app {
using theme::C;

IntakeChip::IntakeChip(QWidget* parent, const QString& text, Look look)
    : QAbstractButton(parent), look_(look) {
    install_checkable_access();
    setText(text);
    setCheckable(true);
    setFont(theme::ui(9, true));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize IntakeChip::sizeHint() const {
    // The text's advance plus 22 wide and the font height plus 10 tall; a 40 px label in a 14 px
    // font gives a 62 × 24 chip.
    return {fontMetrics().horizontalAdvance(text()) + 22, fontMetrics().height() + 10};
}

void IntakeChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    // Focus outranks the outline: a focused chip gets a GOLD edge whether on or off.
    if (hasFocus())
        p.setPen(QPen(theme::color(C::GOLD), 1));
    else if (look_.outlined && !on)
        p.setPen(QPen(theme::color(C::LINE), 1));
    else
        p.setPen(Qt::NoPen);
    p.setBrush(theme::color(on ? look_.on_ground : look_.off_ground));
    // The half-pixel inset keeps the antialiased 1 px edge inside the widget.
    p.drawPath(theme::round_rect(0.5, 0.5, width() - 0.5, height() - 0.5, 8));
    p.setPen(theme::color(on ? look_.on_ink : look_.off_ink));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

WayCard::WayCard(QWidget* parent, const QString& title, const QString& description)
    : QAbstractButton(parent), description_(description) {
    install_checkable_access();
    setText(title);
    setCheckable(true);
    // Checked cards sharing a parent uncheck each other, so one way stays chosen.
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(description);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int WayCard::text_height(int width) const {
    // Leaves room for PAD on the left, between the mark and the text, and on the right, plus the
    // mark. At 560 wide that gives 560 − 42 − 16 = 502 px of text, never less than 80.
    const int text_width = std::max(80, width - 3 * PAD - MARK);
    QFontMetrics title(theme::ui(11, true)), body(theme::ui(9));
    QRect described =
        body.boundingRect(QRect(0, 0, text_width, 1000), Qt::TextWordWrap, description_);
    return title.height() + 6 + described.height();
}

QSize WayCard::sizeHint() const { return {560, heightForWidth(560)}; }

int WayCard::heightForWidth(int width) const { return text_height(width) + 2 * PAD; }

void WayCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    // The chosen card gets a 2 px GOLD edge and the lighter PANEL2 ground.
    p.setPen(QPen(theme::color(on ? C::GOLD : C::LINE), on ? 2 : 1));
    p.setBrush(theme::color(on ? C::PANEL2 : C::PANEL));
    p.drawPath(theme::round_rect(1, 1, width() - 1, height() - 1, 8));
    // The radio mark.
    const QRectF mark(PAD, PAD + 2, MARK, MARK);
    p.setPen(QPen(theme::color(on ? C::GOLD : C::SUB), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark);
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(C::GOLD));
        // A 4 px inset each side leaves an 8 px dot inside the 16 px ring.
        p.drawEllipse(mark.adjusted(4, 4, -4, -4));
    }
    // The same text column as text_height: x = 2·PAD + MARK = 44, and the width leaves one PAD on
    // the right.
    const int x = 2 * PAD + MARK, text_width = width() - x - PAD;
    QFont title_font = theme::ui(11, true);
    p.setFont(title_font);
    p.setPen(theme::color(C::FG));
    const int title_height = QFontMetrics(title_font).height();
    p.drawText(QRect(x, PAD, text_width, title_height), Qt::AlignLeft | Qt::AlignVCenter, text());
    p.setFont(theme::ui(9));
    p.setPen(theme::color(C::SUB));
    p.drawText(QRect(x, PAD + title_height + 6, text_width, height()),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, description_);
}

}  // namespace belnox::app
