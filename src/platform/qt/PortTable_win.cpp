#include "PortNumbering.h"

// Windows names its serial ports itself: port N is COMN, present or not.
PortTable loadPortTable(ISettingsStore& /*settings*/, const std::string& /*app*/) {
    PortTable table;
    for (int port = 1; port <= kSerialPortCount; ++port)
        table[port - 1] = "COM" + std::to_string(port);
    return table;
}
