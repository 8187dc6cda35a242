/*
 * Checks how serial devices get port numbers: configured paths keep theirs, and the devices
 * present fill the lowest free ones, adapters before built-in ports. The cases are written as maps
 * from number to path; tableOf() turns them into the table that assignPortNumbers() takes, and
 * numbersOf() turns the result back, so that only occupied entries are compared.
 */
#include "platform/qt/PortNumbering.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Port number -> device path, for the entries that are not empty.
using Numbers = std::map<int, std::string>;

// Port numbers start at 1 and table indexes at 0, so port 1 lands in entry 0. Numbers must lie
// between 1 and kSerialPortCount; entries not named stay empty, which means free.
PortTable tableOf(const Numbers& numbers) {
    PortTable table;
    for (const auto& [port, path] : numbers)
        table[port - 1] = path;
    return table;
}

Numbers numbersOf(const PortTable& table) {
    Numbers numbers;
    for (int port = 1; port <= kSerialPortCount; ++port)
        if (!table[port - 1].empty())
            numbers[port] = table[port - 1];
    return numbers;
}

struct NumberingCase {
    const char* name;
    Numbers explicitPaths;
    std::vector<std::string> present;
    Numbers expected;
};

}  // namespace

TEST(PortNumberingTest, PresentDevices_TakeLowestFreeNumbersInStableOrder) {
    const NumberingCase cases[] = {
        {"nothing configured, nothing present", {}, {}, {}},
        {"adapters before built-in ports, each group in name order",
         {},
         {"/dev/ttyS1", "/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyUSB0"},
         {{1, "/dev/ttyACM0"},
          {2, "/dev/ttyUSB0"},
          {3, "/dev/ttyUSB1"},
          {4, "/dev/ttyS0"},
          {5, "/dev/ttyS1"}}},
        {"numbers in names compare as numbers",
         {},
         {"/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyS10", "/dev/ttyS9"},
         {{1, "/dev/ttyUSB2"}, {2, "/dev/ttyUSB10"}, {3, "/dev/ttyS9"}, {4, "/dev/ttyS10"}}},
        {"explicit numbers win and the rest fill the gaps",
         {{1, "/dev/ttyUSB1"}, {3, "/dev/pts/5"}},
         {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"},
         {{1, "/dev/ttyUSB1"}, {2, "/dev/ttyUSB0"}, {3, "/dev/pts/5"}, {4, "/dev/ttyS0"}}},
        {"an explicit device that is absent keeps its number",
         {{2, "/dev/ttyUSB7"}},
         {"/dev/ttyUSB0"},
         {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB7"}}},
        {"a device listed twice gets one number",
         {},
         {"/dev/ttyUSB0", "/dev/ttyUSB0"},
         {{1, "/dev/ttyUSB0"}}},
    };
    // In the case with gaps, ports 1 and 3 are configured. ttyUSB1 already has number 1 and gets
    // no second one, ttyUSB0 takes 2, and ttyS0 skips the occupied 3 and takes 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numbersOf(assignPortNumbers(tableOf(c.explicitPaths), c.present)), c.expected);
    }
}

TEST(PortNumberingTest, DevicesBeyondTheLastFreeNumber_GetNone) {
    Numbers explicitPaths;
    for (int port = 1; port <= 99; ++port)
        explicitPaths[port] = "/dev/pts/" + std::to_string(port);

    const auto table =
        assignPortNumbers(tableOf(explicitPaths), {"/dev/ttyS0", "/dev/ttyUSB3", "/dev/ttyACM1"});

    // Ports 1 to 99 are taken, so only port 100, entry 99, is free. ttyACM1 gets it because it
    // sorts before ttyUSB3 and ttyS0, which are left without a number.
    EXPECT_EQ(table[99], "/dev/ttyACM1");
    EXPECT_EQ(numbersOf(table).size(), 100u);
}
