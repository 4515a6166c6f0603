/*
 * Paints the application mark with QPainter: an open arc with its gap facing left, a horizontal
 * stroke entering through the gap and a filled dot at its centre. draw_mark scales it from a
 * 104-unit design into a given size, and draw_splash_mark draws the same shape around a centre and
 * radius. icon_image places the mark on a dark rounded square, and app_icon collects several icon
 * sizes; a separate fallback draws two overlapping coloured dots.
 */
#include "app/widgets/logo.hpp"

#include "app/theme.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace belnox::app::logo {

void draw_mark(QPainter& p, int size, const QColor& ink) {
    // Designed in a 104-unit square.
    const double k = size / 104.0;
    // The offsets put design point (60, 60), the stroke's tip and the row of the dot's centre, at
    // height (size + 8) / 2. For size 28, k is about 0.27 and that point lands at about (18.3,
    // 18).
    const double ox = 4 - 7 * k, oy = (size + 8) / 2.0 - 60 * k;
    auto at = [&](double x, double y) { return QPointF(ox + k * x, oy + k * y); };
    // The stroke is 10 design units wide, rounded to whole pixels and at least 2: size 28 gives 3.
    const double width = std::max(2.0, std::round(10 * k));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree. Starting at 150° and sweeping 300° clockwise ends
    // at 210°, leaving a 60° gap on the left for the stroke.
    p.drawArc(QRectF(at(42, 28), at(106, 92)), 150 * 16, -300 * 16);
    p.drawLine(at(12, 60), at(60, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QRectF(at(67, 53), at(81, 67)));
    p.restore();
}

void draw_splash_mark(QPainter& p, double cx, double cy, double r, const QColor& ink) {
    // The widths follow a 32-unit radius: r = 32 gives a 10 px stroke and a dot of radius 7, with
    // minimums of 3 for small marks.
    const double width = std::max(3.0, std::round(r * 10 / 32));
    const double dot = std::max(3.0, std::round(r * 7 / 32));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Starting at 210° and sweeping 300° counter-clockwise leaves the same left-facing gap as
    // draw_mark.
    p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), 210 * 16, 300 * 16);
    // For r = 32 the stroke runs from cx - 50 to cx - 14, ending inside the arc.
    p.drawLine(QPointF(cx - r - std::round(0.56 * r), cy), QPointF(cx - std::round(0.44 * r), cy));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(cx, cy), dot, dot);
    p.restore();
}

void draw_broker_fallback(QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::fixed(theme::MARK_GREEN));
    p.drawEllipse(QRectF(8, 1, 9, 9));
    p.setBrush(theme::fixed(theme::MARK_RED));
    p.drawEllipse(QRectF(1, 8, 9, 9));
    p.restore();
}

QImage icon_image(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::fixed("#0A0E14"));
    // The corner radius is 22% of the side, so the rounding scales with the icon.
    p.drawPath(theme::round_rect(0, 0, size, size, size * 0.22));
    // The mark's (28 + 8) square scaled to fill the icon with a small margin.
    const double scale = size / 36.0;
    p.scale(scale, scale);
    draw_mark(p, 28, theme::fixed("#E3B23C"));
    return img;
}

QIcon app_icon() {
    QIcon icon;
    // Each size is painted separately rather than scaled from one image, so the stroke width is
    // worked out again for every size.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(icon_image(size)));
    return icon;
}

}  // namespace belnox::app::logo
