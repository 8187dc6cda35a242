/*
 * Fills the empty slots of a port table with the devices that are present. Candidates are first
 * filtered against the fixed entries and each other, then wrapped in sort keys, sorted, and dealt
 * out in one forward pass. The inputs are only read; the result is a modified copy.
 */
#include "PortNumbering.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace {

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Sort key of a device: its group, then the name without trailing digits, then those digits as a
// number, then the full path to keep the order total.
struct DeviceOrder {
    int group;
    std::string stem;
    unsigned long number;
    std::string path;

    explicit DeviceOrder(const std::string& devicePath) : path(devicePath) {
        const std::string name = baseName(devicePath);
        group = (name.starts_with("ttyUSB") || name.starts_with("ttyACM")) ? 0 : 1;
        // Walks back to the first trailing digit: "ttyUSB10" splits at 6 into stem "ttyUSB" and
        // number 10.
        auto digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
            --digits;
        stem = name.substr(0, digits);
        // Nine digits at most, so the number always fits.
        const std::string tail = name.substr(digits, 9);
        number = tail.empty() ? 0 : std::strtoul(tail.c_str(), nullptr, 10);
    }
    bool operator<(const DeviceOrder& other) const {
        return std::tie(group, stem, number, path) <
               std::tie(other.group, other.stem, other.number, other.path);
    }
};

}  // namespace

PortTable assignPortNumbers(const PortTable& explicitPaths,
                            const std::vector<std::string>& presentDevices) {
    PortTable table = explicitPaths;

    std::vector<DeviceOrder> unnamed;
    for (const auto& device : presentDevices) {
        if (device.empty())
            continue;
        // Paths are compared as exact text, so a link must already be resolved to its device by
        // the caller, or that device gets a second number.
        if (std::find(explicitPaths.begin(), explicitPaths.end(), device) != explicitPaths.end())
            continue;
        const bool seen = std::any_of(unnamed.begin(), unnamed.end(),
                                      [&](const DeviceOrder& d) { return d.path == device; });
        if (!seen)
            unnamed.emplace_back(device);
    }
    std::sort(unnamed.begin(), unnamed.end());

    auto next = unnamed.begin();
    // With port 1 fixed and ttyS0 and ttyUSB0 present, ttyUSB0 lands on port 2 and ttyS0 on port
    // 3.
    for (auto& entry : table) {
        if (next == unnamed.end())
            break;
        if (entry.empty())
            entry = (next++)->path;
    }
    return table;
}
