#pragma once

// What the kiosk takes from the daemon's settings file: the kiosk server's port, the log
// threshold, the server and booster addresses and the check intervals. Immutable values,
// compared field by field; the defaults are those of an empty file.

#include "kiosk/async/Errors.h"

#include <QList>
#include <QString>

namespace kiosk {

struct BoosterConfig {
    static inline const QString kUnsetHost = QStringLiteral("no.booster.set");

    QString host = kUnsetHost;
    qint64 port = 0;

    bool isSet() const { return host != kUnsetHost; }
    bool operator==(const BoosterConfig&) const = default;
};

struct BvcldAppConfiguration {
    static constexpr int kBoosterCount = 5;

    QString server = QStringLiteral("no.server.set");
    qint64 kioskPort = 20020;
    qint64 monitorPort = 20010;
    qint64 primaryPort = 20015;
    qint64 debugLevel = 10;
    // Seconds.
    qint64 fileCheckInterval = 86400;
    // Seconds.
    qint64 tickleInterval = 120;
    // Boosters 1 to 5, in that order; always five.
    QList<BoosterConfig> boosters = QList<BoosterConfig>(kBoosterCount);

    // The text form of a log line: the type name.
    QString toString() const { return QStringLiteral("BvcldAppConfiguration"); }
    bool operator==(const BvcldAppConfiguration&) const = default;
};

// The settings file cannot be read as a configuration. Its text form is
// "ConfigReaderException: " and the message.
class ConfigReaderException : public KioskException {
public:
    explicit ConfigReaderException(QString message);
    void raise() const override { throw *this; }
    ConfigReaderException* clone() const override { return new ConfigReaderException(*this); }
};

} // namespace kiosk
