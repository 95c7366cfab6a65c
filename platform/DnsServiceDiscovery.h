#pragma once

// The DNS Service Discovery client calls the system makes, behind one replaceable seam. The
// default seam loads the DNS-SD compatibility library (libdns_sd.so.1, as avahi provides it) at
// run time; where it is not installed every call fails with kDNSServiceErr_ServiceNotRunning,
// as on a machine whose discovery daemon is not running.
//
// The types and calls are those of the DNS-SD client interface, declared here for this seam:
// a reference is an opaque handle, ports travel in network byte order, and replies arrive
// only from inside DNSServiceProcessResult.

#include <QByteArray>
#include <QtGlobal>

#include <mutex>

namespace BV::Platform {

struct DNSServiceOpaque;
using DNSServiceRef = DNSServiceOpaque*;
using DNSServiceFlags = quint32;
using DNSServiceErrorType = qint32;

inline constexpr DNSServiceErrorType kDNSServiceErr_NoError = 0;
inline constexpr DNSServiceErrorType kDNSServiceErr_Unknown = -65537;
inline constexpr DNSServiceErrorType kDNSServiceErr_BadParam = -65540;
inline constexpr DNSServiceErrorType kDNSServiceErr_Invalid = -65549;
inline constexpr DNSServiceErrorType kDNSServiceErr_ServiceNotRunning = -65563;

using DNSServiceRegisterReply = void (*)(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType errorCode,
                                         const char* name, const char* regtype, const char* domain, void* context);
using DNSServiceResolveReply = void (*)(DNSServiceRef ref, DNSServiceFlags flags, quint32 interfaceIndex,
                                        DNSServiceErrorType errorCode, const char* fullname,
                                        const char* hosttarget, quint16 port, quint16 txtLen,
                                        const unsigned char* txtRecord, void* context);

class DnsServiceDiscovery {
public:
    virtual ~DnsServiceDiscovery();

    virtual DNSServiceErrorType registerService(DNSServiceRef* ref, DNSServiceFlags flags, quint32 interfaceIndex,
                                                const char* name, const char* regtype, const char* domain,
                                                const char* host, quint16 port, quint16 txtLen,
                                                const void* txtRecord, DNSServiceRegisterReply callBack,
                                                void* context) = 0;
    virtual DNSServiceErrorType resolve(DNSServiceRef* ref, DNSServiceFlags flags, quint32 interfaceIndex,
                                        const char* name, const char* regtype, const char* domain,
                                        DNSServiceResolveReply callBack, void* context) = 0;
    virtual int refSockFD(DNSServiceRef ref) = 0;
    virtual DNSServiceErrorType processResult(DNSServiceRef ref) = 0;
    virtual void refDeallocate(DNSServiceRef ref) = 0;

    // The seam in use: the system library unless a replacement is installed.
    static DnsServiceDiscovery& current();
    // Installs a replacement (not owned); nullptr restores the system library.
    static void setCurrent(DnsServiceDiscovery* replacement);
};

// The seam over a DNS-SD client library loaded by file name on first use.
class DnsSdLibrary : public DnsServiceDiscovery {
public:
    static constexpr char kDefaultFileName[] = "libdns_sd.so.1";

    explicit DnsSdLibrary(QByteArray fileName = kDefaultFileName);
    ~DnsSdLibrary() override;

    // True once the library is loaded with every call the seam needs.
    bool isAvailable();

    DNSServiceErrorType registerService(DNSServiceRef* ref, DNSServiceFlags flags, quint32 interfaceIndex,
                                        const char* name, const char* regtype, const char* domain, const char* host,
                                        quint16 port, quint16 txtLen, const void* txtRecord,
                                        DNSServiceRegisterReply callBack, void* context) override;
    DNSServiceErrorType resolve(DNSServiceRef* ref, DNSServiceFlags flags, quint32 interfaceIndex, const char* name,
                                const char* regtype, const char* domain, DNSServiceResolveReply callBack,
                                void* context) override;
    int refSockFD(DNSServiceRef ref) override;
    DNSServiceErrorType processResult(DNSServiceRef ref) override;
    void refDeallocate(DNSServiceRef ref) override;

private:
    struct Calls;
    const Calls* calls();

    QByteArray m_fileName;
    std::once_flag m_loaded;
    Calls* m_calls = nullptr;
    void* m_handle = nullptr;
};

// The calls under their interface names, through DnsServiceDiscovery::current().
DNSServiceErrorType DNSServiceRegister(DNSServiceRef* ref, DNSServiceFlags flags, quint32 interfaceIndex,
                                       const char* name, const char* regtype, const char* domain, const char* host,
                                       quint16 port, quint16 txtLen, const void* txtRecord,
                                       DNSServiceRegisterReply callBack, void* context);
DNSServiceErrorType DNSServiceResolve(DNSServiceRef* ref, DNSServiceFlags flags, quint32 interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context);
int DNSServiceRefSockFD(DNSServiceRef ref);
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef ref);
void DNSServiceRefDeallocate(DNSServiceRef ref);

} // namespace BV::Platform
