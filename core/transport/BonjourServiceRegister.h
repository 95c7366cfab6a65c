#pragma once

// Advertises one DNS-SD service for as long as the object lives. Failures are silent: the
// service is then simply not advertised.

#include "core/transport/BonjourRecord.h"

#include <QObject>

namespace BV {

// The DNS-SD type under which the status server advertises its port.
inline constexpr char kStatusServiceType[] = "_bvcld._tcp";

} // namespace BV

class BonjourServiceRegister : public QObject {
public:
    class Private;

    explicit BonjourServiceRegister(QObject* parent = nullptr);
    // Withdraws the advertisement.
    ~BonjourServiceRegister() override;

    // One registration per object: a call while one is held changes nothing.
    void registerService(const BonjourRecord& record, quint16 servicePort);
    void registerService(const QString& name, const QString& regType, const QString& domain, quint16 servicePort);
    // The default domain.
    void registerService(const QString& name, const QString& regType, quint16 servicePort);
    // No name (the computer's name), the default domain.
    void registerService(const QString& regType, quint16 servicePort);

    // The socket notifier's slot: lets the platform deliver its reply.
    void readyRead();

    // Name, type and domain as the platform confirmed them; empty until it did.
    BonjourRecord registeredRecord() const;

private:
    Private* d;
};
