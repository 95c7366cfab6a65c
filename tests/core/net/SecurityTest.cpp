#include "core/net/Security.h"

#include "tests/core/crypto/CryptoTestSupport.h"

#include <gtest/gtest.h>

using namespace cryptotest;

namespace {

TEST(SecurityRevocationLists, LoadedListsComeBackToBackInListOrder)
{
    TestCertificates certificates(bvtest::testPath(QStringLiteral("certs")));
    const QByteArray clientCaList = bvtest::readFile(certificates.clientCaCrlPath());
    const QByteArray otherList = bvtest::readFile(certificates.writeCrl(certificates.untrustedCa()));
    ASSERT_FALSE(clientCaList.isEmpty());
    ASSERT_FALSE(otherList.isEmpty());

    EXPECT_EQ(Security::revocationListData(), QByteArray());
    std::vector<CertificateRevocationList> lists;
    lists.emplace_back(clientCaList);
    lists.emplace_back(otherList);
    EXPECT_TRUE(lists[0].isParsed());
    EXPECT_EQ(lists[0].revokedSerials()->count(certificates.revokedClient().serialHex.toLongLong(nullptr, 16)), 1u);
    EXPECT_TRUE(lists[1].revokedSerials()->empty());
    Security::replaceRevocationLists(std::move(lists));
    EXPECT_EQ(Security::revocationListData(), clientCaList + otherList);

    Security::replaceRevocationLists({});
    EXPECT_EQ(Security::revocationListData(), QByteArray());
}

TEST(SecurityRevocationLists, DataThatIsNoPemListIsKeptButNotParsed)
{
    const CertificateRevocationList list(QByteArray("not a list"));
    EXPECT_FALSE(list.isParsed());
    EXPECT_EQ(list.data(), QByteArray("not a list"));
}

} // namespace
