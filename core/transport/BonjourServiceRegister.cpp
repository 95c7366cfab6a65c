#include "core/transport/BonjourServiceRegister.h"

#include "platform/DnsServiceDiscovery.h"

#include <QSocketNotifier>
#include <QtEndian>

using namespace BV::Platform;

class BonjourServiceRegister::Private {
public:
    static void bonjourRegisterService(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType errorCode,
                                       const char* name, const char* regType, const char* domain, void* context);

    DNSServiceRef serviceRef = nullptr;
    BonjourRecord finalRecord;
};

void BonjourServiceRegister::Private::bonjourRegisterService(DNSServiceRef, DNSServiceFlags,
                                                             DNSServiceErrorType errorCode, const char* name,
                                                             const char* regType, const char* domain, void* context)
{
    if (errorCode != kDNSServiceErr_NoError)
        return;
    auto* d = static_cast<Private*>(context);
    d->finalRecord = BonjourRecord(QString::fromUtf8(name), QString::fromUtf8(regType), QString::fromUtf8(domain));
}

BonjourServiceRegister::BonjourServiceRegister(QObject* parent)
    : QObject(parent)
    , d(new Private)
{
}

BonjourServiceRegister::~BonjourServiceRegister()
{
    if (d->serviceRef) {
        DNSServiceRefDeallocate(d->serviceRef);
        d->serviceRef = nullptr;
    }
    delete d;
}

void BonjourServiceRegister::registerService(const BonjourRecord& record, quint16 servicePort)
{
    if (d->serviceRef)
        return;
    const QByteArray name = record.instanceName.toUtf8();
    const QByteArray regType = record.serviceType.toUtf8();
    const QByteArray domain = record.domain.toUtf8();
    const DNSServiceErrorType result
        = DNSServiceRegister(&d->serviceRef, 0, 0, record.instanceName.isNull() ? nullptr : name.constData(),
                             regType.constData(), record.domain.isEmpty() ? nullptr : domain.constData(), nullptr,
                             qToBigEndian(servicePort), 0, nullptr, &Private::bonjourRegisterService, d);
    if (result != kDNSServiceErr_NoError) {
        d->serviceRef = nullptr;
        return;
    }
    const int socket = DNSServiceRefSockFD(d->serviceRef);
    if (socket == -1)
        return;
    auto* notifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &BonjourServiceRegister::readyRead);
}

void BonjourServiceRegister::registerService(const QString& name, const QString& regType, const QString& domain,
                                             quint16 servicePort)
{
    registerService(BonjourRecord(name, regType, domain), servicePort);
}

void BonjourServiceRegister::registerService(const QString& name, const QString& regType, quint16 servicePort)
{
    registerService(BonjourRecord(name, regType, QString()), servicePort);
}

void BonjourServiceRegister::registerService(const QString& regType, quint16 servicePort)
{
    registerService(BonjourRecord(QString(), regType, QString()), servicePort);
}

void BonjourServiceRegister::readyRead()
{
    if (d->serviceRef)
        DNSServiceProcessResult(d->serviceRef);
}

BonjourRecord BonjourServiceRegister::registeredRecord() const
{
    return d->finalRecord;
}
