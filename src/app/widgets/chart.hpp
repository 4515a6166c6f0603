#pragma once
// Small charts drawn with QPainter in the theme's colours (no chart library: those that Qt
// offers cannot ship in our LGPL release): a line chart of one or two cumulative series and a
// bar chart of rates with their intervals and break-even marks. A ChartBox puts a caption
// over a chart and its figures as a table, the chart's text alternative, shown on request.
//
//   auto* box = new ChartBox(parent, "時間帯別の勝率", "chart_hours");
//   box->chart()->set_bars(bars);
//   box->set_table({"時", "勝率"}, rows);

#include "app/theme.hpp"

#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class QPushButton;
class QTableWidget;

namespace belnox::app {

class Chart : public QWidget {
public:
    struct Series {
        QString name;
        std::vector<double> values;
        theme::C colour;
    };
    struct Bar {
        QString label;
        std::optional<double> value, low, high;  // 0 … 1
        std::optional<double> line;              // break-even, 0 … 1
        theme::C colour = theme::C::BLUE;
    };

    Chart(QWidget* parent, const QString& accessible_name);
    void set_lines(std::vector<Series> series, const QString& unit);
    void set_bars(std::vector<Bar> bars);
    const std::vector<Series>& lines() const { return series_; }
    const std::vector<Bar>& bars() const { return bars_; }

    QSize minimumSizeHint() const override { return {240, 150}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paint_lines(class QPainter& p, const QRectF& area);
    void paint_bars(class QPainter& p, const QRectF& area);

    std::vector<Series> series_;
    std::vector<Bar> bars_;
    QString unit_;
};

class ChartBox : public QWidget {
public:
    ChartBox(QWidget* parent, const QString& caption, const char* name);
    Chart* chart() const { return chart_; }
    QTableWidget* table() const { return table_; }
    // The figures the chart draws, as rows under a header; also the chart's accessible
    // description.
    void set_table(const QStringList& header, const std::vector<QStringList>& rows);
    // Shows the table instead of the chart, or the chart again.
    void show_table(bool on);

private:
    Chart* chart_;
    QTableWidget* table_;
    QPushButton* toggle_;
};

// A read-only table in the theme's colours.
QTableWidget* figures_table(QWidget* parent, const char* name, const QString& accessible_name);
void fill_table(QTableWidget* table, const QStringList& header,
                const std::vector<QStringList>& rows);

}  // namespace belnox::app
