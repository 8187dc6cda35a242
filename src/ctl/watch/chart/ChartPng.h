#pragma once
// A chart drawn to a PNG of the size asked, shared by the charts of the module.
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <string>

namespace qx71 {

// false with error set when the file cannot be written.
inline bool SaveChartPng(QChart* chart, const char* pngPath, int width, int height,
                         std::string& error) {
    QChartView view(chart);
    view.setRenderHint(QPainter::Antialiasing);
    view.setFrameShape(QFrame::NoFrame);
    view.resize(width, height);
    // Shown on the offscreen screen, so that the chart is laid out at the size asked.
    view.show();
    QCoreApplication::processEvents();
    const QImage image = view.grab().toImage().scaled(width, height);
    if (!image.save(QString::fromLocal8Bit(pngPath), "PNG")) {
        error = std::string("cannot write ") + pngPath;
        return false;
    }
    return true;
}

}  // namespace qx71
