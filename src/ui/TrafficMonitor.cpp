#include "TrafficMonitor.h"

#include <QPlainTextEdit>
#include <QTextCursor>

void TrafficMonitor::AddMonitorLine(const std::string& text) {
    AddMonitorLine(QString::fromStdString(text));
}

void TrafficMonitor::AddMonitorLine(const QString& text) {
    // Insert at the end rather than replacing the whole text, so an entry costs the same after
    // ten lines as after a hundred thousand. insertText turns each CR LF into one paragraph break.
    QTextCursor end(box_.document());
    end.movePosition(QTextCursor::End);
    end.insertText(text + QStringLiteral("\r\n"));
    box_.setTextCursor(end);
    box_.ensureCursorVisible();
}

void TrafficMonitor::Clear() {
    box_.setPlainText(QStringLiteral(" "));
    QTextCursor end(box_.document());
    end.movePosition(QTextCursor::End);
    box_.setTextCursor(end);
}

QString TrafficMonitor::Text() const {
    QString text = box_.toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}
