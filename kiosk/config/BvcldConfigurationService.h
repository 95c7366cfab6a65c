#pragma once

// The reader of the daemon's settings file "/usr/local/etc/bvcld.plist" (under the platform
// root), a binary or XML property list read through the property-list settings format, and the
// watch that turns every change of the file into a fresh configuration. Reading never fails
// towards the caller: an unreadable or malformed file gives the defaults and one error line.

#include "kiosk/config/AppConfigurationService.h"
#include "kiosk/log/KioskLog.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace kiosk {

// Reads a configuration from the key-value map that open() fills.
class BvcldConfigurationService : public AppConfigurationService<BvcldAppConfiguration> {
public:
    BvcldConfigurationService();

    // The configuration read at once: "loading configuration", open(), every key with its
    // default, "configuration loaded". A ConfigReaderException gives the defaults and the
    // error line; any other failure is passed on. The map is empty afterwards, in every case.
    QFuture<BvcldAppConfiguration> getConfiguration() override;
    BvcldAppConfiguration readConfiguration();

protected:
    // Reads the file into values(); throws ConfigReaderException.
    virtual void open() = 0;
    QVariantMap& values() { return m_values; }
    PrefixLogger& log() { return m_logger; }

    // Booster n, 1 to 5: "boosterN" and "boosterNPort".
    BoosterConfig _loadBooster(int n);

private:
    // The value of a key when it has the expected type; a wrong type is logged and counts as
    // absent.
    QString text(const QString& key, const QString& defaultValue);
    qint64 integer(const QString& key, qint64 defaultValue);

    QVariantMap m_values;
    PrefixLogger m_logger;
};

class BvcldConfigurationServiceMac : public QObject, public BvcldConfigurationService {
public:
    // The settings file is read only if it is a regular file of at most this size.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    explicit BvcldConfigurationServiceMac(QObject* parent = nullptr);

    // "/usr/local/etc/bvcld.plist" under the platform root.
    static QString settingsPath();

    // Watches the settings file's folder and the file. A folder event names no file, so the
    // file's status is compared before it is read again: a changed file gives one
    // configuration, a change beside it none. A missing folder ends the stream (one verbose
    // line); cancelling stops the watch.
    Stream<BvcldAppConfiguration> onUpdate() override;

    // At least six bytes, the first six "bplist".
    static bool _isBinaryPlist(const QByteArray& bytes);

protected:
    void open() override;

private:
    // The keys of the file's bytes; throws ConfigReaderException.
    QVariantMap _readPlistAsMap(const QByteArray& bytes) const;
};

} // namespace kiosk
