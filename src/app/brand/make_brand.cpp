// belnox-brand DIR: draws the brand images the program ships into DIR: the window icon
// belnox.ico (16 to 256 pixels) and the 18-pixel broker mark theoption_mark_18.png. Both are
// drawn here from their geometry; run it again after the drawing changes and commit the files.
#include "app/widgets/logo.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "使い方: belnox-brand <フォルダ>\n");
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(".")) return 1;

    // The ICO writer stores one image per file, so the icon holds its largest size; Windows
    // scales it down for the taskbar and title bar.
    QImage icon = belnox::app::logo::icon_image(128);
    QImageWriter ico(dir.filePath("belnox.ico"), "ico");
    if (!ico.write(icon)) return 1;

    QImage mark(18, 18, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    belnox::app::logo::draw_broker_fallback(p);
    p.end();
    if (!mark.save(dir.filePath("theoption_mark_18.png"), "png")) return 1;
    return 0;
}
