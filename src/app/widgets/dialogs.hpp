#pragma once
// The program's message boxes: titled "BELNOX", Japanese buttons, owned by the given window.

#include <QSize>
#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace belnox::app::dialogs {

void inform(QWidget* parent, const QString& text);
void warn(QWidget* parent, const QString& text);
void error(QWidget* parent, const QString& text);
// "はい" → true; "いいえ" or closing the box → false.
bool ask(QWidget* parent, const QString& text, bool warning = false);

// Sizes a window to `wanted`, kept inside the available area of its screen (the taskbar and
// the window's frame left free), so its bottom buttons are never under the taskbar of a
// laptop screen. Its body scrolls; the buttons stay.
void fit_to_screen(QWidget* window, QSize wanted);

// Opens an address in the default browser and says in the log whether it opened: "ブラウザで
// 開きました … %s", or "開けません … %s" when the system could not open it. False then.
bool open_page(const std::string& address, const std::function<void(const std::string&)>& log);

// The unsaved-changes dialog: "save", "revert" or "stay" (closing it counts as stay).
QString unsaved(QWidget* parent, const QString& family);

}  // namespace belnox::app::dialogs
