#include "core/transport/BonjourServiceResolver.h"

#include <QSocketNotifier>
#include <QtEndian>

using namespace BV::Platform;

namespace {

// error(int) for a host name that cannot be looked up.
constexpr int kHostLookupFailed = 3;

} // namespace

BonjourServiceResolver::BonjourServiceResolver(QObject* parent)
    : QObject(parent)
{
    connect(this, &BonjourServiceResolver::error, this, &BonjourServiceResolver::cleanupResolve,
            Qt::QueuedConnection);
}

BonjourServiceResolver::~BonjourServiceResolver()
{
    cleanupResolve();
}

void BonjourServiceResolver::resolveBonjourRecord(const BonjourRecord& record)
{
    if (m_serviceRef) {
        qWarning("resolve in process, aborting");
        return;
    }
    const QByteArray name = record.instanceName.toLocal8Bit();
    const QByteArray regType = record.serviceType.toLocal8Bit();
    const QByteArray domain = record.domain.toLocal8Bit();
    const DNSServiceErrorType result = DNSServiceResolve(&m_serviceRef, 0, 0, name.constData(), regType.constData(),
                                                         domain.constData(), bonjourResolveReply, this);
    if (result != kDNSServiceErr_NoError) {
        m_serviceRef = nullptr;
        emit error(result);
        return;
    }
    const int socket = DNSServiceRefSockFD(m_serviceRef);
    if (socket == -1) {
        emit error(kDNSServiceErr_Invalid);
        return;
    }
    m_socketNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(m_socketNotifier, &QSocketNotifier::activated, this, &BonjourServiceResolver::bonjourSocketReadyRead);
}

void BonjourServiceResolver::bonjourSocketReadyRead()
{
    if (!m_serviceRef)
        return;
    const DNSServiceErrorType result = DNSServiceProcessResult(m_serviceRef);
    if (result != kDNSServiceErr_NoError)
        emit error(result);
}

void BonjourServiceResolver::cleanupResolve()
{
    if (m_serviceRef) {
        DNSServiceRefDeallocate(m_serviceRef);
        m_serviceRef = nullptr;
        m_port = -1;
    }
    delete m_socketNotifier;
    m_socketNotifier = nullptr;
    if (m_lookupId) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = 0;
    }
}

void BonjourServiceResolver::handleResolveReply(DNSServiceErrorType errorCode, const char* hostTarget, quint16 port,
                                                quint16 txtLen, const unsigned char* txtRecord)
{
    if (m_port != -1 || !m_serviceRef)
        return;
    if (errorCode != kDNSServiceErr_NoError) {
        emit error(errorCode);
        return;
    }
    emit bonjourTXTRecordResolved(txtLen, txtRecord);
    m_port = qFromBigEndian(port);
    m_lookupId = QHostInfo::lookupHost(QString::fromUtf8(hostTarget), this, &BonjourServiceResolver::slotFinishConnect);
}

void BonjourServiceResolver::slotFinishConnect(const QHostInfo& hostInfo)
{
    if (hostInfo.error() != QHostInfo::NoError)
        emit error(kHostLookupFailed);
    else
        emit bonjourRecordResolved(hostInfo, m_port);
    m_lookupId = 0;
    cleanupResolve();
    emit bonjourResolverReady();
}

void bonjourResolveReply(DNSServiceRef, DNSServiceFlags, quint32, DNSServiceErrorType errorCode, const char*,
                         const char* hostTarget, quint16 port, quint16 txtLen, const unsigned char* txtRecord,
                         void* context)
{
    static_cast<BonjourServiceResolver*>(context)->handleResolveReply(errorCode, hostTarget, port, txtLen, txtRecord);
}
