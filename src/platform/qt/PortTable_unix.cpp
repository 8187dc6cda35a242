#include <QFileInfo>
#include <QSerialPortInfo>

#include "PortNumbering.h"

namespace {

// "ttyUSB0" means /dev/ttyUSB0, as Qt reads a bare port name; a link such as
// /dev/serial/by-id/... is followed to its device so the device does not get a second number and
// every program locks it under the same name.
std::string devicePathFromSetting(std::string value) {
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
    if (!value.starts_with('/'))
        value = "/dev/" + value;
    const QString target = QFileInfo(QString::fromStdString(value)).canonicalFilePath();
    return target.isEmpty() ? value : target.toStdString();
}

}  // namespace

PortTable loadPortTable(ISettingsStore& settings, const std::string& app) {
    PortTable explicitPaths;
    for (int port = 1; port <= kSerialPortCount; ++port) {
        explicitPaths[port - 1] = devicePathFromSetting(
            settings.GetSetting(app, "Ports", "COM" + std::to_string(port), ""));
    }
    std::vector<std::string> present;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        present.push_back(info.systemLocation().toStdString());
    return assignPortNumbers(explicitPaths, present);
}
