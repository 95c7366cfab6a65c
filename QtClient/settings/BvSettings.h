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

    // The store's file exists but does not read in its format (a syntax error, a file that is
    // no property list): such a store holds none of the file's keys and must not be written.
    // Qt reports the error only when it reads the file, not when it reuses what it cached
    // from the same unchanged file; a property list is therefore checked here itself.
    bool readFailed() const;
};

} // namespace BV
