#pragma once
// The "統計" view of a family's history tab: the equity curve, the win rate by hour (Japan
// time) and by weekday with their intervals and break-even marks, the per-pair table, and the
// "もし…なら" panel that replays the family's trades under settings the trader picks and draws
// the replayed curve over the actual one. "この設定を使う" hands the settings to the family's
// settings pane unsaved. Reading and replaying run on a worker of the view's own.

#include "decision/settings.hpp"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace belnox::app {

class ChartBox;
class Worker;

class StatsView : public QWidget {
public:
    // `settings`: the family's settings as the pane shows them (the replay starts from them);
    // `apply`: puts settings into the pane without saving (absent: the button is off).
    StatsView(QWidget* parent, std::string family, std::function<decision::Record()> settings,
              std::function<void(const decision::Record&)> apply);
    ~StatsView() override;

    // Reads the record file again (the last `days` days, all when absent) and replays.
    void refresh(std::optional<double> days);
    // The settings the panel stands for, as they would go into the settings pane.
    decision::Record chosen() const;

    int reads() const { return reads_; }
    int replays() const { return replays_; }
    ChartBox* equity() const { return equity_; }
    ChartBox* hours() const { return hours_; }
    ChartBox* weekdays() const { return weekdays_; }
    QTableWidget* pairs() const { return pairs_; }
    QTableWidget* figures() const { return figures_; }
    QLineEdit* input(const std::string& key) const { return inputs_.at(key); }
    QComboBox* stake_mode() const { return stake_mode_; }
    QComboBox* env() const { return env_; }
    QLabel* note() const { return note_; }
    QPushButton* use() const { return use_; }

private:
    struct Data;
    struct Replayed;
    Worker& worker();
    void load_inputs(const decision::Record& base);
    void paint(std::shared_ptr<const Data> data);
    void paint_env();
    void schedule();
    void replay();
    void paint_replay(const Replayed& r);

    std::string family_;
    std::function<decision::Record()> settings_;
    std::function<void(const decision::Record&)> apply_;
    std::unique_ptr<Worker> worker_;
    std::shared_ptr<const Data> data_;
    bool inputs_loaded_ = false;
    int reads_ = 0, replays_ = 0, asked_ = 0;

    QComboBox* env_ = nullptr;
    QLabel* summary_ = nullptr;
    ChartBox* equity_ = nullptr;
    ChartBox* hours_ = nullptr;
    ChartBox* weekdays_ = nullptr;
    QTableWidget* pairs_ = nullptr;
    std::map<std::string, QLineEdit*> inputs_;
    std::map<std::string, QCheckBox*> days_;
    QComboBox* sides_ = nullptr;
    QComboBox* stake_mode_ = nullptr;
    QTableWidget* figures_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* removed_ = nullptr;
    QPushButton* use_ = nullptr;
    QTimer* debounce_ = nullptr;
};

}  // namespace belnox::app
