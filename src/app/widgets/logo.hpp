#pragma once
// The brand drawn from its geometry, so no image file is needed to show it: the logo mark
// of the header, the splash's mark, the window icon and the stand-in for the broker's mark.

#include <QColor>
#include <QIcon>
#include <QImage>

class QPainter;

namespace belnox::app::logo {

// The header's mark on a (size + 8) square: an open ring, a line into its gap and a dot.
void draw_mark(QPainter& p, int size, const QColor& ink);
// The splash's mark: centre (cx, cy), ring radius r.
void draw_splash_mark(QPainter& p, double cx, double cy, double r, const QColor& ink);
// Two overlapping circles in the broker's colours, in an 18 × 18 square.
void draw_broker_fallback(QPainter& p);

// The program icon at one size: the mark in gold on the dark ground, rounded corners.
QImage icon_image(int size);
QIcon app_icon();

}  // namespace belnox::app::logo
