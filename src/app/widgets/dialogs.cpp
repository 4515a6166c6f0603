/*
 * Holds the program's modal dialogs and a window-sizing helper. inform, warn, error and ask all go
 * through show_box. show_box builds a QMessageBox, relabels its standard buttons, and makes the
 * fallback button both the default and the Escape answer. It then reduces the outcome to Yes or
 * that fallback. fit_to_screen clamps a window to its screen's available area and centres it;
 * open_page hands an address to the desktop's browser and reports the result to an optional log;
 * unsaved builds its own three-button dialog and returns which button ended it.
 */
#include "app/widgets/dialogs.hpp"

#include "app/theme.hpp"
#include "common/format.hpp"

#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace belnox::app::dialogs {

void fit_to_screen(QWidget* window, QSize wanted) {
    // A window not yet on a screen is placed against the primary screen; with no screen at all, it
    // just takes the wanted size.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(wanted);
        return;
    }
    // The window's title bar and frame come on top of its size.
    constexpr int FRAME_W = 16, FRAME_H = 40;
    const QRect area = screen->availableGeometry();
    // Example: wanted 1200 × 900 on an available area of 1366 × 728 gives 1200 × 688. x is offset
    // by (1366 - 1200) / 2 = 83 and y by max(0, (728 - 40 - 688) / 2) = 0, so the frame fits
    // within the available area.
    const QSize size(std::min(wanted.width(), area.width() - FRAME_W),
                     std::min(wanted.height(), area.height() - FRAME_H));
    window->resize(size);
    // The max with 0 keeps the window from starting left of or above the available area.
    window->move(area.x() + std::max(0, (area.width() - size.width()) / 2),
                 area.y() + std::max(0, (area.height() - FRAME_H - size.height()) / 2));
}
using theme::C;

namespace {

QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton fallback) {
    QMessageBox box(icon, QStringLiteral("BELNOX"), text, buttons, parent);
    if (auto* b = box.button(QMessageBox::Yes)) b->setText(QStringLiteral("はい"));
    if (auto* b = box.button(QMessageBox::No)) b->setText(QStringLiteral("いいえ"));
    if (auto* b = box.button(QMessageBox::Ok)) b->setText(QStringLiteral("OK"));
    // The fallback is both the Escape button and the default button, so Escape, and Enter while
    // the default has focus, give the fallback.
    box.setEscapeButton(box.button(fallback));
    box.setDefaultButton(fallback);
    int answer = box.exec();
    // exec returns the standard button pressed; anything but Yes, closing the box included,
    // becomes the fallback.
    return answer == QMessageBox::Yes ? QMessageBox::Yes : fallback;
}

}  // namespace

void inform(QWidget* parent, const QString& text) {
    show_box(parent, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

void warn(QWidget* parent, const QString& text) {
    show_box(parent, QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
}

void error(QWidget* parent, const QString& text) {
    show_box(parent, QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool ask(QWidget* parent, const QString& text, bool warning) {
    // No is the fallback, so Escape, closing the box, or Enter while No has focus all answer
    // false.
    return show_box(parent, warning ? QMessageBox::Warning : QMessageBox::Question, text,
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool open_page(const std::string& address, const std::function<void(const std::string&)>& log) {
    const bool opened = QDesktopServices::openUrl(QUrl(theme::q(address)));
    // log may be empty, and then nothing is logged.
    if (log)
        log(opened ? format("ブラウザで開きました … %s", address)
                   : format("開けません … %s", address));
    return opened;
}

QString unsaved(QWidget* parent, const QString& family) {
    QDialog dialog(parent);
    dialog.setObjectName("unsaved");
    dialog.setWindowTitle(QStringLiteral("保存していません"));
    dialog.setModal(true);
    dialog.setStyleSheet(theme::css("QDialog#unsaved{background:%1;}", C::BG));
    auto* box = new QVBoxLayout(&dialog);
    box->setContentsMargins(0, 0, 0, 16);
    box->setSpacing(12);

    auto* head = new QLabel(QStringLiteral("★ 保存していない変更があります"), &dialog);
    head->setFont(theme::ui(13, true));
    head->setStyleSheet(theme::css("background:%1;color:%2;padding:12px 18px;", C::PANEL, C::GOLD));
    box->addWidget(head);

    auto* text = new QLabel(
        QString::fromStdString(format("「%s」の設定を変えましたが、まだ保存していません。\n"
                                      "このまま他の画面に移ると、変えた内容は消えます。",
                                      family.toStdString())),
        &dialog);
    text->setFont(theme::ui(10));
    text->setStyleSheet(theme::css("color:%1;padding:0 18px;", C::FG));
    box->addWidget(text);

    // answer stays "stay" unless a button sets it, so closing the window returns stay.
    QString answer = QStringLiteral("stay");
    auto* row = new QHBoxLayout;
    row->setContentsMargins(18, 4, 18, 0);
    auto button = [&](const QString& label, const QString& sheet, const QString& result) {
        auto* b = new QPushButton(label, &dialog);
        // Each button's object name is the result it returns.
        b->setObjectName(result);
        b->setStyleSheet(sheet);
        b->setCursor(Qt::PointingHandCursor);
        // The references to dialog and answer are used only while exec runs, which is within the
        // lifetime of both.
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &answer, result] {
            answer = result;
            dialog.accept();
        });
        return b;
    };
    auto* save = button(QStringLiteral("保存して移る"), theme::gold_button_sheet(7, 16),
                        QStringLiteral("save"));
    save->setFont(theme::ui(11, true));
    auto* revert = button(
        QStringLiteral("元に戻して移る"),
        theme::css("QPushButton{background:%1;color:%2;border:1px solid %3;padding:7px 14px;}",
                   C::PANEL, C::FG, C::LINE),
        QStringLiteral("revert"));
    revert->setFont(theme::ui(10));
    auto* stay = button(
        QStringLiteral("この画面に残る"),
        theme::css("QPushButton{background:%1;color:%2;border:1px solid %3;padding:7px 14px;}",
                   C::BG, C::SUB, C::LINE),
        QStringLiteral("stay"));
    stay->setFont(theme::ui(10));
    row->addWidget(save);
    row->addWidget(revert);
    row->addStretch(1);
    row->addWidget(stay);
    box->addLayout(row);

    dialog.adjustSize();
    // The dialog is fixed to the size of its content, so it can't be resized.
    dialog.setFixedSize(dialog.sizeHint());
    if (parent) {
        QWidget* top = parent->window();
        QPoint origin = top->mapToGlobal(QPoint(0, 0));
        // Centres the dialog across the parent's top-level window, 140 px below its top; without a
        // parent, Qt chooses the position.
        dialog.move(origin.x() + (top->width() - dialog.width()) / 2, origin.y() + 140);
    }
    // exec blocks until a button accepts the dialog or the window is closed.
    dialog.exec();
    return answer;
}

}  // namespace belnox::app::dialogs
