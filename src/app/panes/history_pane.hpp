#pragma once
// A family's history: summary cells and the list of its trades from the record file, and
// the one write the user has on that file, removing this family's rows with a backup first.
// The file is read and rewritten on a worker of the pane's own; only the window thread
// touches the widgets.

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace belnox::app {

class StatsView;
class Worker;

class HistoryPane : public QWidget {
public:
    HistoryPane(QWidget* parent, std::string family);
    ~HistoryPane() override;

    // Reads again on the worker; the widgets follow when the read is back.
    void refresh();
    // Asks, then removes this family's rows (with a backup) on the worker.
    void remove_rows();

    // Reads finished since the pane was made (tests wait on it).
    int reads() const { return reads_; }
    bool busy() const { return busy_; }
    QLabel* cell(const std::string& caption) const { return cells_.at(caption); }
    QLabel* note() const { return note_; }
    QPlainTextEdit* list() const { return list_; }
    QComboBox* period() const { return period_; }
    // The 統計 view in place of the list, or the list again.
    void show_stats(bool on);
    StatsView* stats() const { return stats_; }

private:
    struct Read;
    void paint(const Read& read);
    Worker& worker();

    std::string family_;
    std::unique_ptr<Worker> worker_;
    std::map<std::string, QLabel*> cells_;
    QLabel* note_ = nullptr;
    QPlainTextEdit* list_ = nullptr;
    QComboBox* period_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* stats_button_ = nullptr;
    StatsView* stats_ = nullptr;
    int reads_ = 0;
    bool busy_ = false;
};

}  // namespace belnox::app
