/*
 * Checks the settings store against real INI files in a temporary directory, one file per
 * application name. Values go in through SaveSetting or are written by hand, and come out through
 * GetSetting or as raw bytes, so both the round trip and the form on disk are covered. Whatever
 * cannot be read, be it absent, damaged or a directory, has to give the caller's default, and
 * saving must not destroy a damaged file. The last test changes the process environment and puts
 * it back.
 */
#include "platform/qt/QtSettingsStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr const char* kApp = "qx71tool";

// An unopenable file gives the same empty array as an empty one.
QByteArray fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so the old content is replaced, and the bytes reach the disk
// when the file object closes on return. A failed assertion leaves just this helper, not the
// calling test.
void writeFile(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class QtSettingsStoreTest : public ::testing::Test {
  protected:
    // Each member is initialised from the one above it, so the order must stay.
    QTemporaryDir dir_;
    QtSettingsStore store_{dir_.path().toStdString()};
    std::string file_ = store_.filePath(kApp);
};

}  // namespace

TEST_F(QtSettingsStoreTest, SavedValue_ReadsBackFromAppIniUnderItsSection) {
    store_.SaveSetting(kApp, "Config", "ComPort", "3");

    EXPECT_EQ(store_.GetSetting(kApp, "Config", "ComPort", "0"), "3");
    EXPECT_EQ(file_, dir_.path().toStdString() + "/qx71tool.ini");
    const QByteArray text = fileBytes(file_);
    EXPECT_TRUE(text.contains("[Config]")) << text.toStdString();
    EXPECT_TRUE(text.contains("ComPort=3")) << text.toStdString();
}

TEST_F(QtSettingsStoreTest, AbsentFileSectionOrKey_GivesDefault) {
    // No file exists yet; the later lines miss the key, the section and the application in turn.
    EXPECT_EQ(store_.GetSetting(kApp, "Config", "ComPort", "0"), "0");
    store_.SaveSetting(kApp, "Config", "ComPort", "2");
    EXPECT_EQ(store_.GetSetting(kApp, "Config", "Other", "dflt"), "dflt");
    EXPECT_EQ(store_.GetSetting(kApp, "Ports", "ComPort", "dflt"), "dflt");
    EXPECT_EQ(store_.GetSetting("otherapp", "Config", "ComPort", "dflt"), "dflt");
}

TEST_F(QtSettingsStoreTest, ChineseText_IsStoredAsUtf8AndReadBack) {
    const std::string value = "串口未打开!";
    store_.SaveSetting(kApp, "Config", "Note", value);

    EXPECT_EQ(store_.GetSetting(kApp, "Config", "Note", ""), value);
    // A round trip alone would also pass with escaped characters, so the raw bytes are searched.
    EXPECT_TRUE(fileBytes(file_).contains(QByteArray::fromStdString(value)));
}

TEST_F(QtSettingsStoreTest, HandWrittenValues_ReadAsWritten) {
    // Covers a plain entry, spaces around the equals sign, and a comma, which QSettings would
    // split into a list.
    writeFile(file_, "[Ports]\nCOM1=/dev/ttyUSB0\nCOM2 = /dev/pts/5\nCOM3=a, b\n");

    EXPECT_EQ(store_.GetSetting(kApp, "Ports", "COM1", ""), "/dev/ttyUSB0");
    EXPECT_EQ(store_.GetSetting(kApp, "Ports", "COM2", ""), "/dev/pts/5");
    EXPECT_EQ(store_.GetSetting(kApp, "Ports", "COM3", ""), "a, b");
}

TEST_F(QtSettingsStoreTest, DamagedFile_GivesDefaultsAndIsNotWrittenOver) {
    // A section header that never closes.
    const QByteArray damaged = "[Ports]\nCOM1=/dev/ttyUSB0\n[Config\nComPort=3\n";
    writeFile(file_, damaged);

    EXPECT_EQ(store_.GetSetting(kApp, "Config", "ComPort", "0"), "0");
    // This entry stands before the damage in an intact section, yet it gives the default too: the
    // file is refused as a whole.
    EXPECT_EQ(store_.GetSetting(kApp, "Ports", "COM1", ""), "");
    store_.SaveSetting(kApp, "Config", "ComPort", "5");
    EXPECT_EQ(fileBytes(file_), damaged);
    EXPECT_EQ(store_.GetSetting(kApp, "Config", "ComPort", "0"), "0") << "still damaged";

    // The same store object sees the repair, so it must not remember the earlier failure.
    writeFile(file_, "[Ports]\nCOM1=/dev/ttyUSB0\n[Config]\nComPort=3\n");
    EXPECT_EQ(store_.GetSetting(kApp, "Config", "ComPort", "0"), "3") << "repaired by hand";
}

TEST_F(QtSettingsStoreTest, UnreadableFile_GivesDefaultAndSavingDoesNoHarm) {
    // A directory where the file should be cannot be read even by root.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("qx71tool.ini"));

    EXPECT_EQ(store_.GetSetting(kApp, "Config", "ComPort", "0"), "0");
    store_.SaveSetting(kApp, "Config", "ComPort", "5");
    EXPECT_EQ(store_.GetSetting(kApp, "Config", "ComPort", "0"), "0");
}

TEST_F(QtSettingsStoreTest, MissingDirectory_IsCreatedOnSave) {
    // Neither "a" nor "a/b" exists, so saving has to create both levels.
    QtSettingsStore nested(dir_.path().toStdString() + "/a/b");
    nested.SaveSetting(kApp, "Config", "ComPort", "4");

    EXPECT_EQ(nested.GetSetting(kApp, "Config", "ComPort", "0"), "4");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(nested.filePath(kApp))));
}

TEST(QtSettingsStoreDefaultTest, DefaultDirectory_FollowsXdgConfigHome) {
    QTemporaryDir home;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());

    QtSettingsStore store;
    // This must not become an ASSERT: returning here would skip restoring the variable.
    EXPECT_EQ(store.filePath(kApp), home.path().toStdString() + "/qx71tool.ini");

    // A null array means the variable was unset, which differs from set but empty.
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}
