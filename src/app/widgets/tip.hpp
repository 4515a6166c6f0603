#pragma once
// Hover help: after the pointer has rested 450 ms on a helped widget, a small framed window
// under it shows a title and a text. Only one help window exists in the whole application.
//
//   auto* tip = new Tip({lamp}, "調べるとここに出ます", "MT4");
//   tip->set_text(row.detail);   // takes effect the next time it shows

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <vector>

class QWidget;

namespace belnox::app {

class Tip : public QObject {
public:
    static constexpr int DELAY_MS = 450;

    // Owned by the first widget.
    Tip(std::vector<QWidget*> widgets, QString text, QString title = {});
    void set_text(QString text) { text_ = std::move(text); }
    const QString& text() const { return text_; }

    // The help window on screen, or nullptr.
    static QWidget* shown();
    static void hide_all();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_for(QWidget* anchor);

    QString text_, title_;
    QTimer timer_;
    QPointer<QWidget> anchor_;
};

}  // namespace belnox::app
