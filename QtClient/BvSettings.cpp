#include "QtClient/BvSettings.h"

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

} // namespace BV
