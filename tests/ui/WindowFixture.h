#pragma once
// A main window on a scripted serial library, virtual time, an in-memory settings store and a
// message recorder instead of modal boxes.
#include <gtest/gtest.h>
#include <QApplication>
#include <QRect>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "FakeSerialLib.h"
#include "commands/Form.h"
#include "frmMain.h"
#include "platform/Settings.h"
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

class MemorySettings : public ISettingsStore {
  public:
    std::string GetSetting(const std::string& app, const std::string& section,
                           const std::string& key, const std::string& defaultValue) override {
        auto it = values.find({app, section, key});
        return it == values.end() ? defaultValue : it->second;
    }
    void SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                     const std::string& value) override {
        values[{app, section, key}] = value;
    }
    std::map<std::tuple<std::string, std::string, std::string>, std::string> values;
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
    MemorySettings settings;
    RecordingPresenter messages;
    std::unique_ptr<frmMain> window;
};
