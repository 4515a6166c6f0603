#pragma once
// The program's message boxes: titled "BELNOX", Japanese buttons, owned by the given window.

#include <QString>

class QWidget;

namespace belnox::app::dialogs {

void inform(QWidget* parent, const QString& text);
void warn(QWidget* parent, const QString& text);
void error(QWidget* parent, const QString& text);
// "はい" → true; "いいえ" or closing the box → false.
bool ask(QWidget* parent, const QString& text, bool warning = false);

// The unsaved-changes dialog: "save", "revert" or "stay" (closing it counts as stay).
QString unsaved(QWidget* parent, const QString& family);

}  // namespace belnox::app::dialogs
