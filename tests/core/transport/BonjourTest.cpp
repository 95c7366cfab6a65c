// DNS-SD registration and resolution against the fake seam: the arguments each call passes,
// replies delivered through the reference's socket, and the life cycle of both classes.

#include "core/transport/BonjourServiceRegister.h"
#include "core/transport/BonjourServiceResolver.h"

#include "tests/support/EventLoop.h"
#include "tests/support/FakeDnsServiceDiscovery.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

using bvtest::FakeDnsServiceDiscovery;
using namespace BV::Platform;

namespace {

QByteArray wireBytes(quint16 port)
{
    return QByteArray(reinterpret_cast<const char*>(&port), 2);
}

// Everything a resolver emitted, in order.
struct ResolverEvents {
    explicit ResolverEvents(BonjourServiceResolver& resolver)
    {
        QObject::connect(&resolver, &BonjourServiceResolver::bonjourResolverReady, [this] { events << "ready"; });
        QObject::connect(&resolver, &BonjourServiceResolver::bonjourTXTRecordResolved,
                         [this](quint16 length, const unsigned char* bytes) {
                             events << "txt";
                             txt = QByteArray(reinterpret_cast<const char*>(bytes), length);
                         });
        QObject::connect(&resolver, &BonjourServiceResolver::bonjourRecordResolved,
                         [this](const QHostInfo& info, int resolvedPort) {
                             events << "resolved";
                             host = info;
                             port = resolvedPort;
                         });
        QObject::connect(&resolver, &BonjourServiceResolver::error, [this](int code) {
            events << "error";
            errors << code;
        });
    }

    QStringList events;
    QList<int> errors;
    QByteArray txt;
    QHostInfo host;
    int port = 0;
};

QStringList s_warnings;

void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        s_warnings << message;
}

} // namespace

TEST(BonjourServiceRegister, ShortFormPassesNoNameAndNoDomain)
{
    FakeDnsServiceDiscovery dnssd;
    {
        BonjourServiceRegister registrar;
        registrar.registerService(QString::fromLatin1(BV::kStatusServiceType), 20010);
        ASSERT_EQ(dnssd.calls().size(), 1);
        const FakeDnsServiceDiscovery::Call call = dnssd.calls().first();
        EXPECT_EQ(call.kind, FakeDnsServiceDiscovery::Kind::Register);
        EXPECT_EQ(call.flags, 0u);
        EXPECT_EQ(call.interfaceIndex, 0u);
        EXPECT_FALSE(call.name.has_value());
        EXPECT_EQ(call.regType, "_bvcld._tcp");
        EXPECT_FALSE(call.domain.has_value());
        EXPECT_FALSE(call.host.has_value());
        EXPECT_EQ(wireBytes(call.port).toHex(), "4e2a");
        EXPECT_EQ(call.txtLen, 0);
        EXPECT_FALSE(call.txtRecordGiven);
        EXPECT_NE(call.context, nullptr);
    }
    EXPECT_EQ(dnssd.deallocated().size(), 1);
}

TEST(BonjourServiceRegister, DomainsAndNamesAsGiven)
{
    struct Case {
        const char* what;
        std::function<void(BonjourServiceRegister&)> call;
        std::optional<std::string> name;
        std::optional<std::string> domain;
    };
    const Case cases[] = {
        { "empty domain", [](BonjourServiceRegister& r) { r.registerService("mac-1", "_bvcld._tcp", "", 1); },
          "mac-1", std::nullopt },
        { "domain", [](BonjourServiceRegister& r) { r.registerService("mac-1", "_bvcld._tcp", "example.local.", 1); },
          "mac-1", "example.local." },
        { "name and type", [](BonjourServiceRegister& r) { r.registerService("Mäc", "_bvcld._tcp", 1); },
          "M\xc3\xa4" "c", std::nullopt },
        { "empty name is passed", [](BonjourServiceRegister& r) { r.registerService(BonjourRecord("", "_x._tcp", ""), 1); },
          "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDnsServiceDiscovery dnssd;
        BonjourServiceRegister registrar;
        c.call(registrar);
        ASSERT_EQ(dnssd.calls().size(), 1);
        EXPECT_EQ(dnssd.calls().first().name, c.name);
        EXPECT_EQ(dnssd.calls().first().domain, c.domain);
    }
}

TEST(BonjourServiceRegister, CallbackFillsTheRecordThroughTheSocket)
{
    FakeDnsServiceDiscovery dnssd;
    BonjourServiceRegister registrar;
    registrar.registerService(QStringLiteral("mac-1"), QStringLiteral("_bvcld._tcp"), 20010);
    const DNSServiceRef ref = dnssd.calls().first().ref;
    EXPECT_EQ(registrar.registeredRecord(), BonjourRecord());

    // An error reply changes nothing.
    dnssd.deliver(ref, { kDNSServiceErr_Unknown, "other", "_x._tcp", "local.", {}, 0, {} });
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return dnssd.callbackCount() == 1; }));
    EXPECT_EQ(registrar.registeredRecord(), BonjourRecord());

    dnssd.deliver(ref, { kDNSServiceErr_NoError, "mac-1 (2)", "_bvcld._tcp.", "local.", {}, 0, {} });
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return dnssd.callbackCount() == 2; }));
    EXPECT_EQ(registrar.registeredRecord(), BonjourRecord("mac-1 (2)", "_bvcld._tcp.", "local."));

    // One registration per object.
    registrar.registerService(QStringLiteral("_bvcld._tcp"), 20011);
    EXPECT_EQ(dnssd.calls().size(), 1);
}

TEST(BonjourServiceRegister, DestructionBeforeTheCallbackWithdrawsIt)
{
    FakeDnsServiceDiscovery dnssd;
    auto* registrar = new BonjourServiceRegister;
    registrar->registerService(QStringLiteral("_bvcld._tcp"), 20010);
    const DNSServiceRef ref = dnssd.calls().first().ref;
    dnssd.deliver(ref, { kDNSServiceErr_NoError, "late", "_bvcld._tcp.", "local.", {}, 0, {} });
    delete registrar;
    EXPECT_EQ(dnssd.deallocated(), QList<DNSServiceRef> { ref });
    bvtest::drainEvents();
    EXPECT_EQ(dnssd.callbackCount(), 0);
}

TEST(BonjourServiceRegister, FailuresAreSilent)
{
    FakeDnsServiceDiscovery dnssd;
    dnssd.setCallResult(kDNSServiceErr_ServiceNotRunning);
    {
        BonjourServiceRegister registrar;
        registrar.registerService(QStringLiteral("_bvcld._tcp"), 20010);
        EXPECT_TRUE(registrar.findChildren<QObject*>().isEmpty());
    }
    EXPECT_TRUE(dnssd.deallocated().isEmpty());

    dnssd.setCallResult(kDNSServiceErr_NoError);
    dnssd.setHandOutSockets(false);
    {
        BonjourServiceRegister registrar;
        registrar.registerService(QStringLiteral("_bvcld._tcp"), 20010);
        EXPECT_TRUE(registrar.findChildren<QObject*>().isEmpty());
    }
    EXPECT_EQ(dnssd.deallocated().size(), 1);
}

TEST(BonjourServiceResolver, ResolvesHostAndPortThenReturnsToIdle)
{
    FakeDnsServiceDiscovery dnssd;
    BonjourServiceResolver resolver;
    ResolverEvents seen(resolver);
    resolver.resolveBonjourRecord(BonjourRecord("mac-1", "_bvcld._tcp", ""));
    ASSERT_EQ(dnssd.calls().size(), 1);
    const FakeDnsServiceDiscovery::Call call = dnssd.calls().first();
    EXPECT_EQ(call.kind, FakeDnsServiceDiscovery::Kind::Resolve);
    EXPECT_EQ(call.name, "mac-1");
    EXPECT_EQ(call.regType, "_bvcld._tcp");
    EXPECT_EQ(call.domain, "");
    EXPECT_EQ(call.context, &resolver);

    dnssd.deliver(call.ref, { kDNSServiceErr_NoError, "mac-1._bvcld._tcp.local.", {}, {}, "127.0.0.1",
                              qToBigEndian(quint16(20010)), "\x05txt=1" });
    // A second reply, after the port was taken, is ignored.
    dnssd.deliver(call.ref, { kDNSServiceErr_NoError, "x", {}, {}, "127.0.0.2", qToBigEndian(quint16(1)), "y" });
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return seen.events.contains("ready"); }));
    EXPECT_EQ(seen.events, (QStringList { "txt", "resolved", "ready" }));
    EXPECT_EQ(seen.txt, "\x05txt=1");
    EXPECT_EQ(seen.port, 20010);
    ASSERT_FALSE(seen.host.addresses().isEmpty());
    EXPECT_EQ(seen.host.addresses().first(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(dnssd.deallocated(), QList<DNSServiceRef> { call.ref });

    // Idle again: a new resolve is accepted.
    resolver.resolveBonjourRecord(BonjourRecord("mac-2", "_bvcld._tcp", "local."));
    EXPECT_EQ(dnssd.calls().size(), 2);
}

TEST(BonjourServiceResolver, SecondResolveWhilePendingIsRefused)
{
    FakeDnsServiceDiscovery dnssd;
    BonjourServiceResolver resolver;
    s_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    resolver.resolveBonjourRecord(BonjourRecord("mac-1", "_bvcld._tcp", ""));
    resolver.resolveBonjourRecord(BonjourRecord("mac-2", "_bvcld._tcp", ""));
    qInstallMessageHandler(previous);
    EXPECT_EQ(s_warnings, QStringList { "resolve in process, aborting" });
    EXPECT_EQ(dnssd.calls().size(), 1);
    EXPECT_TRUE(dnssd.deallocated().isEmpty());
}

TEST(BonjourServiceResolver, FailuresAreSignalledAndCleanedUp)
{
    struct Case {
        const char* what;
        std::function<void(FakeDnsServiceDiscovery&, BonjourServiceResolver&)> act;
        QList<int> errors;
        QStringList events;
    };
    const Case cases[] = {
        { "resolve call fails",
          [](FakeDnsServiceDiscovery& d, BonjourServiceResolver& r) {
              d.setCallResult(kDNSServiceErr_ServiceNotRunning);
              r.resolveBonjourRecord(BonjourRecord("m", "_bvcld._tcp", ""));
          },
          { kDNSServiceErr_ServiceNotRunning }, { "error" } },
        { "no socket",
          [](FakeDnsServiceDiscovery& d, BonjourServiceResolver& r) {
              d.setHandOutSockets(false);
              r.resolveBonjourRecord(BonjourRecord("m", "_bvcld._tcp", ""));
          },
          { -65549 }, { "error" } },
        { "error reply",
          [](FakeDnsServiceDiscovery& d, BonjourServiceResolver& r) {
              r.resolveBonjourRecord(BonjourRecord("m", "_bvcld._tcp", ""));
              d.deliver(d.calls().first().ref, { -65538, {}, {}, {}, {}, 0, {} });
          },
          { -65538 }, { "error" } },
        { "processing fails",
          [](FakeDnsServiceDiscovery& d, BonjourServiceResolver& r) {
              d.setProcessResult(kDNSServiceErr_Unknown);
              r.resolveBonjourRecord(BonjourRecord("m", "_bvcld._tcp", ""));
              d.deliver(d.calls().first().ref, { -65538, {}, {}, {}, {}, 0, {} });
          },
          { -65538, kDNSServiceErr_Unknown }, { "error", "error" } },
        { "host lookup fails",
          [](FakeDnsServiceDiscovery& d, BonjourServiceResolver& r) {
              r.resolveBonjourRecord(BonjourRecord("m", "_bvcld._tcp", ""));
              d.deliver(d.calls().first().ref, { 0, {}, {}, {}, "", qToBigEndian(quint16(5)), {} });
          },
          { 3 }, { "txt", "error", "ready" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDnsServiceDiscovery dnssd;
        BonjourServiceResolver resolver;
        ResolverEvents seen(resolver);
        c.act(dnssd, resolver);
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return seen.events.size() >= c.events.size(); }));
        bvtest::drainEvents();
        EXPECT_EQ(seen.errors, c.errors);
        EXPECT_EQ(seen.events, c.events);
        // Back to idle: the next resolve goes to the platform.
        const qsizetype before = dnssd.calls().size();
        dnssd.setCallResult(kDNSServiceErr_NoError);
        resolver.resolveBonjourRecord(BonjourRecord("again", "_bvcld._tcp", ""));
        EXPECT_EQ(dnssd.calls().size(), before + 1);
    }
}

TEST(BonjourServiceResolver, DestructionDeallocatesThePendingResolve)
{
    FakeDnsServiceDiscovery dnssd;
    DNSServiceRef ref = nullptr;
    {
        BonjourServiceResolver resolver;
        resolver.resolveBonjourRecord(BonjourRecord("m", "_bvcld._tcp", ""));
        ref = dnssd.calls().first().ref;
    }
    EXPECT_EQ(dnssd.deallocated(), QList<DNSServiceRef> { ref });
}
