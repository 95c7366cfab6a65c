#pragma once

// A DNS-SD seam that talks to no daemon: it records every call with its arguments, hands out
// one end of a socket pair as each reference's socket, and runs the stored callback inside
// DNSServiceProcessResult with the reply the test scripted. Installs itself for its lifetime.

#include "platform/DnsServiceDiscovery.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <string>

namespace bvtest {

class FakeDnsServiceDiscovery : public BV::Platform::DnsServiceDiscovery {
public:
    using DNSServiceRef = BV::Platform::DNSServiceRef;
    using DNSServiceErrorType = BV::Platform::DNSServiceErrorType;

    enum class Kind { Register, Resolve };

    // One DNSServiceRegister or DNSServiceResolve call. A name or domain passed as no string
    // is nullopt.
    struct Call {
        Kind kind = Kind::Register;
        DNSServiceRef ref = nullptr;
        quint32 flags = 0;
        quint32 interfaceIndex = 0;
        std::optional<std::string> name;
        std::optional<std::string> regType;
        std::optional<std::string> domain;
        std::optional<std::string> host;
        quint16 port = 0;          // as passed: network byte order
        quint16 txtLen = 0;
        bool txtRecordGiven = false;
        void* context = nullptr;
    };

    // What the next reply of a reference says.
    struct Reply {
        DNSServiceErrorType errorCode = 0;
        QByteArray name;           // register: the confirmed name; resolve: the full name
        QByteArray regType;
        QByteArray domain;
        QByteArray hostTarget;     // resolve
        quint16 port = 0;          // resolve, network byte order
        QByteArray txt;            // resolve
    };

    FakeDnsServiceDiscovery();
    ~FakeDnsServiceDiscovery() override;

    // Results of the next register or resolve calls, and whether references get a socket.
    void setCallResult(DNSServiceErrorType result) { m_callResult = result; }
    void setHandOutSockets(bool handOut) { m_handOutSockets = handOut; }
    // The result DNSServiceProcessResult reports (after running the callback).
    void setProcessResult(DNSServiceErrorType result) { m_processResult = result; }

    // Makes the reference's socket readable; its DNSServiceProcessResult then delivers the reply.
    void deliver(DNSServiceRef ref, const Reply& reply);

    QList<Call> calls() const { return m_calls; }
    QList<DNSServiceRef> deallocated() const { return m_deallocated; }
    int processCount() const { return m_processCount; }
    // Callbacks that ran.
    int callbackCount() const { return m_callbackCount; }

    DNSServiceErrorType registerService(DNSServiceRef* ref, quint32 flags, quint32 interfaceIndex, const char* name,
                                        const char* regtype, const char* domain, const char* host, quint16 port,
                                        quint16 txtLen, const void* txtRecord,
                                        BV::Platform::DNSServiceRegisterReply callBack, void* context) override;
    DNSServiceErrorType resolve(DNSServiceRef* ref, quint32 flags, quint32 interfaceIndex, const char* name,
                                const char* regtype, const char* domain, BV::Platform::DNSServiceResolveReply callBack,
                                void* context) override;
    int refSockFD(DNSServiceRef ref) override;
    DNSServiceErrorType processResult(DNSServiceRef ref) override;
    void refDeallocate(DNSServiceRef ref) override;

private:
    struct Reference;
    Reference* find(DNSServiceRef ref) const;
    DNSServiceRef open(Call call, BV::Platform::DNSServiceRegisterReply registerReply,
                       BV::Platform::DNSServiceResolveReply resolveReply);

    QList<Call> m_calls;
    QList<Reference*> m_references;
    QList<DNSServiceRef> m_deallocated;
    DNSServiceErrorType m_callResult = 0;
    DNSServiceErrorType m_processResult = 0;
    bool m_handOutSockets = true;
    int m_processCount = 0;
    int m_callbackCount = 0;
    int m_nextRef = 1;
};

} // namespace bvtest
