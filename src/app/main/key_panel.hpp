#pragma once
// The key panel: the practice and live API keys, each checked by its own content (no request
// is sent) and saved sealed in the key store. A key that belongs to the other environment is
// refused in its field and never stored there.
//
// Only a passing check saves, and it saves only its own environment; loading the stored
// keys never writes the store; a stored key goes away only when the user empties its field
// on purpose ("全部消す", or "確認して保存" on an empty field) and says yes when asked.

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace belnox::app {

class KeyPanel : public QWidget {
public:
    using Log = std::function<void(const std::string&)>;
    KeyPanel(QWidget* parent, Log log, std::filesystem::path store);

    // Checks one field; saves it when it passed and save is set. Quiet: no "saved" line.
    bool check_key(const std::string& env, bool quiet, bool save = true);
    // Fills both fields from the store, then checks each quietly without saving.
    void load_keys();

    bool passed(const std::string& env) const { return rows_.at(env).passed; }
    std::string key(const std::string& env) const { return rows_.at(env).checked; }
    bool is_open() const { return open_; }
    void set_open(bool open);
    // Called after every check (the start buttons follow the keys).
    void on_change(std::function<void()> fn) { changed_ = std::move(fn); }

    QLineEdit* field(const std::string& env) const { return rows_.at(env).field; }
    QLabel* state_label(const std::string& env) const { return rows_.at(env).state; }
    QPushButton* toggle_button() const { return toggle_; }
    QLabel* summary() const { return summary_; }
    // Pastes the clipboard into the field with every blank removed, replacing the selection.
    void paste(const std::string& env);
    // Empties the field and removes the stored key of env.
    void clear(const std::string& env);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QLineEdit* field = nullptr;
        QLabel* state = nullptr;
        std::string checked;  // the text last checked
        bool passed = false;
        bool save_failed = false;  // passed, but the key store could not be written
    };
    void add_row(const std::string& env);
    // False, with a line in the log, when the store could not be written.
    bool store(const std::map<std::string, std::string>& keys, bool quiet);
    std::string stored_key(const std::string& env) const;
    // Removes the stored key of env after asking; false when the user said no.
    bool remove_stored(const std::string& env);
    void update_header();

    Log log_;
    std::filesystem::path store_;
    std::map<std::string, Row> rows_;
    QWidget* body_ = nullptr;
    QPushButton* toggle_ = nullptr;
    QLabel* summary_ = nullptr;
    bool open_ = true;
    std::function<void()> changed_;
};

}  // namespace belnox::app
