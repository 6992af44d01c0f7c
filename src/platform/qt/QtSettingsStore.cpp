/*
 * Keeps string values in one INI file per application name, each under "section/key". Each call
 * opens its own QSettings, so no handle is held between calls.
 */
#include "platform/qt/QtSettingsStore.h"

#include <QSettings>

namespace kelvarin {

namespace {

QString entryName(const std::string& section, const std::string& key) {
    return QString::fromStdString(section + "/" + key);
}

}  // namespace

std::string QtSettingsStore::read(const std::string& app, const std::string& section,
                                  const std::string& key) const {
    const QString name = QString::fromStdString(app);
    const QSettings store(QSettings::IniFormat, QSettings::UserScope, name, name);
    // An entry found nowhere reads as an empty string.
    return store.value(entryName(section, key)).toString().toStdString();
}

MaybeError QtSettingsStore::save(const std::string& app, const std::string& section,
                                 const std::string& key, const std::string& value) {
    // nullopt means no error, so the caller cannot tell a skipped save from a written one.
    if (access_ == Access::ReadOnly) {
        return std::nullopt;
    }
    const QString name = QString::fromStdString(app);
    QSettings store(QSettings::IniFormat, QSettings::UserScope, name, name);
    store.setValue(entryName(section, key), QString::fromStdString(value));
    // setValue() alone may leave the change in memory; sync() writes it now, so that status() can
    // report a failure.
    store.sync();
    if (store.status() == QSettings::NoError) {
        return std::nullopt;
    }
    return PlatformError{static_cast<int>(store.status()),
                         store.fileName().toStdString() + ": cannot be written"};
}

}  // namespace kelvarin
