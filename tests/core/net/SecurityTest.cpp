#include "core/net/Security.h"

#include "tests/core/crypto/CryptoTestSupport.h"
#include "tests/support/FakeTime.h"

#include <QLocale>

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
    EXPECT_FALSE(list.revokedSerials().has_value());
    EXPECT_FALSE(list.revokedSerialTexts().has_value());
    EXPECT_FALSE(list.nextUpdate().isValid());
    EXPECT_TRUE(list.isExpired());
}

TEST(SecurityRevocationLists, SignatureVerifiesOnlyWithTheIssuingCa)
{
    TestCertificates certificates(bvtest::testPath(QStringLiteral("certs")));
    const QString pemPath = certificates.clientCaCrlPath();
    const CertificateRevocationList pem(bvtest::readFile(pemPath));
    const CertificateRevocationList der(bvtest::readFile(pemPath + QStringLiteral(".der")));

    EXPECT_TRUE(pem.checkSignature(certOf(certificates.clientCa())));
    EXPECT_FALSE(pem.checkSignature(certOf(certificates.untrustedCa())));
    EXPECT_FALSE(pem.checkSignature(QSslCertificate()));
    EXPECT_FALSE(der.isParsed());
    EXPECT_FALSE(der.checkSignature(certOf(certificates.clientCa())));
}

TEST(SecurityRevocationLists, NextUpdateIsTheListsOwnAndExpiryReadsTheClock)
{
    TestCertificates certificates(bvtest::testPath(QStringLiteral("certs")));
    const QString path = certificates.clientCaCrlPath();
    const CertificateRevocationList list(bvtest::readFile(path));

    // "nextUpdate=Jan 31 12:00:00 2027 GMT"
    const QByteArray printed = opensslOutput({ QStringLiteral("crl"), QStringLiteral("-in"), path,
                                               QStringLiteral("-noout"), QStringLiteral("-nextupdate") })
                                   .trimmed();
    QString text = QString::fromLatin1(printed.mid(printed.indexOf('=') + 1)).simplified();
    text.remove(QStringLiteral(" GMT"));
    QDateTime expected = QLocale::c().toDateTime(text, QStringLiteral("MMM d HH:mm:ss yyyy"));
    expected.setTimeSpec(Qt::UTC);
    ASSERT_TRUE(expected.isValid()) << printed.toStdString();

    const QDateTime next = list.nextUpdate();
    EXPECT_EQ(next, expected);
    EXPECT_EQ(next.timeSpec(), Qt::LocalTime);

    bvtest::FakeClock clock(next.addSecs(-1));
    EXPECT_FALSE(list.isExpired());
    clock.setNow(next.addSecs(1));
    EXPECT_TRUE(list.isExpired());
}

TEST(SecurityRevocationLists, NormalisedSerialIsHexWithoutLeadingZeros)
{
    TestCertificates certificates(bvtest::testPath(QStringLiteral("certs")));
    const struct {
        const char* serial;
        const char* normalised;
    } cases[] = {
        { "0A", "A" },
        { "0100", "100" },
        { "7FFFFFFFFFFFFFFF", "7FFFFFFFFFFFFFFF" },
        { "00C3A1B2C3D4E5F60718293A4B5C6D7E8F", "C3A1B2C3D4E5F60718293A4B5C6D7E8F" },
    };
    for (const auto& entry : cases) {
        IssueOptions options;
        options.commonName = QStringLiteral("serial %1").arg(QLatin1String(entry.serial));
        options.serialHex = QLatin1String(entry.serial);
        const CertFiles issued = certificates.issue(certificates.clientCa(), options);
        ASSERT_FALSE(issued.isNull()) << entry.serial;
        EXPECT_EQ(CertificateRevocationList::normalisedSerial(certOf(issued)), QByteArray(entry.normalised))
            << entry.serial;
    }
    EXPECT_EQ(CertificateRevocationList::normalisedSerial(QSslCertificate()), QByteArray());
}

} // namespace
