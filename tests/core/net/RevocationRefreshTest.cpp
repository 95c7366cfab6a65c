#include "core/net/Security.h"

#include "core/crypto/KeysAndRequests.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/http/AuthRestClient.h"

#include "tests/core/crypto/CryptoTestSupport.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QSslConfiguration>

#include <gtest/gtest.h>

using namespace cryptotest;

namespace {

const QString kNoCa = QStringLiteral("[updateRevokedSerialNumbersAndCheckCA]: No CA for clients has been set.");
const QString kBadSignature = QStringLiteral("[updateRevokedSerialNumbersAndCheckCA]: the signature of the CRL could not be checked.");

// Two CAs for clients whose lists the HTTPS test server publishes at their distribution points.
class RevocationRefresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // The lists are fetched with the process default configuration.
        QSslConfiguration::setDefaultConfiguration(server.clientConfiguration());
        firstCa = makeCa(QStringLiteral("first"), server.url(QStringLiteral("/first.crl")).toString());
        secondCa = makeCa(QStringLiteral("second"), server.url(QStringLiteral("/second.crl")).toString());
        ASSERT_TRUE(firstCa && secondCa);
    }

    AuthorityPtr makeCa(const QString& name, const QString& distributionPoint)
    {
        IssueOptions options;
        options.crlDistributionPoint = distributionPoint;
        return certificates.makeAuthority(name, nullptr, KeyType::P256, options);
    }

    CertFiles issueClient(const AuthorityPtr& ca, const QString& serialHex = {})
    {
        IssueOptions options;
        options.commonName = QStringLiteral("client %1").arg(++issued);
        options.serialHex = serialHex;
        return certificates.issue(ca, options);
    }

    // Writes the CA's list anew and publishes it at the path.
    QByteArray publish(const AuthorityPtr& ca, const QByteArray& path)
    {
        const QByteArray pem = bvtest::readFile(certificates.writeCrl(ca));
        server.route("GET", path, bvtest::ScriptedReply::text(200, pem, "application/pkix-crl"));
        return pem;
    }

    bvtest::LogCapture log;
    TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    bvtest::HttpsTestServer server { certificates };
    AuthorityPtr firstCa;
    AuthorityPtr secondCa;
    int issued = 0;
};

TEST_F(RevocationRefresh, WithoutCaNothingIsLoaded)
{
    bool outOfDate = true;
    Security::updateRevokedSerialNumbersAndCheckCA(&outOfDate);
    EXPECT_FALSE(outOfDate);
    EXPECT_TRUE(log.has("FATAL", kNoCa));
    EXPECT_EQ(Security::revocationCount(), 0);
    EXPECT_FALSE(Security::isRevoked(1));
    EXPECT_EQ(Security::revocationListData(), QByteArray());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RevocationRefresh, ListsOfEveryCaAreLoadedInCaOrder)
{
    const CertFiles revoked = issueClient(firstCa);
    const CertFiles kept = issueClient(firstCa);
    ASSERT_TRUE(certificates.revoke(firstCa, revoked));
    const QByteArray first = publish(firstCa, "/first.crl");
    const QByteArray second = publish(secondCa, "/second.crl");
    QCoreApplication::setApplicationName(QStringLiteral("bvcld"));

    bool outOfDate = true;
    Security::setCAForClientsCerts({ certOf(firstCa), certOf(secondCa) }, &outOfDate);
    EXPECT_FALSE(outOfDate);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("CRL(s) updated")));
    EXPECT_EQ(Security::revocationListData(), first + second);
    EXPECT_EQ(Security::revocationCount(), 1);
    EXPECT_TRUE(Security::isCertificateInCrl(certOf(revoked)));
    EXPECT_TRUE(Security::isRevoked(revoked.serialHex.toLongLong(nullptr, 16)));
    EXPECT_FALSE(Security::isCertificateInCrl(certOf(kept)));

    const QList<bvtest::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "/first.crl");
    EXPECT_EQ(requests[1].path, "/second.crl");
    EXPECT_EQ(requests[0].header("User-Agent"), "bvcld/" + BrevaneVersion().toString(3).toUtf8());
    EXPECT_TRUE(requests[0].clientCertificate.isNull());
}

TEST_F(RevocationRefresh, AnEqualCaListDownloadsNothing)
{
    publish(firstCa, "/first.crl");
    Security::setCAForClientsCerts({ certOf(firstCa) }, nullptr);
    ASSERT_EQ(server.requestCount(), 1);

    bool outOfDate = true;
    Security::setCAForClientsCerts({ certOf(firstCa) }, &outOfDate);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(outOfDate);
}

TEST_F(RevocationRefresh, AFailedFirstDownloadIsTriedAgainWithAnEqualCaList)
{
    server.route("GET", "/first.crl", bvtest::ScriptedReply::text(503, "later"));
    Security::setCAForClientsCerts({ certOf(firstCa) }, nullptr);
    ASSERT_EQ(server.requestCount(), 1);
    ASSERT_EQ(Security::revocationListData(), QByteArray());

    const QByteArray first = publish(firstCa, "/first.crl");
    Security::setCAForClientsCerts({ certOf(firstCa) }, nullptr);
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(Security::revocationListData(), first);
    // Loaded: the next equal list asks nothing.
    Security::setCAForClientsCerts({ certOf(firstCa) }, nullptr);
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(RevocationRefresh, AListAboveSixtyFourMebibytesIsNotLoaded)
{
    bvtest::ScriptedReply huge;
    huge.generatedBodySize = (qint64(64) << 20) + 1;
    server.route("GET", "/first.crl", huge);
    Security::setCAForClientsCerts({ certOf(firstCa) }, nullptr);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Failed to get CRL: Reply body too large")))
        << log.text().toStdString().substr(0, 4000);
    EXPECT_EQ(Security::revocationListData(), QByteArray());
}

TEST_F(RevocationRefresh, AnUnreachableSecondListKeepsEveryLoadedList)
{
    const QByteArray first = publish(firstCa, "/first.crl");
    const QByteArray second = publish(secondCa, "/second.crl");
    Security::setCAForClientsCerts({ certOf(firstCa), certOf(secondCa) }, nullptr);
    ASSERT_EQ(Security::revocationListData(), first + second);

    const CertFiles revoked = issueClient(firstCa);
    ASSERT_TRUE(certificates.revoke(firstCa, revoked));
    publish(firstCa, "/first.crl");
    server.route("GET", "/second.crl", bvtest::ScriptedReply::text(404, "gone"));
    bool outOfDate = true;
    Security::updateRevokedSerialNumbersAndCheckCA(&outOfDate);

    EXPECT_FALSE(outOfDate);
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")).filter(QStringLiteral("Failed to get CRL: ")).size(), 1);
    EXPECT_EQ(Security::revocationListData(), first + second);
    EXPECT_FALSE(Security::isCertificateInCrl(certOf(revoked)));
}

TEST_F(RevocationRefresh, AListThatDoesNotVerifyMarksTheCaOutOfDate)
{
    const QByteArray first = publish(firstCa, "/first.crl");
    Security::setCAForClientsCerts({ certOf(firstCa) }, nullptr);
    ASSERT_EQ(Security::revocationListData(), first);

    const QString otherKey = certificates.writeCrl(certificates.untrustedCa());
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        { "signed by another key", bvtest::readFile(otherKey) },
        { "DER", bvtest::readFile(certificates.writeCrl(firstCa) + QStringLiteral(".der")) },
        { "no list", QByteArray("<html>maintenance</html>") },
    };
    for (const auto& entry : cases) {
        server.route("GET", "/first.crl", bvtest::ScriptedReply::text(200, entry.body));
        bool outOfDate = false;
        Security::updateRevokedSerialNumbersAndCheckCA(&outOfDate);
        EXPECT_TRUE(outOfDate) << entry.name;
        EXPECT_EQ(Security::revocationListData(), first) << entry.name;
    }
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")).count(kBadSignature), 3);
}

TEST_F(RevocationRefresh, WithoutADistributionPointOrWithLocalhostTheCertificateServiceIsAsked)
{
    const AuthorityPtr withoutPoint = makeCa(QStringLiteral("without point"), QString());
    const AuthorityPtr localhost = makeCa(QStringLiteral("localhost"), QStringLiteral("https://localhost:1/ca.crl"));
    ASSERT_TRUE(withoutPoint && localhost);
    const QByteArray first = bvtest::readFile(certificates.writeCrl(withoutPoint));
    const QByteArray second = bvtest::readFile(certificates.writeCrl(localhost));
    server.route("GET", "/crl/ca_for_clients.crl",
                 QList<bvtest::ScriptedReply> { bvtest::ScriptedReply::text(200, first),
                                                bvtest::ScriptedReply::text(200, second) });
    AuthRestClient::instance()->setHost(QStringLiteral("127.0.0.1"));
    AuthRestClient::instance()->setPort(server.port());

    bool outOfDate = true;
    Security::setCAForClientsCerts({ certOf(withoutPoint), certOf(localhost) }, &outOfDate);
    EXPECT_FALSE(outOfDate);
    EXPECT_EQ(Security::revocationListData(), first + second);
    const QList<bvtest::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const bvtest::RecordedRequest& request : requests)
        EXPECT_EQ(request.path, "/crl/ca_for_clients.crl");
    EXPECT_EQ(log.messagesOf(QStringLiteral("DEBUG"))
                  .count(QStringLiteral("[updateRevokedSerialNumbersAndCheckCA]: No CRL in CA for clients.")),
              2);
}

TEST_F(RevocationRefresh, ASerialOfMoreThan63BitsIsFound)
{
    const CertFiles large = issueClient(firstCa, QStringLiteral("9F00112233445566778899AABBCCDDEE"));
    const CertFiles justAbove = issueClient(firstCa, QStringLiteral("8000000000000000"));
    const CertFiles unrevoked = issueClient(firstCa, QStringLiteral("9F00112233445566778899AABBCCDDEF"));
    ASSERT_FALSE(large.isNull() || justAbove.isNull() || unrevoked.isNull());
    ASSERT_TRUE(certificates.revoke(firstCa, large));
    ASSERT_TRUE(certificates.revoke(firstCa, justAbove));
    publish(firstCa, "/first.crl");

    Security::setCAForClientsCerts({ certOf(firstCa) }, nullptr);
    EXPECT_TRUE(Security::isCertificateInCrl(certOf(large)));
    EXPECT_TRUE(Security::isCertificateInCrl(certOf(justAbove)));
    EXPECT_FALSE(Security::isCertificateInCrl(certOf(unrevoked)));
    EXPECT_EQ(Security::revocationCount(), 2);
    // The 64-bit lookup stays for its callers; neither serial has a 64-bit form.
    EXPECT_FALSE(Security::isRevoked(BV::serialFromCertificate(certOf(large))));
}

} // namespace
