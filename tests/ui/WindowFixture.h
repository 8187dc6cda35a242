#pragma once
// A main window on a scripted serial library, virtual time, a settings store in a fresh temporary
// directory and a message recorder instead of modal boxes.
#include <gtest/gtest.h>
#include <QApplication>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

// Sets an environment variable (null: unsets it) for the object's lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* was = std::getenv(name))
            saved_ = was;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (saved_)
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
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

    // The writes the window records go to a store of the test's own, whatever the user's
    // environment or qx71ctl.conf names: a lab's server, their own records.
    QTemporaryDir recordsHome;
    ScopedEnv dataHome{"XDG_DATA_HOME", recordsHome.path().toUtf8().constData()};
    ScopedEnv configHome{"XDG_CONFIG_HOME", recordsHome.path().toUtf8().constData()};
    ScopedEnv storeUrl{"QX71_STORE", nullptr};

    ManualClock clock;
    FakeSerialLib lib;
    QTemporaryDir settingsDir;
    QtSettingsStore settings{settingsDir.path().toStdString()};
    RecordingPresenter messages;
    std::unique_ptr<frmMain> window;
};
