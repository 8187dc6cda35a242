// Which language the window speaks: --lang over [Config] Language over the desktop's locale, and
// bad values ignored as if they were not there.
#include <gtest/gtest.h>

#include <QLocale>
#include <QStringList>
#include <string>

#include "Language.h"

namespace {

// One row of the table below: the arguments, the stored setting and the desktop's locale go to
// Language::Choose together, and expected is the language it must return for them. The name
// appears only in the failure trace.
struct ChoiceCase {
    const char* name;
    QStringList arguments;
    std::string setting;
    QLocale desktop;
    UiLanguage expected;
};

// Locales built by hand, so the outcome does not depend on the locale of the machine running the
// test.
const QLocale kC = QLocale::c();
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kSimplified(QLocale::Chinese, QLocale::China);
// Differs from kSimplified in territory only; the language is Chinese in both, and both rows
// expect Chinese.
const QLocale kTraditional(QLocale::Chinese, QLocale::Taiwan);
constexpr UiLanguage zh = UiLanguage::Chinese;
constexpr UiLanguage en = UiLanguage::English;

TEST(LanguageChoice, CommandLineOverSettingOverDesktop) {
    // The first argument is the program's own name, as in argv. The table's last row puts
    // "--lang=en" in that place and still expects Chinese.
    const QStringList none = {"qx71tool"};
    // For the ignored values, the next source down decides. With "--lang de", setting "en" and the
    // C locale, the result is English: the C locale alone would have given Chinese, so the setting
    // must have been used.
    const ChoiceCase cases[] = {
        {"C locale (also what no locale gives)", none, "", kC, zh},
        {"POSIX locale", none, "", QLocale(QStringLiteral("POSIX")), zh},
        {"simplified Chinese desktop", none, "", kSimplified, zh},
        {"traditional Chinese desktop", none, "", kTraditional, zh},
        {"English desktop", none, "", kEnglish, en},
        {"any other language", none, "", kGerman, en},
        {"setting en on a C desktop", none, "en", kC, en},
        {"setting zh on an English desktop", none, "zh", kEnglish, zh},
        {"setting with blanks and capitals", none, " EN ", kC, en},
        {"unknown setting ignored", none, "fr", kEnglish, en},
        {"unknown setting ignored, C", none, "english", kC, zh},
        {"--lang zh over setting en", {"qx71tool", "--lang", "zh"}, "en", kEnglish, zh},
        {"--lang=en over setting zh", {"qx71tool", "--lang=en"}, "zh", kSimplified, en},
        {"the last --lang wins", {"qx71tool", "--lang", "en", "--lang=zh"}, "", kEnglish, zh},
        {"unknown --lang ignored", {"qx71tool", "--lang", "de"}, "en", kC, en},
        {"--lang without a value ignored", {"qx71tool", "--lang"}, "", kEnglish, en},
        {"--lang= empty ignored", {"qx71tool", "--lang="}, "zh", kEnglish, zh},
        {"other arguments untouched", {"qx71tool", "-style", "fusion", "en"}, "", kC, zh},
        {"the program's own name is no option", {"--lang=en"}, "", kC, zh},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Language::Choose(c.arguments, c.setting, c.desktop), c.expected);
    }
}

}  // namespace
