#pragma once

// The daemon's settings store: a QSettings that files each key under a group when the store
// is an INI file ("XServer/" for the booster keys, "XClient/" for the others).

#include <QSettings>
#include <QString>
#include <QVariant>

namespace BV {

class BvSettings : public QSettings {
public:
    using QSettings::QSettings;
    ~BvSettings() override;

    // "XServer/" or "XClient/" in an INI store, empty in any other.
    QString getQualifier(const QString& key) const;

    // The QSettings operations on the qualified key.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
};

} // namespace BV
