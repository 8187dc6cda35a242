// A settings file that is damaged, holds nonsense, or cannot be read: the window still loads with
// every port listed and nothing selected, shows no message, and opening a port still works. A file
// that does not parse is never written over, so nothing the user wrote by hand is lost.
#include <unistd.h>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include <string>

#include "WindowFixture.h"

namespace {

// What saving the opened position does to the file.
enum class AfterSave {
    Kept,       // the file does not parse: the store keeps it byte for byte
    Rewritten,  // the file parses: it now holds the new position
    Either,     // whether it parses is the INI parser's verdict on nonsense; no data to lose
};

struct SettingsCase {
    const char* name;
    std::string content;
    AfterSave afterSave;
};

class SettingsFileTest : public WindowFixture {
  protected:
    QString file() { return QString::fromStdString(settings.filePath(kAppName)); }
    void write(const std::string& bytes) {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    QByteArray read() {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void expectLoadedWithNothingSelected() {
        ASSERT_TRUE(window->isLoaded());
        auto* list = control<QComboBox>("ComboPort");
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->itemText(0), "COM1");
        EXPECT_EQ(list->itemText(1), "COM3");
        EXPECT_EQ(list->currentIndex(), -1);
        EXPECT_TRUE(messages.shown.empty());
    }
    void openSecondEntry() {
        control<QComboBox>("ComboPort")->setCurrentIndex(1);
        control<QPushButton>("cmdOpenPort")->click();
        EXPECT_TRUE(lib.isOpen(3));
        EXPECT_TRUE(messages.shown.empty());
    }
};

class DamagedSettingsTest : public SettingsFileTest,
                            public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(DamagedSettingsTest, WindowLoadsWithNothingSelected_AndOpeningStillWorks) {
    write(GetParam().content);
    LoadWindow({1, 3});
    expectLoadedWithNothingSelected();

    openSecondEntry();
    const bool kept = read() == QByteArray::fromStdString(GetParam().content);
    switch (GetParam().afterSave) {
        case AfterSave::Kept:
            EXPECT_TRUE(kept);
            break;
        case AfterSave::Rewritten:
            EXPECT_EQ(stored(), "2");
            break;
        case AfterSave::Either:
            EXPECT_TRUE(kept || stored() == "2");
            break;
    }
}

std::string Binary() {
    std::string bytes;
    for (int i = 0; i < 512; ++i)
        bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));  // NULs, CRs, '[' and all
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettingsTest,
    ::testing::Values(
        SettingsCase{"Empty", "", AfterSave::Rewritten},
        SettingsCase{"SectionNeverClosed", "[Config\nComPort=1\n", AfterSave::Kept},
        SettingsCase{"LineWithoutEquals",
                     "[Ports]\nCOM1=/dev/ttyUSB0\nCOM2 /dev/ttyUSB1\n"
                     "[Config]\nComPort=1\n",
                     AfterSave::Kept},
        SettingsCase{"BinaryGarbage", Binary(), AfterSave::Either},
        SettingsCase{"InvalidUtf8Value", "[Config]\nComPort=\xFF\xFE\n", AfterSave::Rewritten},
        SettingsCase{"ValueIsAList", "[Config]\nComPort=1, 2\n", AfterSave::Rewritten},
        SettingsCase{"MegabyteValue", "[Config]\nComPort=" + std::string(1 << 20, '9') + "\n",
                     AfterSave::Rewritten},
        SettingsCase{"KeyOutsideItsSection", "ComPort=1\n", AfterSave::Rewritten}),
    [](const auto& info) { return std::string(info.param.name); });

// Root reads a file whatever its mode, so as root a directory stands where the file should be.
TEST_F(SettingsFileTest, UnreadableFile_WindowLoadsWithNothingSelected) {
    if (geteuid() == 0) {
        ASSERT_TRUE(QDir(settingsDir.path()).mkdir(QString::fromUtf8(kAppName) + ".ini"));
    } else {
        write("[Config]\nComPort=1\n");
        ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::Permissions()));
    }
    LoadWindow({1, 3});
    expectLoadedWithNothingSelected();
    openSecondEntry();
}

}  // namespace
