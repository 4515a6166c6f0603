#pragma once
// The information window ("取引情報"): what the broker offers per product and duration, its
// closed hours, a summary of its terms, and the terms remarks of the enabled families.

#include "decision/settings.hpp"

#include <QWidget>

#include <functional>
#include <string>

class QTabWidget;

namespace belnox::app {

class InfoDialog : public QWidget {
public:
    // cfgs: the window's settings map; log: the main window's log line.
    InfoDialog(QWidget* parent, const decision::Signals& cfgs,
               std::function<void(const std::string&)> log);
    QTabWidget* pages() const { return pages_; }
    // The plain text of page i (tests).
    QString page_text(int i) const;

private:
    QTabWidget* pages_ = nullptr;
};

}  // namespace belnox::app
