// The chart of a watch log with Qt Charts, drawn offscreen into a PNG. Loaded by `plot` only.
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>
#include <cmath>
#include <cstdio>
#include <memory>

#include "ctl/watch/WatchLog.h"
#include "ctl/watch/chart/ChartPng.h"

namespace {

// Fixed colours per channel, so that a chart reads the same every time.
QColor ChannelColour(const std::string& name, int index) {
    if (name == "ch1")
        return QColor(0x1f, 0x77, 0xb4);
    if (name == "ch2")
        return QColor(0xd6, 0x27, 0x28);
    if (name == "module_temp")
        return QColor(0x2c, 0xa0, 0x2c);
    // For channels with other names the colour goes by position, and the two alternate.
    static const QColor others[] = {QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b)};
    return others[index % 2];
}

QString Label(const std::string& name) {
    if (name == "ch1")
        return QStringLiteral("Channel 1");
    if (name == "ch2")
        return QStringLiteral("Channel 2");
    if (name == "module_temp")
        return QStringLiteral("Module");
    return QString::fromStdString(name);
}

bool Render(const qx71::WatchLog& log, const char* pngPath, int width, int height,
            std::string& error) {
    // No display is needed, nor used if there is one; Qt's notes about the session stay quiet.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The handler stays installed after the chart is drawn; messages below critical are dropped.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "qx71ctl: %s\n", qPrintable(text));
    });
    std::unique_ptr<QApplication> app;
    if (!QApplication::instance()) {
        // QApplication keeps references to argc and argv for as long as it lives, hence static
        // storage.
        static int argc = 1;
        static char name[] = "qx71ctl";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    // Not deleted here: the view in SaveChartPng takes ownership of the chart, which owns its axes
    // and series. They are gone before app, which lives until this function returns.
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("QX71 temperatures"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setTitleText(QStringLiteral("Time"));
    auto* valueAxis = new QValueAxis;
    valueAxis->setTitleText(QStringLiteral("°C"));
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);

    // Starts inverted, so the first reading replaces both; they stay inverted when the log holds
    // no reading.
    double lo = INFINITY, hi = -INFINITY;
    long long first = 0, last = 0;
    if (!log.rows.empty()) {
        first = log.rows.front().epochMs;
        last = log.rows.back().epochMs;
    }
    for (std::size_t c = 0; c < log.channels.size(); ++c) {
        const QColor colour = ChannelColour(log.channels[c], static_cast<int>(c));
        // One series per stretch without a gap: a gap, and the break between two runs, stay open.
        QLineSeries* series = nullptr;
        bool firstOfChannel = true;
        for (const qx71::WatchLogRow& row : log.rows) {
            // Taken over all rows, since a clock set back can put the earliest or latest time in
            // the middle. Rows without a reading widen the time axis too.
            first = std::min(first, row.epochMs);
            last = std::max(last, row.epochMs);
            const auto& v = row.values[c];
            // A row with breakBefore and a value starts a new series with that value; without one,
            // the next reading starts it.
            if (!v || row.breakBefore)
                series = nullptr;
            if (!v)
                continue;
            if (!series) {
                series = new QLineSeries;
                series->setName(Label(log.channels[c]));
                QPen pen(colour);
                pen.setWidth(3);
                series->setPen(pen);
                // The series must be in the chart before axes can be attached to it and before the
                // legend has a marker for it.
                chart->addSeries(series);
                series->attachAxis(timeAxis);
                series->attachAxis(valueAxis);
                // One legend entry per channel.
                for (QLegendMarker* m : chart->legend()->markers(series))
                    m->setVisible(firstOfChannel);
                firstOfChannel = false;
            }
            series->append(static_cast<qreal>(row.epochMs), *v);
            lo = std::min(lo, *v);
            hi = std::max(hi, *v);
        }
    }
    // A reading alone between two gaps makes no line; it is shown as a point.
    for (QAbstractSeries* s : chart->series()) {
        // The cast holds because only QLineSeries are added above.
        auto* line = static_cast<QLineSeries*>(s);
        if (line->count() == 1)
            line->setPointsVisible(true);
    }
    // Without a reading the axis gets a plain range from 0 to 1, as infinite limits could not be
    // drawn.
    if (!(lo <= hi)) {
        lo = 0;
        hi = 1;
    }
    // Readings from 20.0 to 30.0 get a margin of 1 and a range of 19 to 31. A constant 25.0 gets
    // the minimum of 0.5 and, after rounding outwards, 24 to 26.
    const double margin = std::max(0.5, (hi - lo) * 0.1);
    valueAxis->setRange(std::floor(lo - margin), std::ceil(hi + margin));
    valueAxis->applyNiceNumbers();
    // A single row, or none, would give an axis of no width; it gets one second.
    if (last <= first)
        last = first + 1000;
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    // Beyond 24 hours a time of day alone would be ambiguous, so the date is added.
    timeAxis->setFormat(last - first > 86400000LL ? QStringLiteral("dd.MM HH:mm")
                                                  : QStringLiteral("HH:mm:ss"));
    // The ticks include both ends, so seven make six steps: ten minutes each over an hour.
    timeAxis->setTickCount(7);

    return qx71::SaveChartPng(chart, pngPath, width, height, error);
}

}  // namespace

// C linkage keeps the name unmangled, so that it can be looked up as kChartEntry; default
// visibility exports it even when the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) bool qx71_render_chart(const qx71::WatchLog& log,
                                                                         const char* pngPath,
                                                                         int width, int height,
                                                                         std::string& error) {
    return Render(log, pngPath, width, height, error);
}
