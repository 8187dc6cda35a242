#pragma once
// The traffic monitor: the program's only log, an editable multi-line box the user may also type
// into. Entries are appended at the end, each followed by CR LF, and the caret follows them.
#include <QString>

#include "commands/Form.h"

class QPlainTextEdit;

class TrafficMonitor : public IMonitor {
  public:
    explicit TrafficMonitor(QPlainTextEdit& box) : box_(box) {}

    void AddMonitorLine(const std::string& text) override;
    void AddMonitorLine(const QString& text);
    // "CLR": the text becomes a single blank, so the first entry after it starts with a blank.
    void Clear();
    // The content with CR LF line breaks, as the program wrote it. The box itself keeps each line
    // as a paragraph, so any line break, whether written as CR LF or typed, reads back as CR LF.
    QString Text() const;

  private:
    QPlainTextEdit& box_;
};
