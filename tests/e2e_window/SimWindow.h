#pragma once
// The main window as the program builds it (Qt clock, Qt serial library, INI settings store), shown
// offscreen, with its port numbers read from a settings directory that maps them to the
// simulator's pseudo-terminal. Message boxes are recorded instead of shown.
//
// Real time: every wait runs the event loop until an outcome shows or a generous limit passes;
// nothing asserts how long a step took. A reply is taken about 450 to 500 ms after it arrived (the
// 50 ms poll signals 150 ms after the last bytes, Timer1 takes them 300 ms later).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "SimProcess.h"
#include "commands/Form.h"
#include "frmMain.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialLib.h"
#include "platform/qt/QtSettingsStore.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace e2e {

using namespace std::chrono_literals;

class RecordingMessages : public IMessagePresenter {
  public:
    void ShowMessage(const std::string& text, MessageIcon, const std::string&) override {
        shown.push_back(text);
    }
    std::vector<std::string> shown;
};

// Everything the program's start-up builds around the window, on one settings directory.
class SimWindow {
  public:
    explicit SimWindow(const std::string& settingsDirectory)
        : store_(settingsDirectory),
          lib_(store_, SimProcess::kApp),
          window_(clock_, lib_, store_, &messages_, SimProcess::kApp,
                  [this](int port) { return lib_.devicePath(port); }) {}

    // Shows the window, which loads it (port list, remembered position), and makes it active so
    // that keyboard focus works.
    void show() {
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        ASSERT_TRUE(window_.isLoaded());
    }

    frmMain& window() { return window_; }
    QtSerialLib& lib() { return lib_; }
    QtSettingsStore& store() { return store_; }
    const std::vector<std::string>& messages() const { return messages_.shown; }

    template <typename T = QWidget>
    T* control(const char* name) const {
        return window_.control<T>(QString::fromUtf8(name));
    }
    QComboBox* list(const char* name) const { return control<QComboBox>(name); }

    void click(const char* button) {
        auto* b = control<QPushButton>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Types into a box or picks a list entry by its text, as the user would.
    void enter(const char* name, const char* text) {
        QWidget* w = control(name);
        ASSERT_NE(w, nullptr) << name;
        if (auto* box = qobject_cast<QLineEdit*>(w)) {
            box->setText(QString::fromUtf8(text));
            return;
        }
        auto* l = qobject_cast<QComboBox*>(w);
        ASSERT_NE(l, nullptr) << name;
        const int index = l->findText(QString::fromUtf8(text));
        ASSERT_GE(index, 0) << name << " has no entry " << text;
        l->setCurrentIndex(index);
    }

    // A box's text, or a list's selected entry ("<none>" without a selection).
    QString shown(const char* name) const {
        QWidget* w = control(name);
        if (auto* box = qobject_cast<QLineEdit*>(w))
            return box->text();
        if (auto* l = qobject_cast<QComboBox*>(w))
            return l->currentIndex() < 0 ? QStringLiteral("<none>")
                                         : l->itemText(l->currentIndex());
        return QStringLiteral("<no such control>");
    }

    QStringList listEntries(const char* name) const {
        QStringList entries;
        const QComboBox* l = list(name);
        for (int i = 0; i < l->count(); ++i)
            entries << l->itemText(i);
        return entries;
    }

    // The monitor's lines; an entry with a line break of its own spans two.
    QStringList monitorLines() const {
        QStringList lines = window_.monitorText().split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();  // after the final line break
        return lines;
    }
    int entries(const QString& prefix) const {
        return static_cast<int>(window_.monitorText().count(prefix));
    }
    int sent() const { return entries(QStringLiteral("发送: ")); }
    int received() const { return entries(QStringLiteral("接收: ")); }
    // The hex line of the newest "接收: " entry; empty when there is none.
    QString lastReceived() const {
        const QStringList lines = monitorLines();
        for (qsizetype i = lines.size() - 2; i >= 0; --i) {
            if (lines[i] == QStringLiteral("接收: "))
                return lines[i + 1];
        }
        return {};
    }

  private:
    // Built in this order and torn down in the reverse one: the window closes its port before the
    // library goes.
    QtSettingsStore store_;
    QtSerialLib lib_;
    QtClock clock_;
    RecordingMessages messages_;
    frmMain window_;
};

}  // namespace e2e
