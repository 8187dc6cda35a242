// The port catalog on the window's own sources: its settings store and its port numbering.
#include <QSerialPortInfo>

#include "ctl/ports/PortCatalog.h"
#include "platform/qt/PortNumbering.h"
#include "platform/qt/QtSettingsStore.h"

namespace {

// The settings file the window uses, under the name the window is installed as.
constexpr const char* kToolApp = "qx71tool";

// A blank text gives an empty string, which deviceFor takes as not configured and
// rememberedPosition as 0.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The port table is built on first need and then kept, so numbers stay the same between calls on
// one object, while descriptions are asked from Qt afresh.
class QtPortCatalog : public qx71::IPortCatalog {
  public:
    std::string deviceFor(int number) override {
        if (number < 1 || number > kSerialPortCount)
            return {};
        if (!loaded_) {
            // A configured number needs no look at the machine's devices.
            const std::string configured = Trimmed(
                settings_.GetSetting(kToolApp, "Ports", "COM" + std::to_string(number), ""));
            // For number 5 the key is COM5; "ttyS4" there becomes "/dev/ttyS4", and a full path
            // stays as it is.
            if (!configured.empty())
                return configured.starts_with('/') ? configured : "/dev/" + configured;
        }
        load();
        return table_[static_cast<std::size_t>(number - 1)];
    }

    std::vector<qx71::PortEntry> entries() override {
        load();
        std::vector<qx71::PortEntry> out;
        const auto infos = QSerialPortInfo::availablePorts();
        // Numbers without a device are skipped but not closed up, so the numbers in the result can
        // have gaps.
        for (int n = 1; n <= kSerialPortCount; ++n) {
            const std::string& device = table_[static_cast<std::size_t>(n - 1)];
            if (device.empty())
                continue;
            qx71::PortEntry e{n, device, {}};
            // Matched by full device path; an entry Qt does not list stays in the result with an
            // empty description.
            for (const QSerialPortInfo& info : infos) {
                if (info.systemLocation().toStdString() != device)
                    continue;
                e.description = info.description().toStdString();
                if (!info.manufacturer().isEmpty())
                    e.description +=
                        (e.description.empty() ? "" : ", ") + info.manufacturer().toStdString();
            }
            out.push_back(std::move(e));
        }
        return out;
    }

    int rememberedPosition() override {
        const std::string text = Trimmed(settings_.GetSetting(kToolApp, "Config", "ComPort", "0"));
        int n = 0;
        for (char c : text) {
            // The bound is tested before the multiplication, so n never passes 10009 and cannot
            // overflow: "12345" has reached 1234 when the 5 comes, and gives 0.
            if (c < '0' || c > '9' || n > 1000)
                return 0;
            n = n * 10 + (c - '0');
        }
        return n;
    }

  private:
    void load() {
        if (loaded_)
            return;
        table_ = loadPortTable(settings_, kToolApp);
        loaded_ = true;
    }

    QtSettingsStore settings_;
    bool loaded_ = false;
    PortTable table_;
};

}  // namespace

// C linkage keeps the name unmangled, so a loader can look it up as text. The caller owns the
// returned object.
extern "C" __attribute__((visibility("default"))) qx71::IPortCatalog* qx71_create_port_catalog() {
    return new QtPortCatalog;
}
