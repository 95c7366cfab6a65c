#include "QtClient/settings/BvSettings.h"

#include "core/plist/PListDocument.h"
#include "core/plist/PListSettingsFormat.h"

#include <QFile>

namespace BV {

BvSettings::~BvSettings() = default;

QString BvSettings::getQualifier(const QString& key) const
{
    if (format() != QSettings::IniFormat)
        return QString();
    return key.contains(QLatin1String("booster")) ? QStringLiteral("XServer/") : QStringLiteral("XClient/");
}

QVariant BvSettings::value(const QString& key, const QVariant& defaultValue) const
{
    return QSettings::value(getQualifier(key) + key, defaultValue);
}

bool BvSettings::contains(const QString& key) const
{
    return QSettings::contains(getQualifier(key) + key);
}

void BvSettings::setValue(const QString& key, const QVariant& value)
{
    QSettings::setValue(getQualifier(key) + key, value);
}

void BvSettings::remove(const QString& key)
{
    QSettings::remove(getQualifier(key) + key);
}

bool BvSettings::readFailed() const
{
    if (status() == QSettings::FormatError)
        return true;
    if (format() != plistSettingsFormat())
        return false;
    QFile file(fileName());
    if (!file.exists())
        return false;
    PListDocument document;
    return !file.open(QIODevice::ReadOnly) || !PListDocument::read(&file, document);
}

} // namespace BV
