#include "platform/DnsServiceDiscovery.h"

#include <atomic>
#include <utility>

#include <dlfcn.h>

namespace BV::Platform {

struct DnsSdLibrary::Calls {
    using Register = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, quint32, const char*, const char*,
                                             const char*, const char*, quint16, quint16, const void*,
                                             DNSServiceRegisterReply, void*);
    using Resolve = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, quint32, const char*, const char*,
                                            const char*, DNSServiceResolveReply, void*);
    using SockFD = int (*)(DNSServiceRef);
    using ProcessResult = DNSServiceErrorType (*)(DNSServiceRef);
    using Deallocate = void (*)(DNSServiceRef);

    Register registerService = nullptr;
    Resolve resolve = nullptr;
    SockFD refSockFD = nullptr;
    ProcessResult processResult = nullptr;
    Deallocate refDeallocate = nullptr;
};

namespace {

std::atomic<DnsServiceDiscovery*> s_replacement { nullptr };

template <class Function>
bool lookUp(void* handle, const char* symbol, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(handle, symbol));
    return function != nullptr;
}

} // namespace

DnsServiceDiscovery::~DnsServiceDiscovery() = default;

DnsServiceDiscovery& DnsServiceDiscovery::current()
{
    static DnsSdLibrary system;
    DnsServiceDiscovery* replacement = s_replacement.load();
    return replacement ? *replacement : system;
}

void DnsServiceDiscovery::setCurrent(DnsServiceDiscovery* replacement)
{
    s_replacement.store(replacement);
}

DnsSdLibrary::DnsSdLibrary(QByteArray fileName)
    : m_fileName(std::move(fileName))
{
}

DnsSdLibrary::~DnsSdLibrary()
{
    delete m_calls;
    if (m_handle)
        dlclose(m_handle);
}

const DnsSdLibrary::Calls* DnsSdLibrary::calls()
{
    std::call_once(m_loaded, [this] {
        m_handle = dlopen(m_fileName.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            return;
        auto calls = new Calls;
        if (lookUp(m_handle, "DNSServiceRegister", calls->registerService)
            && lookUp(m_handle, "DNSServiceResolve", calls->resolve)
            && lookUp(m_handle, "DNSServiceRefSockFD", calls->refSockFD)
            && lookUp(m_handle, "DNSServiceProcessResult", calls->processResult)
            && lookUp(m_handle, "DNSServiceRefDeallocate", calls->refDeallocate)) {
            m_calls = calls;
            return;
        }
        delete calls;
        dlclose(m_handle);
        m_handle = nullptr;
    });
    return m_calls;
}

bool DnsSdLibrary::isAvailable()
{
    return calls() != nullptr;
}

DNSServiceErrorType DnsSdLibrary::registerService(DNSServiceRef* ref, DNSServiceFlags flags, quint32 interfaceIndex,
                                                  const char* name, const char* regtype, const char* domain,
                                                  const char* host, quint16 port, quint16 txtLen,
                                                  const void* txtRecord, DNSServiceRegisterReply callBack,
                                                  void* context)
{
    const Calls* library = calls();
    if (!library) {
        *ref = nullptr;
        return kDNSServiceErr_ServiceNotRunning;
    }
    return library->registerService(ref, flags, interfaceIndex, name, regtype, domain, host, port, txtLen, txtRecord,
                                    callBack, context);
}

DNSServiceErrorType DnsSdLibrary::resolve(DNSServiceRef* ref, DNSServiceFlags flags, quint32 interfaceIndex,
                                          const char* name, const char* regtype, const char* domain,
                                          DNSServiceResolveReply callBack, void* context)
{
    const Calls* library = calls();
    if (!library) {
        *ref = nullptr;
        return kDNSServiceErr_ServiceNotRunning;
    }
    return library->resolve(ref, flags, interfaceIndex, name, regtype, domain, callBack, context);
}

int DnsSdLibrary::refSockFD(DNSServiceRef ref)
{
    const Calls* library = calls();
    return library && ref ? library->refSockFD(ref) : -1;
}

DNSServiceErrorType DnsSdLibrary::processResult(DNSServiceRef ref)
{
    const Calls* library = calls();
    if (!library)
        return kDNSServiceErr_ServiceNotRunning;
    if (!ref)
        return kDNSServiceErr_BadParam;
    return library->processResult(ref);
}

void DnsSdLibrary::refDeallocate(DNSServiceRef ref)
{
    const Calls* library = calls();
    if (library && ref)
        library->refDeallocate(ref);
}

DNSServiceErrorType DNSServiceRegister(DNSServiceRef* ref, DNSServiceFlags flags, quint32 interfaceIndex,
                                       const char* name, const char* regtype, const char* domain, const char* host,
                                       quint16 port, quint16 txtLen, const void* txtRecord,
                                       DNSServiceRegisterReply callBack, void* context)
{
    return DnsServiceDiscovery::current().registerService(ref, flags, interfaceIndex, name, regtype, domain, host,
                                                          port, txtLen, txtRecord, callBack, context);
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* ref, DNSServiceFlags flags, quint32 interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context)
{
    return DnsServiceDiscovery::current().resolve(ref, flags, interfaceIndex, name, regtype, domain, callBack,
                                                  context);
}

int DNSServiceRefSockFD(DNSServiceRef ref)
{
    return DnsServiceDiscovery::current().refSockFD(ref);
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef ref)
{
    return DnsServiceDiscovery::current().processResult(ref);
}

void DNSServiceRefDeallocate(DNSServiceRef ref)
{
    DnsServiceDiscovery::current().refDeallocate(ref);
}

} // namespace BV::Platform
