#pragma once
// The painted pieces of the intake windows: the up/down chips of a sample line, the chips of
// saved rules, and the cards of the add window. Each is a checkable button underneath, so
// assistive technology and UI drivers read its name (what it shows), its role (check box,
// or radio button for the cards) and whether it is on, and can press it.

#include "app/theme.hpp"
#include "app/widgets/inputs.hpp"

#include <QAbstractButton>
#include <QString>

namespace belnox::app {

// A small rounded chip: grey while off, in its colour while on. Its accessibility actions
// (press and toggle) click it, as Qt's own toggle would only flip it.
class IntakeChip : public QAbstractButton, public Checkable {
public:
    struct Look {
        theme::C off_ground, off_ink, on_ground, on_ink;
        bool outlined = false;  // a LINE outline while off
    };
    // "▲ 上": off OFF/SUB, on GREEN/ONINK. "▼ 下": on RED.
    static Look mark(theme::C on_colour) {
        return {theme::C::OFF, theme::C::SUB, on_colour, theme::C::ONINK};
    }
    // A saved rule: PANEL2 with FG ink, GOLD with ONINK while it is the rule shown.
    static Look rule() {
        return {theme::C::PANEL2, theme::C::FG, theme::C::GOLD, theme::C::ONINK, true};
    }

    IntakeChip(QWidget* parent, const QString& text, Look look);
    QSize sizeHint() const override;
    bool is_checked() const override { return isChecked(); }
    bool is_enabled() const override { return isEnabled(); }
    void press() override { click(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Look look_;
};

// One way of the add window: a radio mark, a bold title and a description. A click anywhere
// on the card chooses it; cards of one parent exclude each other.
class WayCard : public QAbstractButton, public Checkable {
public:
    WayCard(QWidget* parent, const QString& title, const QString& description);
    QSize sizeHint() const override;
    bool is_checked() const override { return isChecked(); }
    bool is_enabled() const override { return isEnabled(); }
    void press() override { click(); }
    bool is_radio() const override { return true; }
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static constexpr int PAD = 14, MARK = 16;
    int text_height(int width) const;
    QString description_;
};

}  // namespace belnox::app
