// The chart of a unit's history with Qt Charts, drawn offscreen into a PNG: the as-found error of
// each point at each check, inside the tolerance band. Loaded by `history --plot` only.
#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "ctl/store/History.h"
#include "ctl/watch/chart/ChartPng.h"

namespace {

// The points' colours in order, so that a chart reads the same every time.
QColor SeriesColour(std::size_t index) {
    static const QColor colours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                     QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd),
                                     QColor(0x8c, 0x56, 0x4b), QColor(0x17, 0xbe, 0xcf)};
    return colours[index % (sizeof colours / sizeof colours[0])];
}

bool RenderHistory(const qx71::HistoryChart& data, const char* pngPath, int width, int height,
                   std::string& error) {
    // No display is needed, nor used if there is one; Qt's notes about the session stay quiet.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "qx71ctl: %s\n", qPrintable(text));
    });
    std::unique_ptr<QApplication> app;
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "qx71ctl";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    const QString unit = QString::fromStdString(data.unit);
    auto* chart = new QChart;
    chart->setTitle(QString::fromStdString(data.title));
    chart->legend()->setAlignment(Qt::AlignBottom);
    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setTitleText(QStringLiteral("Check"));
    auto* valueAxis = new QValueAxis;
    valueAxis->setTitleText(QStringLiteral("Error (") + unit + QStringLiteral(")"));
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);

    long long first = 0, last = 0;
    bool any = false;
    double lo = 0, hi = 0;  // zero, the ideal, is always in view
    for (const qx71::HistoryChartSeries& s : data.series) {
        for (const qx71::HistoryChartPoint& p : s.points) {
            first = any ? std::min(first, p.epochMs) : p.epochMs;
            last = any ? std::max(last, p.epochMs) : p.epochMs;
            any = true;
            lo = std::min(lo, p.error);
            hi = std::max(hi, p.error);
        }
        for (const qx71::HistoryChartPoint& p : s.asLeft) {
            lo = std::min(lo, p.error);
            hi = std::max(hi, p.error);
        }
    }
    // A month either side, so that the first and last checks are not on the frame.
    constexpr long long kMonthMs = 30LL * 86400000;
    first -= kMonthMs;
    last += kMonthMs;

    if (data.tolerance) {
        const double t = *data.tolerance;
        lo = std::min(lo, -t);
        hi = std::max(hi, t);
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        for (long long ms : {first, last}) {
            upper->append(static_cast<qreal>(ms), t);
            lower->append(static_cast<qreal>(ms), -t);
        }
        auto* band = new QAreaSeries(upper, lower);
        band->setName(QStringLiteral("tolerance ±") + QString::number(t, 'f', 2) +
                      QStringLiteral(" ") + unit);
        band->setBrush(QColor(0x2c, 0xa0, 0x2c, 0x30));
        QPen edge(QColor(0x2c, 0xa0, 0x2c));
        edge.setStyle(Qt::DashLine);
        edge.setWidth(2);
        band->setPen(edge);
        chart->addSeries(band);
        band->attachAxis(timeAxis);
        band->attachAxis(valueAxis);
    }
    for (std::size_t i = 0; i < data.series.size(); ++i) {
        const qx71::HistoryChartSeries& s = data.series[i];
        auto* line = new QLineSeries;
        line->setName(QString::fromStdString(s.name));
        QPen pen(SeriesColour(i));
        pen.setWidth(3);
        line->setPen(pen);
        line->setPointsVisible(true);
        for (const qx71::HistoryChartPoint& p : s.points)
            line->append(static_cast<qreal>(p.epochMs), p.error);
        chart->addSeries(line);
        line->attachAxis(timeAxis);
        line->attachAxis(valueAxis);
    }
    // The as-left points, hollow in their point's colour; one legend entry says what they are.
    bool firstLeft = true;
    for (std::size_t i = 0; i < data.series.size(); ++i) {
        if (data.series[i].asLeft.empty())
            continue;
        auto* left = new QScatterSeries;
        left->setName(QStringLiteral("as left"));
        left->setMarkerSize(11);
        left->setColor(Qt::white);
        left->setBorderColor(firstLeft ? QColor(0x55, 0x55, 0x55) : SeriesColour(i));
        for (const qx71::HistoryChartPoint& p : data.series[i].asLeft)
            left->append(static_cast<qreal>(p.epochMs), p.error);
        chart->addSeries(left);
        left->attachAxis(timeAxis);
        left->attachAxis(valueAxis);
        for (QLegendMarker* m : chart->legend()->markers(left))
            m->setVisible(firstLeft);
        if (firstLeft) {
            // The legend's entry in grey; the first point's own markers keep its colour.
            left->setBorderColor(SeriesColour(i));
            for (QLegendMarker* m : chart->legend()->markers(left))
                m->setPen(QPen(QColor(0x55, 0x55, 0x55), 2));
        }
        firstLeft = false;
    }
    const double margin = std::max(0.05, (hi - lo) * 0.1);
    valueAxis->setRange(lo - margin, hi + margin);
    valueAxis->applyNiceNumbers();
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    timeAxis->setFormat(QStringLiteral("yyyy-MM-dd"));
    timeAxis->setTickCount(7);

    return qx71::SaveChartPng(chart, pngPath, width, height, error);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool qx71_render_history(
    const qx71::HistoryChart& chart, const char* pngPath, int width, int height,
    std::string& error) {
    return RenderHistory(chart, pngPath, width, height, error);
}
