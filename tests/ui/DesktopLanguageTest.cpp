// The window as the desktop's locale leaves it: the same program runs under an English, a C and a
// Chinese locale (see CMakeLists.txt), each run picking the tests for its locale. Each checks a
// few texts from every source: the layout, the monitor's notices, the core's messages and
// entries, and the line failure entries.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLocale>
#include <QPushButton>

#include "Language.h"
#include "WindowFixture.h"
#include "platform/qt/QtSerialLib.h"

namespace {

struct Texts {
    UiLanguage language;
    const char* titleStart;
    const char* read;
    const char* liveGroup;
    const char* firstNotice;
    const char* notOpen;
    const char* openFailed;
    const char* scanStart;
};

const Texts kEnglish = {UiLanguage::English,
                        "QX71 Setup Tool ",
                        "Get",
                        "Live temperature (℃)",
                        "This software does not support 43000 baud\r\n",
                        "Port not open!",
                        "Open failed: COM1, in use by another program\r\n",
                        "Start check: COM-1, baud rate = 300\r\n"};
const Texts kChinese = {UiLanguage::Chinese,
                        "QX71 调试软件 ",
                        "读取",
                        "实时温度(℃)",
                        "本软件不支持43000波特率\r\n",
                        "串口未打开!",
                        "打开失败: COM1, 被其他程序占用\r\n",
                        "开始检测: COM-1, 波特率 = 300\r\n"};

class DesktopLanguageTest : public WindowFixture {
  protected:
    void TearDown() override { Language::Install(UiLanguage::Chinese); }

    UiLanguage SetUpLanguage(const QStringList& arguments) {
        return Language::SetUp(arguments, settings, kAppName);
    }

    // Under the locale the suite runs in (LC_ALL=lcAll), with the stored language setting (none
    // when null) and these arguments, t's language is chosen and the window speaks it.
    void Run(QLocale::Language locale, const char* lcAll, const char* setting,
             const QStringList& arguments, const Texts& t) {
        ASSERT_EQ(QLocale::system().language(), locale) << "run under LC_ALL=" << lcAll;
        if (setting)
            settings.SaveSetting(kAppName, "Config", "Language", setting);
        EXPECT_EQ(SetUpLanguage(arguments), t.language);
        ExpectWindowIn(t);
    }

    void ExpectWindowIn(const Texts& t) {
        LoadWindow({1});
        EXPECT_TRUE(window->windowTitle().startsWith(QString::fromUtf8(t.titleStart)))
            << window->windowTitle().toStdString();
        EXPECT_EQ(control<QPushButton>("Command8")->text(), QString::fromUtf8(t.read));
        EXPECT_EQ(control<QGroupBox>("Frame3")->title(), QString::fromUtf8(t.liveGroup));
        EXPECT_TRUE(window->monitorText().startsWith(QString::fromUtf8(t.firstNotice)));

        control<QPushButton>("Command8")->click();  // the port is closed
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, t.notOpen);

        control<QPushButton>("Command23")->click();  // CLR: " "
        lib.setOpenResult(1, QtSerialLib::kInUse);
        control<QComboBox>("ComboPort")->setCurrentIndex(0);
        control<QPushButton>("cmdOpenPort")->click();
        EXPECT_EQ(window->monitorText(), QStringLiteral(" ") + QString::fromUtf8(t.openFailed));

        control<QPushButton>("Command23")->click();
        control<QPushButton>("Command1")->click();  // reached from the keyboard only
        clock.advance(400);                         // COM1 at 300 bit/s under test
        EXPECT_TRUE(
            window->monitorText().startsWith(QStringLiteral(" ") + QString::fromUtf8(t.scanStart)))
            << window->monitorText().toStdString();
    }
};

const QStringList kNoArguments = {QStringLiteral("qx71tool")};

TEST_F(DesktopLanguageTest, EnglishLocale_WindowInEnglish) {
    Run(QLocale::English, "en_US.UTF-8", nullptr, kNoArguments, kEnglish);
}

TEST_F(DesktopLanguageTest, EnglishLocale_SettingZh_WindowInChinese) {
    Run(QLocale::English, "en_US.UTF-8", "zh", kNoArguments, kChinese);
}

TEST_F(DesktopLanguageTest, CLocale_WindowInChinese) {
    Run(QLocale::C, "C", nullptr, kNoArguments, kChinese);
}

TEST_F(DesktopLanguageTest, CLocale_LangEnOnTheCommandLine_WindowInEnglish) {
    Run(QLocale::C, "C", "zh",
        {QStringLiteral("qx71tool"), QStringLiteral("--lang"), QStringLiteral("en")}, kEnglish);
}

TEST_F(DesktopLanguageTest, ChineseLocale_WindowInChinese) {
    Run(QLocale::Chinese, "zh_CN.UTF-8", nullptr, kNoArguments, kChinese);
}

}  // namespace
