#include <QFileInfo>
#include <QSerialPortInfo>

#include "PortNumbering.h"

namespace {

// "ttyUSB0" means /dev/ttyUSB0, as Qt reads a bare port name.
std::string devicePathFromSetting(std::string value) {
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
    return value.starts_with('/') ? value : "/dev/" + value;
}

// Where a link such as /dev/serial/by-id/... points now.
std::string currentTarget(const std::string& path) {
    const QString target = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    return target.isEmpty() ? path : target.toStdString();
}

}  // namespace

PortTable loadPortTable(ISettingsStore& settings, const std::string& app) {
    // A configured path stays as written, so that a link is followed afresh at every opening
    // (sio_open resolves it) and a device that comes back under the same link is found again.
    // Its present target only keeps that device from getting a second number.
    PortTable configured;
    PortTable targets;
    for (int port = 1; port <= kSerialPortCount; ++port) {
        configured[port - 1] = devicePathFromSetting(
            settings.GetSetting(app, "Ports", "COM" + std::to_string(port), ""));
        if (!configured[port - 1].empty())
            targets[port - 1] = currentTarget(configured[port - 1]);
    }
    std::vector<std::string> present;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        present.push_back(info.systemLocation().toStdString());
    PortTable table = assignPortNumbers(targets, present);
    for (int port = 1; port <= kSerialPortCount; ++port) {
        if (!configured[port - 1].empty())
            table[port - 1] = configured[port - 1];
    }
    return table;
}
