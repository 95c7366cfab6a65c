#pragma once

// Turns an advertised DNS-SD service into host information and a port. One resolve at a
// time; every error is reported by error(int) and followed, in the next pass of the event loop,
// by a cleanup back to idle.

#include "core/transport/BonjourRecord.h"

#include "platform/DnsServiceDiscovery.h"

#include <QHostInfo>
#include <QObject>

class QSocketNotifier;

class BonjourServiceResolver : public QObject {
    Q_OBJECT

public:
    explicit BonjourServiceResolver(QObject* parent = nullptr);
    ~BonjourServiceResolver() override;

    // Refused with the warning "resolve in process, aborting" while a resolve is running.
    void resolveBonjourRecord(const BonjourRecord& record);

signals:
    void bonjourResolverReady();
    // The TXT bytes live only while the signal is delivered: receivers copy what they keep.
    void bonjourTXTRecordResolved(quint16 txtRecordLen, const unsigned char* pTxtRecord);
    void bonjourRecordResolved(const QHostInfo& hostInfo, int port);
    // A DNS-SD code, kDNSServiceErr_Invalid when the reference has no socket, 3 when the host
    // name cannot be looked up.
    void error(int code);

private slots:
    void bonjourSocketReadyRead();
    void cleanupResolve();
    void slotFinishConnect(const QHostInfo& hostInfo);

private:
    friend void bonjourResolveReply(BV::Platform::DNSServiceRef, BV::Platform::DNSServiceFlags, quint32,
                                    BV::Platform::DNSServiceErrorType, const char*, const char*, quint16, quint16,
                                    const unsigned char*, void*);

    void handleResolveReply(BV::Platform::DNSServiceErrorType errorCode, const char* hostTarget, quint16 port,
                            quint16 txtLen, const unsigned char* txtRecord);

    BV::Platform::DNSServiceRef m_serviceRef = nullptr;
    QSocketNotifier* m_socketNotifier = nullptr;
    int m_port = -1;
    int m_lookupId = 0;
};

// The DNS-SD resolve reply: forwards to the resolver passed as context.
void bonjourResolveReply(BV::Platform::DNSServiceRef ref, BV::Platform::DNSServiceFlags flags, quint32 interfaceIndex,
                         BV::Platform::DNSServiceErrorType errorCode, const char* fullName, const char* hostTarget,
                         quint16 port, quint16 txtLen, const unsigned char* txtRecord, void* context);
