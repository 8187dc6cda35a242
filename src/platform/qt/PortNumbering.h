#pragma once
// How the serial library's port numbers 1..100 meet the devices of the machine.
#include <array>
#include <string>
#include <vector>

#include "platform/Settings.h"

inline constexpr int kSerialPortCount = 100;
// Entry 0 names the device behind port 1; an empty entry means no device behind that number.
using PortTable = std::array<std::string, kSerialPortCount>;

// Explicit entries keep their numbers. Every present device that no explicit entry names then gets
// the lowest number still free: USB adapters and ACM modems (ttyUSB*, ttyACM*) first, then the rest
// (ttyS* ...), each group in name order with numbers compared as numbers (ttyUSB2 before
// ttyUSB10). Devices left over once the numbers run out get none. Pure: no I/O.
PortTable assignPortNumbers(const PortTable& explicitPaths,
                            const std::vector<std::string>& presentDevices);

// The table for this machine, built once. On Windows port N is COMN. Elsewhere section "Ports",
// key "COM<n>" of the application's settings may name a device path for port n ("ttyUSB0" is read
// as "/dev/ttyUSB0"; a link is kept as a link, and the device it points at now gets no second
// number); the serial devices Qt finds fill the remaining numbers as above.
PortTable loadPortTable(ISettingsStore& settings, const std::string& app);
