#include "QtSettingsStore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>
#include <map>
#include <mutex>

namespace {

QString settingKey(const std::string& section, const std::string& key) {
    return QString::fromStdString(section) + u'/' + QString::fromStdString(key);
}

// Qt parses a file once per process and reports a damaged one only to the first QSettings that
// reads it; later ones on the unchanged file see the cached part that parsed and no error. So the
// verdict is kept here for the file as it was (size and time stamp) until the file changes.
struct FileStamp {
    qint64 size;
    QDateTime modified;
    bool operator==(const FileStamp&) const = default;
};

bool unusable(const QSettings& settings) {
    static std::mutex mutex;
    static std::map<QString, FileStamp> damaged;

    // Qt reads the lines of a section only when the section is first used, and only then reports
    // a malformed one ("COM2 /dev/ttyUSB1", no '='): read every key before asking for the status.
    (void)settings.allKeys();
    const QFileInfo info(settings.fileName());
    const FileStamp stamp{info.size(), info.lastModified()};
    const std::lock_guard lock(mutex);
    if (settings.status() != QSettings::NoError) {
        damaged[info.absoluteFilePath()] = stamp;
        return true;
    }
    const auto known = damaged.find(info.absoluteFilePath());
    if (known == damaged.end())
        return false;
    if (known->second == stamp)
        return true;
    damaged.erase(known);
    return false;
}

}  // namespace

QtSettingsStore::QtSettingsStore() : QtSettingsStore(defaultDirectory()) {}

QtSettingsStore::QtSettingsStore(std::string directory) : directory_(std::move(directory)) {}

std::string QtSettingsStore::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
}

std::string QtSettingsStore::filePath(const std::string& app) const {
    return directory_ + "/" + app + ".ini";
}

std::string QtSettingsStore::GetSetting(const std::string& app, const std::string& section,
                                        const std::string& key, const std::string& defaultValue) {
    QSettings settings(QString::fromStdString(filePath(app)), QSettings::IniFormat);
    if (unusable(settings))
        return defaultValue;
    const QVariant value = settings.value(settingKey(section, key));
    if (!value.isValid())
        return defaultValue;
    // An unquoted value with commas, as typed by hand, is read back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", ")).toStdString();
    return value.toString().toStdString();
}

void QtSettingsStore::SaveSetting(const std::string& app, const std::string& section,
                                  const std::string& key, const std::string& value) {
    QSettings settings(QString::fromStdString(filePath(app)), QSettings::IniFormat);
    // Writing would rewrite the whole file from the part that parsed: keep a damaged file as it is.
    if (unusable(settings))
        return;
    settings.setValue(settingKey(section, key), QString::fromStdString(value));
    settings.sync();
}
