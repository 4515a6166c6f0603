#pragma once
// Small painted widgets of the main window: the environment chip, the status chips, the
// connection lamps and the signal rail's cards. Each keeps its accessible name equal to
// what it shows, so screen readers and UI drivers read what the user sees.

#include "app/theme.hpp"
#include "app/widgets/inputs.hpp"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace belnox::app {

// "停止中" / "デモ稼働中" / "本番稼働中" on a 92 × 26 rounded chip.
class EnvChip : public QWidget {
public:
    explicit EnvChip(QWidget* parent);
    void set(const QString& text, theme::C colour);
    const QString& text() const { return text_; }
    theme::C colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    theme::C colour_ = theme::C::DIM;
};

// A caption over a value ("口座残高" over "1,000,000 円").
class StatusChip : public QWidget {
public:
    StatusChip(QWidget* parent, const QString& caption);
    void set(const QString& value, theme::C colour = theme::C::FG);
    QString value() const;
    theme::C colour() const { return colour_; }

private:
    QLabel* caption_;
    QLabel* value_;
    theme::C colour_ = theme::C::FG;
};

class Tip;

// A dot, a name and a one-line state, with hover help carrying the detail.
class Lamp : public QWidget {
public:
    Lamp(QWidget* parent, const QString& name);
    // state: ok, warn, ng, unknown (health states).
    void set(const std::string& state, const QString& line, const QString& detail);
    QString line() const;
    const std::string& state() const { return state_; }
    Tip* tip() const { return tip_; }
    void on_click(std::function<void()> action);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class Dot;
    void paint_line(theme::C colour);
    QString name_;
    Dot* dot_;
    QLabel* line_;
    Tip* tip_;
    std::string state_ = "unknown";
    std::function<void()> click_;
};

// One family in the signal rail: 174 × 42. Reads as a check box that is checked while the
// card is the one selected.
class Card : public QWidget, public Checkable {
public:
    Card(QWidget* parent, const QString& name);
    void set(bool selected, bool enabled, const QString& source);
    const QString& name() const { return name_; }
    bool selected() const { return selected_; }
    bool is_checked() const override { return selected_; }
    void press() override {
        if (click_) click_();
    }
    void on_click(std::function<void()> action) { click_ = std::move(action); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString name_, source_;
    bool selected_ = false, enabled_ = true;
    std::function<void()> click_;
};

}  // namespace belnox::app
