// The DNS-SD seam without its library: every call fails as with no discovery daemon running.

#include "platform/DnsServiceDiscovery.h"

#include <gtest/gtest.h>

using namespace BV::Platform;

TEST(DnsServiceDiscovery, MissingLibraryAnswersServiceNotRunning)
{
    DnsSdLibrary library("libbvcld-test-no-such-dns-sd.so.1");
    EXPECT_FALSE(library.isAvailable());
    DNSServiceRef ref = reinterpret_cast<DNSServiceRef>(quintptr(1));
    EXPECT_EQ(library.registerService(&ref, 0, 0, nullptr, "_bvcld._tcp", nullptr, nullptr, 0x2a4e, 0, nullptr,
                                      nullptr, nullptr),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(ref, nullptr);
    ref = reinterpret_cast<DNSServiceRef>(quintptr(1));
    EXPECT_EQ(library.resolve(&ref, 0, 0, "n", "_bvcld._tcp", "", nullptr, nullptr), kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(library.refSockFD(nullptr), -1);
    EXPECT_EQ(library.processResult(nullptr), kDNSServiceErr_ServiceNotRunning);
    library.refDeallocate(nullptr);
}
