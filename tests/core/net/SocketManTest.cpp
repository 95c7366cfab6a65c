#include "core/net/SocketMan.h"

#include "core/bus/Subjects.h"
#include "core/net/SSLCertificateTrustStore.h"
#include "core/net/Security.h"

#include "tests/core/crypto/CryptoTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/MetricValues.h"
#include "tests/support/TlsTestPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace cryptotest;
using BV::ClientSecurityContext;
using BV::SocketMan;
using BV::SslSocketMode;
using BV::SslSocketPtr;
using bvtest::TlsTestPeer;

namespace {

QString errorText(QSslError::SslError error)
{
    return QSslError(error).errorString();
}

IssueOptions named(const QString& name)
{
    IssueOptions options;
    options.commonName = name;
    options.dnsNames = { name };
    return options;
}

IssueOptions expired(IssueOptions options)
{
    options.notBefore = QDateTime::currentDateTime().addYears(-2);
    options.notAfter = QDateTime::currentDateTime().addDays(-30);
    return options;
}

class SocketManTest : public ::testing::Test {
public:
    // Starts a peer presenting the certificate and connects to it on 127.0.0.1.
    SslSocketPtr connectTo(const CertFiles& server, const ClientSecurityContext& context, QString* error = nullptr)
    {
        peer = std::make_unique<TlsTestPeer>(certificates, server);
        if (!peer->start()) {
            ADD_FAILURE() << "peer did not start";
            return nullptr;
        }
        return SocketMan::getSocket(QStringLiteral("127.0.0.1"), peer->port(), context, SslSocketMode::Normal, true,
                                    error);
    }

    // The trust-store folder holding the root CA, read by a store (which also adds it to the
    // process default configuration).
    void trustRootThroughFolder()
    {
        const QString folder = bvtest::testPath(QStringLiteral("data/trust_store"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = QDir(folder).filePath(QStringLiteral("root.pem"));
        ASSERT_TRUE(bvtest::writeFile(file, certificates.rootCa()->files.certPem()));
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        trustStore = std::make_unique<SSLCertificateTrustStore>(nullptr, folder);
        ASSERT_TRUE(SSLCertificateTrustStore::folderCertificates().contains(certOf(certificates.rootCa())));
    }

    static ClientSecurityContext serverContext()
    {
        return ClientSecurityContext(true, &BV::sslServerErrorCallback);
    }

    ClientSecurityContext boosterContext()
    {
        Security::caForClientsCerts() = { certOf(certificates.clientCa()) };
        ClientSecurityContext context(true, &BV::boosterSSLErrorCallback);
        context.sslConfiguration.setCaCertificates(Security::caForClientsCerts());
        return context;
    }

    // The FATAL messages since the last call, sorted.
    QStringList newFatalMessages()
    {
        const QStringList all = log.messagesOf(QStringLiteral("FATAL"));
        QStringList fresh = all.mid(m_fatalSeen);
        m_fatalSeen = all.size();
        fresh.sort();
        return fresh;
    }

    bvtest::LogCapture log;
    qsizetype m_fatalSeen = 0;
    CertificateSet certificates;
    std::unique_ptr<SSLCertificateTrustStore> trustStore;
    std::unique_ptr<TlsTestPeer> peer;
};

TEST_F(SocketManTest, ServerCertificateAmongTheCasConnectsWhateverItsErrors)
{
    // Self-signed, expired and for another host.
    const CertFiles server = certificates.issue(nullptr, expired(named(QStringLiteral("other.invalid"))));
    ClientSecurityContext context = serverContext();
    context.sslConfiguration.addCaCertificate(certOf(server));

    const SslSocketPtr socket = connectTo(server, context);
    ASSERT_NE(socket, nullptr);
    EXPECT_TRUE(socket->isEncrypted());
    EXPECT_EQ(socket->hostName(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(log.messagesOf(QStringLiteral("FATAL")).isEmpty());
}

TEST_F(SocketManTest, ServerLoneMismatchConnectsForAChainToAnOwnCa)
{
    struct Case {
        const char* name;
        std::function<CertFiles(SocketManTest&)> serve;
    };
    const Case cases[] = {
        { "below the trust-store folder's root",
          [](SocketManTest& test) {
              test.trustRootThroughFolder();
              return test.certificates.otherNameServer();
          } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const CertFiles server = test.serve(*this);
        ClientSecurityContext context = serverContext();
        context.sslConfiguration.addCaCertificates(Security::caForClientsCerts());

        const SslSocketPtr socket = connectTo(server, context);
        ASSERT_NE(socket, nullptr);
        EXPECT_TRUE(socket->isEncrypted());
        EXPECT_TRUE(log.has("TRACE", QStringLiteral("The bvxserver certificate is for a host name not matching the "
                                                    "configuration (127.0.0.1). Ignoring Error.")));
    }
}

TEST_F(SocketManTest, ServerMismatchFailsForAnyOtherCaOrWithASecondError)
{
    struct Case {
        const char* name;
        std::function<CertFiles(SocketManTest&, ClientSecurityContext&)> prepare;
        QList<QSslError::SslError> errors;
    };
    const Case cases[] = {
        { "CA given to the configuration directly",
          [](SocketManTest& test, ClientSecurityContext& context) {
              context.sslConfiguration.addCaCertificate(certOf(test.certificates.rootCa()));
              return test.certificates.otherNameServer();
          },
          { QSslError::HostNameMismatch } },
        { "expired as well",
          [](SocketManTest& test, ClientSecurityContext& context) {
              test.trustRootThroughFolder();
              context = serverContext();
              return test.certificates.issue(test.certificates.intermediateCa(),
                                             expired(named(QStringLiteral("other.invalid"))));
          },
          { QSslError::CertificateExpired, QSslError::HostNameMismatch } },
        // The CA for clients signs every enrolled client: another client's certificate and key
        // are no server, whatever else the chain reaches.
        { "below the CA for clients",
          [](SocketManTest& test, ClientSecurityContext& context) {
              Security::caForClientsCerts() = { certOf(test.certificates.clientCa()) };
              context.sslConfiguration.addCaCertificates(Security::caForClientsCerts());
              return test.certificates.issue(test.certificates.clientCa(), named(QStringLiteral("other.invalid")));
          },
          { QSslError::HostNameMismatch } },
        { "below the CA for clients, the trust-store folder's root above it",
          [](SocketManTest& test, ClientSecurityContext& context) {
              test.trustRootThroughFolder();
              context = serverContext();
              Security::caForClientsCerts() = { certOf(test.certificates.clientCa()) };
              context.sslConfiguration.addCaCertificates(Security::caForClientsCerts());
              return test.certificates.issue(test.certificates.clientCa(), named(QStringLiteral("other.invalid")));
          },
          { QSslError::HostNameMismatch } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ClientSecurityContext context = serverContext();
        const CertFiles server = test.prepare(*this, context);
        const double before = bvtest::exactMetricValue("connection_error_total");

        const SslSocketPtr socket = connectTo(server, context);
        EXPECT_EQ(socket, nullptr);
        QStringList expected;
        for (QSslError::SslError error : test.errors)
            expected.append(QStringLiteral("SSL Error connecting to bvxserver %1").arg(errorText(error)));
        expected.sort();
        EXPECT_EQ(newFatalMessages(), expected);
        EXPECT_EQ(bvtest::exactMetricValue("connection_error_total"), before + 1);
        trustStore.reset();
    }
}

TEST_F(SocketManTest, RevokedBoosterFailsEvenWithoutAnyOtherError)
{
    IssueOptions options = named(msg::kBoosterOrServerHostname);
    options.ipAddresses = { QStringLiteral("127.0.0.1") };
    const CertFiles booster = certificates.issue(certificates.clientCa(), options);
    ASSERT_TRUE(certificates.revoke(certificates.clientCa(), booster));
    std::vector<CertificateRevocationList> lists;
    lists.emplace_back(bvtest::readFile(certificates.writeCrl(certificates.clientCa())));
    Security::replaceRevocationLists(std::move(lists));
    ASSERT_TRUE(Security::isCertificateInCrl(certOf(booster)));

    EXPECT_EQ(connectTo(booster, boosterContext()), nullptr);
    const QString serial = QString::fromLatin1(certOf(booster).serialNumber()).remove(QLatin1Char(':'));
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")),
              QStringList { QStringLiteral("serial number 0x%1 is in CRL, connection will be dropped").arg(serial) });
}

TEST_F(SocketManTest, BoosterMismatchesPassOnlyForTheServingNodesName)
{
    struct Case {
        const char* name;
        std::function<CertFiles(TestCertificates&)> serve;
        bool connects;
        QList<QSslError::SslError> errors;
    };
    const Case cases[] = {
        { "named as DNS alternative name",
          [](TestCertificates& set) { return set.issue(set.clientCa(), named(msg::kBoosterOrServerHostname)); }, true,
          {} },
        { "named as common name only",
          [](TestCertificates& set) {
              IssueOptions options;
              options.commonName = msg::kBoosterOrServerHostname;
              return set.issue(set.clientCa(), options);
          },
          true, {} },
        { "a client certificate of the same CA", [](TestCertificates& set) { return set.client(); }, false,
          { QSslError::HostNameMismatch } },
        { "expired as well",
          [](TestCertificates& set) {
              return set.issue(set.clientCa(), expired(named(msg::kBoosterOrServerHostname)));
          },
          false, { QSslError::CertificateExpired, QSslError::HostNameMismatch } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const SslSocketPtr socket = connectTo(test.serve(certificates), boosterContext());
        EXPECT_EQ(socket != nullptr, test.connects);
        QStringList expected;
        for (QSslError::SslError error : test.errors)
            expected.append(QStringLiteral("SSL Error connecting to booster 127.0.0.1: %1").arg(errorText(error)));
        expected.sort();
        EXPECT_EQ(newFatalMessages(), expected);
    }
}

TEST_F(SocketManTest, PinnedCertificateConnectsAndAnyOtherFails)
{
    const CertFiles pinned = certificates.untrustedServer();
    ClientSecurityContext context(true);
    context.pinCertificateChain(QSslCertificate::fromData(pinned.chainPem(), QSsl::Pem));
    EXPECT_EQ(context.certificate(), certOf(pinned));
    EXPECT_EQ(context.sslConfiguration.caCertificates(), QList<QSslCertificate> { certOf(pinned) });
    EXPECT_EQ(context.sslConfiguration.peerVerifyMode(), QSslSocket::AutoVerifyPeer);

    EXPECT_NE(connectTo(pinned, context), nullptr);
    EXPECT_TRUE(log.messagesOf(QStringLiteral("FATAL")).isEmpty());

    EXPECT_EQ(connectTo(certificates.localhostServer(), context), nullptr);
    const QStringList logged = log.messagesOf(QStringLiteral("FATAL"));
    ASSERT_FALSE(logged.isEmpty());
    for (const QString& line : logged)
        EXPECT_TRUE(line.startsWith(QStringLiteral("SSL Error "))) << line.toStdString();
}

TEST_F(SocketManTest, ContextWithoutCallbackFailsOnAnyError)
{
    ClientSecurityContext context(true);
    EXPECT_TRUE(context.certificate().isNull());
    context.sslConfiguration.addCaCertificate(certOf(certificates.rootCa()));

    EXPECT_NE(connectTo(certificates.localhostServer(), context), nullptr);
    QString error;
    EXPECT_EQ(connectTo(certificates.otherNameServer(), context, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(SocketManTest, NothingListeningGivesNullAndTheErrorTextSoon)
{
    const quint16 port = bvtest::freeLoopbackPort();
    ASSERT_NE(port, 0);
    QString error;
    QElapsedTimer timer;
    timer.start();
    for (const bool abortOnFailure : { true, false }) {
        error.clear();
        EXPECT_EQ(SocketMan::getSocket(QStringLiteral("127.0.0.1"), port, serverContext(), SslSocketMode::Normal,
                                       abortOnFailure, &error),
                  nullptr);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(log.has("DEBUG", QStringLiteral("SocketMan::getSocket(). Unable to connect to server - "
                                                    "127.0.0.1:%1 - %2").arg(port).arg(error)));
    }
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST_F(SocketManTest, PlainContextConnectsWithoutTls)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const ClientSecurityContext context(false);
    EXPECT_TRUE(context.sslConfiguration.isNull());
    const SslSocketPtr socket = SocketMan::getSocket(QStringLiteral("127.0.0.1"), server.serverPort(), context,
                                                     SslSocketMode::Normal, false, nullptr);
    ASSERT_NE(socket, nullptr);
    EXPECT_FALSE(socket->isEncrypted());
    EXPECT_EQ(socket->hostName(), QStringLiteral("127.0.0.1"));
}

TEST_F(SocketManTest, CloseAndDeleteSocketNullsThePointerAndSkipsNull)
{
    BV::SslSocket* none = nullptr;
    SocketMan::closeAndDeleteSocket(none);
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(log.text().contains("closeAndDeleteSocket"));

    auto* socket = new BV::SslSocket(SslSocketMode::Normal, false, true);
    QPointer<BV::SslSocket> watch(socket);
    SocketMan::closeAndDeleteSocket(socket);
    EXPECT_EQ(socket, nullptr);
    EXPECT_TRUE(log.text().contains("[closeAndDeleteSocket], socket to delete: 0x"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

} // namespace
