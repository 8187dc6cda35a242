#pragma once
// The language of the window's texts. The Chinese texts are the originals, written into the
// program; English comes from a translation built into the program. The desktop's language
// decides, as in any Qt application, unless the settings file or the command line says otherwise.
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

class QLocale;
class ISettingsStore;

enum class UiLanguage { Chinese, English };

namespace Language {

// "zh" or "en", in any case and with blanks around it; nothing for any other text.
std::optional<UiLanguage> Parse(const QString& text);

// Chinese for a Chinese locale and for the C or POSIX locale (which is also what no locale at all
// gives); English for any other.
UiLanguage OfLocale(const QLocale& locale);

// The value given with "--lang X" or "--lang=X" (the last one wins); empty when there is none.
// arguments[0] is the program.
QString CommandLineValue(const QStringList& arguments);

// --lang on the command line, else [Config] Language from the settings file, else the desktop's
// locale. A value that is neither "zh" nor "en" is ignored, as if it were not there.
UiLanguage Choose(const QStringList& arguments, const std::string& setting, const QLocale& desktop);

// Puts the texts of that language in place for every window built afterwards and for the entries
// and messages the core writes. False when the English translation could not be loaded; the
// Chinese texts are shown then.
bool Install(UiLanguage language);

// The language whose texts the last Install put in place; Chinese before any and after a failed
// one.
UiLanguage Installed();

// At start-up: chooses from the command line, the settings of appName and the desktop's locale,
// and installs that language.
UiLanguage SetUp(const QStringList& arguments, ISettingsStore& settings,
                 const std::string& appName);

}  // namespace Language
