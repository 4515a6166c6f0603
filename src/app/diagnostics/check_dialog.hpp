#pragma once
// The connection check ("接続テスト"): the checks of local/check run on a worker of the
// window's own, the rows painted on the window thread. It never orders, never writes a
// signal file and never writes the key store (the key fields are re-checked without saving).

#include "local/check.hpp"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace belnox::app {

class App;
class Worker;

class CheckDialog : public QWidget {
public:
    explicit CheckDialog(App& app);
    ~CheckDialog() override;

    // Window thread. Ignored while a check runs; send: also send one test notification.
    void run_check(bool send);
    bool busy() const { return busy_; }
    int runs() const { return runs_; }  // checks finished
    const std::vector<local::check::Row>& rows() const { return rows_; }
    QLabel* summary() const { return summary_; }

private:
    void paint(std::vector<local::check::Row> rows);

    App& app_;
    std::unique_ptr<Worker> worker_;
    bool busy_ = false;
    int runs_ = 0;
    std::vector<local::check::Row> rows_;
    QLabel* summary_ = nullptr;
    QWidget* results_ = nullptr;
    QVBoxLayout* results_box_ = nullptr;
    std::vector<QWidget*> bar_;
};

// The worst state's summary line and colour key ("ng" → "✕ つながらない所があります").
struct StateLook {
    const char* mark;
    const char* summary;
    int colour;  // theme::C
};
StateLook state_look(const std::string& state);

}  // namespace belnox::app
