#include "tests/support/FakeDnsServiceDiscovery.h"

#include <QQueue>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bvtest {

using namespace BV::Platform;

struct FakeDnsServiceDiscovery::Reference {
    DNSServiceRef ref = nullptr;
    int ours = -1;     // handed out as the reference's socket
    int theirs = -1;   // written to make it readable
    DNSServiceRegisterReply registerReply = nullptr;
    DNSServiceResolveReply resolveReply = nullptr;
    void* context = nullptr;
    QQueue<Reply> replies;
};

namespace {

std::optional<std::string> text(const char* value)
{
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

FakeDnsServiceDiscovery::FakeDnsServiceDiscovery()
{
    DnsServiceDiscovery::setCurrent(this);
}

FakeDnsServiceDiscovery::~FakeDnsServiceDiscovery()
{
    DnsServiceDiscovery::setCurrent(nullptr);
    for (Reference* reference : m_references) {
        if (reference->ours >= 0)
            ::close(reference->ours);
        if (reference->theirs >= 0)
            ::close(reference->theirs);
        delete reference;
    }
}

FakeDnsServiceDiscovery::Reference* FakeDnsServiceDiscovery::find(DNSServiceRef ref) const
{
    for (Reference* reference : m_references) {
        if (reference->ref == ref)
            return reference;
    }
    return nullptr;
}

DNSServiceRef FakeDnsServiceDiscovery::open(Call call, DNSServiceRegisterReply registerReply,
                                            DNSServiceResolveReply resolveReply)
{
    auto* reference = new Reference;
    reference->ref = reinterpret_cast<DNSServiceRef>(static_cast<quintptr>(0x1000 + m_nextRef++));
    reference->registerReply = registerReply;
    reference->resolveReply = resolveReply;
    reference->context = call.context;
    if (m_handOutSockets) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
            ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
            reference->ours = pair[0];
            reference->theirs = pair[1];
        }
    }
    m_references.append(reference);
    call.ref = reference->ref;
    m_calls.append(call);
    return reference->ref;
}

DNSServiceErrorType FakeDnsServiceDiscovery::registerService(DNSServiceRef* ref, quint32 flags, quint32 interfaceIndex,
                                                             const char* name, const char* regtype,
                                                             const char* domain, const char* host, quint16 port,
                                                             quint16 txtLen, const void* txtRecord,
                                                             DNSServiceRegisterReply callBack, void* context)
{
    Call call { Kind::Register, nullptr, flags, interfaceIndex, text(name), text(regtype), text(domain), text(host),
                port, txtLen, txtRecord != nullptr, context };
    if (m_callResult != kDNSServiceErr_NoError) {
        m_calls.append(call);
        return m_callResult;
    }
    *ref = open(call, callBack, nullptr);
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType FakeDnsServiceDiscovery::resolve(DNSServiceRef* ref, quint32 flags, quint32 interfaceIndex,
                                                     const char* name, const char* regtype, const char* domain,
                                                     DNSServiceResolveReply callBack, void* context)
{
    Call call { Kind::Resolve, nullptr, flags, interfaceIndex, text(name), text(regtype), text(domain), std::nullopt,
                0, 0, false, context };
    if (m_callResult != kDNSServiceErr_NoError) {
        m_calls.append(call);
        return m_callResult;
    }
    *ref = open(call, nullptr, callBack);
    return kDNSServiceErr_NoError;
}

int FakeDnsServiceDiscovery::refSockFD(DNSServiceRef ref)
{
    Reference* reference = find(ref);
    return reference ? reference->ours : -1;
}

void FakeDnsServiceDiscovery::deliver(DNSServiceRef ref, const Reply& reply)
{
    Reference* reference = find(ref);
    if (!reference)
        return;
    reference->replies.enqueue(reply);
    if (reference->theirs >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(reference->theirs, &byte, 1);
    }
}

DNSServiceErrorType FakeDnsServiceDiscovery::processResult(DNSServiceRef ref)
{
    ++m_processCount;
    Reference* reference = find(ref);
    if (!reference)
        return kDNSServiceErr_BadParam;
    if (reference->ours >= 0) {
        char byte = 0;
        [[maybe_unused]] const ssize_t count = ::read(reference->ours, &byte, 1);
    }
    if (reference->replies.isEmpty())
        return m_processResult;
    const Reply reply = reference->replies.dequeue();
    ++m_callbackCount;
    if (reference->registerReply) {
        reference->registerReply(ref, 0, reply.errorCode, reply.name.constData(), reply.regType.constData(),
                                 reply.domain.constData(), reference->context);
    } else if (reference->resolveReply) {
        reference->resolveReply(ref, 0, 0, reply.errorCode, reply.name.constData(), reply.hostTarget.constData(),
                                reply.port, quint16(reply.txt.size()),
                                reinterpret_cast<const unsigned char*>(reply.txt.constData()), reference->context);
    }
    return m_processResult;
}

void FakeDnsServiceDiscovery::refDeallocate(DNSServiceRef ref)
{
    m_deallocated.append(ref);
    Reference* reference = find(ref);
    if (!reference)
        return;
    m_references.removeOne(reference);
    if (reference->ours >= 0)
        ::close(reference->ours);
    if (reference->theirs >= 0)
        ::close(reference->theirs);
    delete reference;
}

} // namespace bvtest
