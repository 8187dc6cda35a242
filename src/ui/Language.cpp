/*
 * Settles which of two languages the process speaks and switches its texts over. SetUp reads the
 * stored setting and hands it to Choose, which tries command line, setting and desktop locale in
 * turn; Install then applies the winner. The translator and the record of the installed language
 * are static objects shared through accessor functions, so each call of Install starts from what
 * the previous one left.
 */
#include "Language.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include "commands/UiText.h"
#include "platform/Settings.h"

namespace Language {

namespace {

constexpr const char* kTranslation = ":/i18n/qx71tool_en.qm";
constexpr const char* kOption = "--lang";

QTranslator& EnglishTranslator() {
    // Static because Qt keeps only a pointer to an installed translator, which must outlive its
    // use.
    static QTranslator translator;
    return translator;
}

UiLanguage& InstalledLanguage() {
    static UiLanguage installed = UiLanguage::Chinese;
    return installed;
}

}  // namespace

std::optional<UiLanguage> Parse(const QString& text) {
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("zh"))
        return UiLanguage::Chinese;
    if (value == QLatin1String("en"))
        return UiLanguage::English;
    return std::nullopt;
}

UiLanguage OfLocale(const QLocale& locale) {
    // The C locale first: under it the message languages (LANGUAGE) are not asked, as with
    // gettext.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return UiLanguage::Chinese;
    // The languages for messages come before the locale's own (LC_MESSAGES over LANG).
    const QString first = locale.uiLanguages().value(0);
    // Comparing the parsed language, not the text, makes "zh-CN" and "zh-TW" both Chinese.
    if (first.isEmpty() || first == QLatin1String("C") || first == QLatin1String("POSIX") ||
        QLocale(first).language() == QLocale::Chinese)
        return UiLanguage::Chinese;
    return UiLanguage::English;
}

QString CommandLineValue(const QStringList& arguments) {
    const QString option = QLatin1String(kOption);
    const QString withValue = option + QLatin1Char('=');
    QString value;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The value is skipped once taken, so it is not read as an option too. A final "--lang"
        // with nothing after it leaves any earlier value standing.
        if (argument == option && i + 1 < arguments.size())
            value = arguments[++i];
        else if (argument.startsWith(withValue))
            value = argument.mid(withValue.size());
    }
    return value;
}

UiLanguage Choose(const QStringList& arguments, const std::string& setting,
                  const QLocale& desktop) {
    // Only the last value is parsed: "--lang=en --lang=fr" yields "fr", which is rejected, and the
    // setting decides.
    if (const auto chosen = Parse(CommandLineValue(arguments)))
        return *chosen;
    if (const auto chosen = Parse(QString::fromStdString(setting)))
        return *chosen;
    return OfLocale(desktop);
}

bool Install(UiLanguage language) {
    QTranslator& translator = EnglishTranslator();
    // Back to Chinese before anything can fail, so a failed load leaves no half-switched state and
    // repeated English installs do not stack the translator.
    QCoreApplication::removeTranslator(&translator);
    UiText::SetTranslator({});
    InstalledLanguage() = UiLanguage::Chinese;
    if (language == UiLanguage::Chinese)
        return true;
    if (!translator.load(QString::fromLatin1(kTranslation)))
        return false;
    QCoreApplication::installTranslator(&translator);
    UiText::SetTranslator([](const char* context, const char* source) {
        return QCoreApplication::translate(context, source).toStdString();
    });
    InstalledLanguage() = UiLanguage::English;
    return true;
}

UiLanguage Installed() {
    return InstalledLanguage();
}

UiLanguage SetUp(const QStringList& arguments, ISettingsStore& settings,
                 const std::string& appName) {
    const std::string setting = settings.GetSetting(appName, "Config", "Language", "");
    const UiLanguage language = Choose(arguments, setting, QLocale::system());
    if (!Install(language))
        return UiLanguage::Chinese;
    return language;
}

}  // namespace Language
