// The port panel: the list of openable ports, the remembered position, opening and closing, and
// the window's unload.
#include <QComboBox>
#include <QPushButton>

#include "WindowFixture.h"
#include "serial/cComm.h"

namespace {

// The tests load a window over a chosen set of ports, work the port list and its two buttons, and
// check the outcome in the fake library, the settings store and the message recorder. The store
// keeps a position counted from 1, while the list's index counts from 0 and is -1 when nothing is
// selected. The store belongs to the fixture, so a second LoadWindow in one test acts as the next
// start of the program. Stored values and ports must be set before loading, which is when the list
// is filled and the selection made.
QStringList Entries(QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    return entries;
}

class PortPanelTest : public WindowFixture {
  protected:
    QComboBox* list() { return control<QComboBox>("ComboPort"); }
    void click(const char* button) { control<QPushButton>(button)->click(); }
    // Enabled state of ComboPort, cmdOpenPort, cmdClosePort.
    std::array<bool, 3> panel() {
        return {control("ComboPort")->isEnabled(), control("cmdOpenPort")->isEnabled(),
                control("cmdClosePort")->isEnabled()};
    }
    static constexpr std::array<bool, 3> kClosed = {true, true, false};
    static constexpr std::array<bool, 3> kOpen = {false, false, true};
};

// The order is numeric: sorted as text, COM12 would come before COM3.
TEST_F(PortPanelTest, ListsOpenablePortsInAscendingOrder_NothingSelectedOnFirstStart) {
    LoadWindow({12, 1, 3});
    EXPECT_EQ(Entries(list()), QStringList({"COM1", "COM3", "COM12"}));
    EXPECT_EQ(list()->currentIndex(), -1);
    EXPECT_EQ(panel(), kClosed);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(PortPanelTest, OpeningTheThirdEntry_OpensItsPortAt9600AndRemembersPosition3) {
    LoadWindow({1, 3, 12});
    list()->setCurrentIndex(2);
    click("cmdOpenPort");
    EXPECT_TRUE(lib.isOpen(12));
    EXPECT_EQ(lib.lineRate(12), 9600);
    EXPECT_EQ(lib.lineMode(12), 3);  // 8 data bits, no parity, one stop bit
    EXPECT_EQ(panel(), kOpen);
    // Index 2 is stored as "3": the position in the list, not the port number 12.
    EXPECT_EQ(stored(), "3");

    click("cmdClosePort");
    EXPECT_FALSE(lib.isOpen(12));
    EXPECT_EQ(panel(), kClosed);
}

TEST_F(PortPanelTest, RememberedPositionIsSelectedAtTheNextStart) {
    LoadWindow({1, 3, 12});
    list()->setCurrentIndex(2);
    click("cmdOpenPort");
    // Closing the window also closes the port, without a click on cmdClosePort.
    window->close();
    EXPECT_FALSE(lib.isOpen(12));

    LoadWindow({1, 3, 12});
    EXPECT_EQ(list()->currentText(), "COM12");
}

// One start with a stored value: stored is written to the settings as it stands, and selected is
// the expected index, -1 for no selection.
struct StoredCase {
    const char* name;
    const char* stored;
    std::set<std::int32_t> ports;
    int selected;
};

class RememberedPositionTest : public PortPanelTest,
                               public ::testing::WithParamInterface<StoredCase> {};

TEST_P(RememberedPositionTest, SelectsTheStoredPositionOnlyWhenItIsAValidEntry) {
    store(GetParam().stored);
    LoadWindow(GetParam().ports);
    EXPECT_EQ(list()->currentIndex(), GetParam().selected);
    EXPECT_TRUE(messages.shown.empty());
}

// The valid range depends on the list: "3" selects index 2 among three ports but nothing among
// two. "2x" and "1.5" start with usable digits and must still be refused as a whole, and the
// twenty-digit value is larger than a 64-bit integer can hold.
INSTANTIATE_TEST_SUITE_P(Stored, RememberedPositionTest,
                         ::testing::Values(StoredCase{"Third", "3", {1, 3, 12}, 2},
                                           StoredCase{"First", "1", {1, 3, 12}, 0},
                                           StoredCase{"BeyondFewerEntries", "3", {1, 3}, -1},
                                           StoredCase{"Zero", "0", {1, 3, 12}, -1},
                                           StoredCase{"NotANumber", "abc", {1, 3, 12}, -1},
                                           StoredCase{"Negative", "-2", {1, 3, 12}, -1},
                                           StoredCase{"TrailingGarbage", "2x", {1, 3, 12}, -1},
                                           StoredCase{"Fraction", "1.5", {1, 3, 12}, -1},
                                           StoredCase{
                                               "Huge", "99999999999999999999", {1, 3, 12}, -1},
                                           StoredCase{"Empty", "", {1, 3, 12}, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortPanelTest, PortInUse_PanelStaysClosedWithoutMessage_PositionStored) {
    LoadWindow({1, 3});
    // The port vanishes after loading, so the list still offers it and only the opening fails.
    lib.setPresent(3, false);  // another program took it after the list was made
    list()->setCurrentIndex(1);
    click("cmdOpenPort");
    EXPECT_FALSE(window->comm()->PortOpen());
    EXPECT_EQ(panel(), kClosed);
    EXPECT_TRUE(messages.shown.empty());
    // The position is stored even though the opening failed: index 1 becomes "2".
    EXPECT_EQ(stored(), "2");
}

TEST_F(PortPanelTest, OpenWithNothingSelected_DoesNothingAndStoresNothing) {
    LoadWindow({1, 3});
    // Loading has already called the library, so the record is emptied to leave only what the
    // click causes.
    lib.clearCalls();
    click("cmdOpenPort");
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_EQ(stored(), "<none>");
    EXPECT_EQ(panel(), kClosed);
}

TEST_F(PortPanelTest, NoPorts_WarnsOnceAndLeavesTheListEmpty) {
    LoadWindow({});
    EXPECT_EQ(messages.shown,
              std::vector<ShownMessage>({{"未发现串口!", MessageIcon::Information, "警告"}}));
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(panel(), kClosed);
    click("cmdOpenPort");
    EXPECT_EQ(stored(), "<none>");
}

TEST_F(PortPanelTest, EachEntryShowsItsDevicePathAsTooltip) {
    LoadWindow({1, 3}, [](int port) {
        return port == 1 ? std::string("/dev/ttyS0") : std::string();  // 3 has no known path
    });
    EXPECT_EQ(list()->itemData(0, Qt::ToolTipRole).toString(), "/dev/ttyS0");
    // With no known path the entry has no tooltip data at all, rather than an empty string.
    EXPECT_FALSE(list()->itemData(1, Qt::ToolTipRole).isValid());
    EXPECT_TRUE(list()->toolTip().isEmpty());
}

TEST_F(PortPanelTest, PortOpenAtRest_NoTimerOfTheWindowTicks) {
    LoadWindow({1});
    list()->setCurrentIndex(0);
    click("cmdOpenPort");
    ASSERT_EQ(panel(), kOpen);
    int polls = 0;
    int settles = 0;
    // Counting starts after the port is open, so ticks during loading and opening are not
    // included.
    auto pollSub = window->timerPCComm().subscribe([&] { ++polls; });
    auto settleSub = window->Timer1().subscribe([&] { ++settles; });
    clock.advance(60000);
    // A poll that kept its interval would tick many times in this minute; a single tick shows that
    // it stops by itself while the port stays open.
    EXPECT_EQ(polls, 1) << "the first poll finds nothing and the poll sleeps";
    EXPECT_EQ(settles, 0);
    EXPECT_TRUE(lib.isOpen(1));
    EXPECT_EQ(panel(), kOpen);
}

TEST_F(PortPanelTest, Unload_ClosesThePortAndReleasesTheCore) {
    LoadWindow({1});
    list()->setCurrentIndex(0);
    click("cmdOpenPort");
    ASSERT_TRUE(lib.isOpen(1));
    window->close();
    EXPECT_FALSE(lib.isOpen(1));
    // The fixture still owns the window object after close, so it can be queried, but comm() and
    // cycle() are null from then on and must not be dereferenced.
    EXPECT_EQ(window->comm(), nullptr);
    EXPECT_EQ(window->cycle(), nullptr);
    EXPECT_FALSE(window->timerPCComm().isEnabled());
    EXPECT_FALSE(window->Timer1().isEnabled());
}

}  // namespace
