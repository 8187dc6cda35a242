#pragma once
// A main window on a scripted serial library, virtual time, a settings store in a fresh temporary
// directory and a message recorder instead of modal boxes.
#include <gtest/gtest.h>
#include <QApplication>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeSerialLib.h"
#include "commands/Form.h"
#include "frmMain.h"
#include "platform/qt/QtSettingsStore.h"
#include "platform/virtual/ManualClock.h"
#include "serial/cComm.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height();
}

struct ShownMessage {
    std::string text;
    MessageIcon icon;
    std::string title;
    bool operator==(const ShownMessage&) const = default;
};

inline void PrintTo(const ShownMessage& m, std::ostream* os) {
    *os << "{\"" << m.text << "\", " << (m.icon == MessageIcon::Information ? "info" : "none")
        << ", \"" << m.title << "\"}";
}

class RecordingPresenter : public IMessagePresenter {
  public:
    void ShowMessage(const std::string& text, MessageIcon icon, const std::string& title) override {
        shown.push_back({text, icon, title});
    }
    std::vector<ShownMessage> shown;
};

class WindowFixture : public ::testing::Test {
  protected:
    static constexpr const char* kAppName = "qx71tool";

    // A loaded window (not shown) over the given serial ports.
    frmMain& LoadWindow(std::set<std::int32_t> ports,
                        std::function<std::string(int)> devicePathOf = {}) {
        lib.setPresent(std::move(ports));
        window = std::make_unique<frmMain>(clock, lib, settings, &messages, kAppName,
                                           std::move(devicePathOf));
        window->Form_Load();
        return *window;
    }

    std::string stored() { return settings.GetSetting(kAppName, "Config", "ComPort", "<none>"); }
    void store(const std::string& v) { settings.SaveSetting(kAppName, "Config", "ComPort", v); }

    template <typename T = QWidget>
    T* control(const char* name) {
        return window->control<T>(QString::fromUtf8(name));
    }

    ManualClock clock;
    FakeSerialLib lib;
    QTemporaryDir settingsDir;
    QtSettingsStore settings{settingsDir.path().toStdString()};
    RecordingPresenter messages;
    std::unique_ptr<frmMain> window;
};
