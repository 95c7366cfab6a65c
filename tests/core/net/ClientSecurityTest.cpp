// The client identity's certificate life cycle against the fake certificate service: enrolment,
// fetching, acceptance, renewal, expiry and revocation, and the bus settings made from it.

#include "core/net/ClientSecurity.h"

#include "core/bus/Subjects.h"
#include "core/crypto/KeysAndRequests.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/http/AuthRestClient.h"
#include "core/net/SslSocket.h"
#include "core/system/ClientFingerprint.h"

#include "tests/core/crypto/CryptoTestSupport.h"
#include "tests/support/FakeCertificateService.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cryptotest;
using namespace std::chrono_literals;
using bvtest::FakeCertificateService;

namespace {

const QString kCommonName = QStringLiteral("3f786850e387550fdab836ed7e6dc881de23001b");

bool g_imaging = false;

// The identity on a folder of the test's own, with the steps the tests drive one by one.
class TestSecurity : public ClientSecurity {
public:
    explicit TestSecurity(const QString& folder)
        : ClientSecurity(folder)
    {
    }
    using Security::fetchCertificateFromMDM;
    using Security::getCAForClients;
    using Security::updateCertificate;

    // The key file cannot be replaced (a full or read-only disk).
    bool keySaveFails = false;

protected:
    bool savePrivateKey(const QSslKey& key) override { return !keySaveFails && ClientSecurity::savePrivateKey(key); }
};

// The names that appeared in a folder, each with how it appeared: created in place, or
// renamed into place from a file already written.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder)
        : m_fd(inotify_init1(IN_NONBLOCK))
    {
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~FolderWatch() { ::close(m_fd); }

    // "created" or "renamed" for every appearance of the name, in order.
    QStringList appearances(const QString& name)
    {
        drain();
        return m_events.value(name);
    }

private:
    void drain()
    {
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0)
                    m_events[QString::fromLocal8Bit(event->name)].append(
                        (event->mask & IN_MOVED_TO) ? QStringLiteral("renamed") : QStringLiteral("created"));
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    int m_fd;
    QMap<QString, QStringList> m_events;
};

int modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

class ClientIdentityLifeCycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start());
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.setCaCertificates(trusting.caCertificates() + service.server().caCertificates());
        QSslConfiguration::setDefaultConfiguration(trusting);

        BV::BVSingleton<BV::ClientFingerprint>::instance()->setStoredFingerprint(kCommonName);
        ClientSecurity::setSettingsView([this] { return settings; });
        ClientSecurity::setRecordProvider([] {
            BVIMacOSClient record;
            record.setSerial_number(QStringLiteral("C02TEST123"));
            return record;
        });
        ClientSecurity::setDisconnectHook([this] { ++disconnects; });
        identity.setCertificateServicePort(service.port());
        AuthRestClient::instance()->setHost(QStringLiteral("127.0.0.1"));
        AuthRestClient::instance()->setPort(service.port());
    }

    void TearDown() override
    {
        ClientSecurity::setSettingsView({});
        ClientSecurity::setRecordProvider({});
        ClientSecurity::setDisconnectHook({});
        ClientSecurity::setImagingModeSource(nullptr);
        service.stop();
    }

    QString file(const QString& name) const { return folder + QLatin1Char('/') + name; }

    // A certificate of the CA for clients for this machine (or the options' name) with its key,
    // stored as the identity's files; the CA for clients is cached beside them.
    CertFiles install(IssueOptions options, const AuthorityPtr& issuer = nullptr)
    {
        if (options.commonName.isEmpty())
            options.commonName = kCommonName;
        const CertFiles issued = certificates.issue(issuer ? issuer : certificates.clientCa(), options);
        bvtest::writeFile(file(QStringLiteral("client.crt")), issued.certPem());
        bvtest::writeFile(file(QStringLiteral("client.key")), issued.keyPem());
        cacheCa();
        return issued;
    }
    CertFiles install() { return install(suitableOptions()); }

    void cacheCa() { bvtest::writeFile(file(QStringLiteral("ca_for_clients.crt")), certificates.clientCa()->files.certPem()); }

    static IssueOptions suitableOptions()
    {
        IssueOptions options;
        options.dnsNames = { QStringLiteral("client.test") };
        return options;
    }

    void fireRecheck()
    {
        QTimerEvent event(identity.recheckTimerId());
        QCoreApplication::sendEvent(&identity, &event);
    }

    int enrolments() const { return service.requestsTo("client/enrollment_request").size(); }
    int renewals() const { return service.requestsTo("client/certificate_renewal").size(); }
    QSslCertificate storedCertificate() const { return QSslCertificate(bvtest::readFile(file(QStringLiteral("client.crt")))); }
    // The stored identity is what accepted sockets present and what outgoing links carry.
    bool installed()
    {
        const CertAndPKey stored = identity.getCertificate();
        const QSslConfiguration& context = identity.securityContext()->sslConfiguration;
        const QList<QSslCertificate> chain = BV::SslSocket::sslServerCertChain();
        return chain == QList<QSslCertificate> { stored.certificate() }
            && context.localCertificateChain() == QList<QSslCertificate> { stored.certificate() }
            && context.privateKey() == stored.privateKey();
    }
    bool contextHasNoIdentity()
    {
        const QSslConfiguration& context = identity.securityContext()->sslConfiguration;
        return context.localCertificateChain().isEmpty() && context.privateKey().isNull();
    }

    bvtest::LogCapture log;
    TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    FakeCertificateService service { certificates };
    bvtest::FakeClock clock { QDateTime::currentDateTime() };
    bvtest::RecordingSleeper sleeper { &clock };
    const QString folder = bvtest::testPath(QStringLiteral("identity"));
    TestSecurity identity { folder };
    ClientSecurity::Settings settings { QStringLiteral("127.0.0.1"), {}, 90, QStringLiteral("mac-anna") };
    int disconnects = 0;
};

TEST_F(ClientIdentityLifeCycle, AFreshMachineEnrolsAndInstallsTheIssuedCertificate)
{
    // The daemon's start-up mask is the worst case for files created in place.
    const mode_t previousMask = ::umask(0);
    FolderWatch watch(folder);
    QSignalSpy configurations(&identity, &Security::onMessagingConfigurationChanged);

    identity.checkCertificate();
    ::umask(previousMask);

    EXPECT_EQ(bvtest::readFile(file(QStringLiteral("ca_for_clients.crt"))), certificates.clientCa()->files.certPem());
    EXPECT_EQ(modeOf(file(QStringLiteral("ca_for_clients.crt"))), 0644);
    EXPECT_EQ(modeOf(file(QStringLiteral("client.key"))), 0600);
    EXPECT_EQ(modeOf(file(QStringLiteral("client.crt"))), 0644);
    // Each file appeared complete, under its final name only by a rename.
    for (const char* name : { "ca_for_clients.crt", "client.key", "client.crt" })
        EXPECT_EQ(watch.appearances(QLatin1String(name)), QStringList { QStringLiteral("renamed") }) << name;
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);

    const QList<QVariantMap> bodies = service.enrollmentBodies();
    ASSERT_EQ(bodies.size(), 1);
    const QVariantMap& body = bodies[0];
    EXPECT_EQ(body.value(QStringLiteral("serial_number")).toString(), QStringLiteral("C02TEST123"));
    EXPECT_EQ(body.value(QStringLiteral("brevane_client_name")).toString(), QStringLiteral("mac-anna"));
    EXPECT_EQ(body.value(QStringLiteral("brevane_client_version")).toString(), BrevaneVersion().toString(3));
    EXPECT_EQ(body.value(QStringLiteral("device_id")).toString(), kCommonName);
    EXPECT_TRUE(body.contains(QStringLiteral("enroll_date")));
    EXPECT_TRUE(body.value(QStringLiteral("csr")).toString().startsWith(QStringLiteral("-----BEGIN CERTIFICATE REQUEST-----")));
    EXPECT_EQ(body.value(QStringLiteral("platform")).toString().size(), 1);

    EXPECT_EQ(storedCertificate().subjectInfo(QSslCertificate::CommonName).value(0), kCommonName);
    EXPECT_TRUE(installed());
    EXPECT_FALSE(identity.pendingRecheck());
    EXPECT_GE(configurations.count(), 1);
    EXPECT_GE(disconnects, 1);

    // Nothing of the private key reached the log, also at TRACE.
    const QByteArray key = bvtest::readFile(file(QStringLiteral("client.key")));
    for (const QByteArray& line : key.split('\n')) {
        if (line.size() > 20 && !line.startsWith("-----")) {
            EXPECT_FALSE(log.text().contains(line)) << line.constData();
        }
    }
}

TEST_F(ClientIdentityLifeCycle, AnEnrolmentWithoutCertificateIsFetchedByALaterCheck)
{
    service.setEnrollment(FakeCertificateService::Enrollment::Pending);
    EXPECT_FALSE(identity.checkCertificateImpl());
    EXPECT_EQ(identity.pendingRecheck(), std::chrono::milliseconds(90s));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("client.crt"))));

    QSignalSpy configurations(&identity, &Security::onMessagingConfigurationChanged);
    fireRecheck();
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("The certificate signing request is not accepted yet.")));
    EXPECT_EQ(identity.pendingRecheck(), std::chrono::milliseconds(90s));
    EXPECT_EQ(configurations.count(), 0);

    service.acceptPending();
    fireRecheck();
    EXPECT_EQ(service.requestsTo("client/certificate/" + kCommonName.toLatin1()).size(), 2);
    EXPECT_EQ(modeOf(file(QStringLiteral("client.crt"))), 0644);
    EXPECT_TRUE(installed());
    EXPECT_GE(configurations.count(), 1);
    EXPECT_FALSE(identity.pendingRecheck());
    EXPECT_EQ(enrolments(), 1);
}

TEST_F(ClientIdentityLifeCycle, EnrolmentOutcomes)
{
    const struct {
        const char* name;
        FakeCertificateService::Enrollment enrollment;
        bool imaging;
        const char* endpoint;
        bool result;
        bool keyKept;
        bool recheck;
    } cases[] = {
        { "refused with 400", FakeCertificateService::Enrollment::Refused, false, "client/enrollment_request", false,
          false, false },
        { "server error", FakeCertificateService::Enrollment::ServerError, false, "client/enrollment_request", false,
          false, true },
        { "already existed", FakeCertificateService::Enrollment::AlreadyExisted, false, "client/enrollment_request",
          false, true, true },
        { "imaging", FakeCertificateService::Enrollment::IssueInReply, true,
          "client/certificate_signing_request/3f786850e387550fdab836ed7e6dc881de23001b", false, true, false },
    };
    // The CA for clients is known, as after the check's first steps.
    Security::setCAForClientsCerts({ certOf(certificates.clientCa()) }, nullptr);
    for (const auto& entry : cases) {
        QDir(folder).removeRecursively();
        TestSecurity fresh(folder);
        service.setEnrollment(entry.enrollment);
        g_imaging = entry.imaging;
        ClientSecurity::setImagingModeSource([] { return g_imaging; });
        service.server().clearRequests();

        EXPECT_EQ(fresh.sendCertificateSigningRequest(), entry.result) << entry.name;
        const QList<bvtest::RecordedRequest> requests = service.requests();
        ASSERT_EQ(requests.size(), 1) << entry.name;
        EXPECT_EQ(requests[0].path, "/auth/" + QByteArray(entry.endpoint)) << entry.name;
        EXPECT_EQ(QFile::exists(file(QStringLiteral("client.key"))), entry.keyKept) << entry.name;
        EXPECT_EQ(fresh.pendingRecheck().has_value(), entry.recheck) << entry.name;
    }
    // Imaging mode wrote and accepted the certificate that came with the reply all the same.
    EXPECT_EQ(BV::SslSocket::sslServerCertChain(), QList<QSslCertificate> { storedCertificate() });
    EXPECT_TRUE(log.has("INFO", QStringLiteral("An enrollment request (and CSR) was already sent.")));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Failed to send enrollment request (and CSR): error 400 refused")));
}

TEST_F(ClientIdentityLifeCycle, AKeyTheServerKnowsNothingAboutLeadsToASigningRequest)
{
    cacheCa();
    bvtest::writeFile(file(QStringLiteral("client.key")), BV::generatePrivateECKey().toPem());
    const QByteArray key = bvtest::readFile(file(QStringLiteral("client.key")));

    EXPECT_FALSE(identity.checkCertificateImpl());
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("The server has no certificate and no CSR for this client. Creating a CSR.")));
    EXPECT_EQ(enrolments(), 1);
    // The request was made for the existing key: the issued certificate is for it.
    EXPECT_EQ(bvtest::readFile(file(QStringLiteral("client.key"))), key);
    EXPECT_TRUE(identity.getCertificate().checkEllipticCurvePublicPrivateKeyPair());
    EXPECT_TRUE(installed());
}

TEST_F(ClientIdentityLifeCycle, ASigningRequestFromTheBusThreadArmsTheRecheckOnTheIdentitysThread)
{
    service.setEnrollment(FakeCertificateService::Enrollment::AlreadyExisted);
    std::thread bus([this] { EXPECT_FALSE(identity.sendCertificateSigningRequest()); });
    bus.join();
    EXPECT_FALSE(identity.pendingRecheck());
    QCoreApplication::processEvents();
    EXPECT_EQ(identity.pendingRecheck(), std::chrono::milliseconds(90s));
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("client.key"))));
}

TEST_F(ClientIdentityLifeCycle, ACachedCaIsUsedOnlyWhileItStaysValidForAYear)
{
    const struct {
        const char* name;
        int validDays;
        int downloads;
        std::vector<std::chrono::milliseconds> waits;
    } cases[] = { { "expires in 300 days", 300, 1, { 1000ms } }, { "expires in 400 days", 400, 0, {} } };
    for (const auto& entry : cases) {
        IssueOptions options;
        options.notBefore = QDateTime::currentDateTimeUtc().addDays(-1);
        options.notAfter = QDateTime::currentDateTimeUtc().addDays(entry.validDays);
        const AuthorityPtr cached = certificates.makeAuthority(QLatin1String(entry.name), nullptr, KeyType::P256, options);
        bvtest::writeFile(file(QStringLiteral("ca_for_clients.crt")), cached->files.certPem());
        service.server().clearRequests();
        bvtest::RecordingSleeper caseSleeper(&clock);

        const QList<QSslCertificate> authorities = identity.getCAForClients();
        EXPECT_EQ(caseSleeper.waits(), entry.waits) << entry.name;
        EXPECT_EQ(service.requestsTo("ca_for_clients").size(), entry.downloads) << entry.name;
        EXPECT_EQ(authorities, QList<QSslCertificate> { entry.downloads ? certOf(certificates.clientCa()) : certOf(cached) })
            << entry.name;
    }
}

TEST_F(ClientIdentityLifeCycle, AnUnreachableCaCostsThreeAttempts)
{
    service.setCaFailureStatus(503);
    EXPECT_TRUE(identity.getCAForClients().isEmpty());
    EXPECT_EQ(service.requestsTo("ca_for_clients").size(), 3);
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds> { 1000ms, 2000ms }));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("getCAForClients Waiting 1000ms before retry 2/3...")));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("getCAForClients Waiting 2000ms before retry 3/3...")));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Maximum retry attempts reached for CA retrieval.")));

    EXPECT_FALSE(identity.checkCertificateImpl());
    EXPECT_EQ(identity.pendingRecheck(), std::chrono::milliseconds(90s));
}

TEST_F(ClientIdentityLifeCycle, AStoredCertificateThatIsNotThisMachinesIsReplaced)
{
    const AuthorityPtr unlisted = certificates.makeAuthority(QStringLiteral("No longer listed"), nullptr);
    const struct {
        const char* name;
        std::function<void()> prepare;
        QString fatal;
        int enrolments;
        bool caKept;
    } cases[] = {
        { "another common name",
          [&] {
              IssueOptions options = suitableOptions();
              options.commonName = QStringLiteral("another machine");
              install(options);
          },
          QStringLiteral("[updateCertificate]: certificate CN does not match this machine. Retrying..."), 1, true },
        { "another key",
          [&] {
              install();
              bvtest::writeFile(file(QStringLiteral("client.key")), BV::generatePrivateECKey().toPem());
          },
          QStringLiteral("[updateCertificate]: certificate received from server does not match the private key on "
                         "disk. Removing certificate and retrying..."),
          1, true },
        { "a CA no longer listed", [&] { install(suitableOptions(), unlisted); },
          QStringLiteral("[updateCertificate]: certificate signature does not match the server CA. Retrying..."), 0,
          false },
    };
    service.setEnrollment(FakeCertificateService::Enrollment::Refused);
    for (const auto& entry : cases) {
        entry.prepare();
        service.server().clearRequests();
        EXPECT_FALSE(identity.checkCertificateImpl()) << entry.name;
        EXPECT_TRUE(log.has("FATAL", entry.fatal)) << entry.name;
        EXPECT_EQ(enrolments(), entry.enrolments) << entry.name;
        EXPECT_EQ(QFile::exists(file(QStringLiteral("ca_for_clients.crt"))), entry.caKept) << entry.name;
        // The refused enrolment took the certificate and then the key.
        if (entry.enrolments) {
            EXPECT_FALSE(QFile::exists(file(QStringLiteral("client.crt")))) << entry.name;
        }
    }
    EXPECT_EQ(identity.pendingRecheck(), std::chrono::milliseconds(90s));
}

TEST_F(ClientIdentityLifeCycle, ACertificateThatMissesThePrerequisitesIsRenewedOnce)
{
    IssueOptions p384 = suitableOptions();
    p384.keyType = KeyType::P384;
    const struct {
        const char* name;
        IssueOptions stored;
        bool newKey;
        QString reason;
    } cases[] = {
        { "a P-384 key", p384, true, QStringLiteral("its curve is incompatible with TLS 1.2") },
        { "no alternative names", IssueOptions(), false, QStringLiteral("it is not compliant with the NATS service.") },
    };
    for (const auto& entry : cases) {
        install(entry.stored);
        const QByteArray key = bvtest::readFile(file(QStringLiteral("client.key")));
        service.server().clearRequests();

        EXPECT_TRUE(identity.checkCertificateImpl()) << entry.name;
        const QList<bvtest::RecordedRequest> renewalRequests = service.requestsTo("client/certificate_renewal");
        ASSERT_EQ(renewalRequests.size(), 1) << entry.name;
        EXPECT_EQ(renewalRequests[0].body.contains("public_key"), entry.newKey) << entry.name;
        EXPECT_FALSE(renewalRequests[0].clientCertificate.isNull()) << entry.name;
        EXPECT_TRUE(log.has("WARN", QStringLiteral("Renewing client certificate because ") + entry.reason)) << entry.name;
        EXPECT_TRUE(log.has("WARN", QStringLiteral("Renewal of client certificate succeeded."))) << entry.name;
        const CertAndPKey renewed = identity.getCertificate();
        EXPECT_TRUE(renewed.hasExpectedCurve()) << entry.name;
        EXPECT_TRUE(renewed.checkEllipticCurvePublicPrivateKeyPair()) << entry.name;
        EXPECT_FALSE(renewed.certificate().subjectAlternativeNames().isEmpty()) << entry.name;
        EXPECT_EQ(bvtest::readFile(file(QStringLiteral("client.key"))) == key, !entry.newKey) << entry.name;
        if (entry.newKey) {
            EXPECT_EQ(modeOf(file(QStringLiteral("client.key"))), 0600) << entry.name;
        }
        EXPECT_TRUE(installed()) << entry.name;
    }
}

TEST_F(ClientIdentityLifeCycle, ARenewedCertificateThatStillFailsIsNotRenewedAgain)
{
    const CertFiles stored = install(IssueOptions());
    service.setIssueOptions(IssueOptions());

    // The failed renewal leaves the current certificate installed.
    EXPECT_TRUE(identity.checkCertificateImpl());
    EXPECT_EQ(BV::SslSocket::sslServerCertChain(), QList<QSslCertificate> { certOf(stored) });
    EXPECT_EQ(renewals(), 1);
    EXPECT_TRUE(log.has("WARN", QStringLiteral("the cert received from the server does not satisfy the prerequisites. "
                                               "Scheduling a renewal later.")));
    EXPECT_EQ(identity.pendingRecheck(), std::chrono::milliseconds(90s));
}

TEST_F(ClientIdentityLifeCycle, ExpiryDecidesBetweenRenewalAndSigningRequest)
{
    IssueOptions soon = suitableOptions();
    soon.notBefore = QDateTime::currentDateTimeUtc().addDays(-200);
    soon.notAfter = QDateTime::currentDateTimeUtc().addMonths(5);
    install(soon);
    const QByteArray key = bvtest::readFile(file(QStringLiteral("client.key")));

    EXPECT_TRUE(identity.checkCertificateImpl());
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Certificate will expire soon. Renewing it now.")));
    ASSERT_EQ(renewals(), 1);
    EXPECT_TRUE(service.requestsTo("client/certificate_renewal")[0].body.isEmpty());
    EXPECT_EQ(bvtest::readFile(file(QStringLiteral("client.key"))), key);
    EXPECT_GT(storedCertificate().expiryDate(), QDateTime::currentDateTimeUtc().addMonths(11));
    EXPECT_EQ(enrolments(), 0);

    IssueOptions expired = suitableOptions();
    expired.notBefore = QDateTime::currentDateTimeUtc().addDays(-400);
    expired.notAfter = QDateTime::currentDateTimeUtc().addDays(-1);
    install(expired);
    service.server().clearRequests();
    // The check fails; the certificate the request brought is in place for the next one.
    EXPECT_FALSE(identity.checkCertificateImpl());
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Certificate has expired. Sending a new CSR to the server.")));
    EXPECT_EQ(enrolments(), 1);
    EXPECT_EQ(renewals(), 0);
    EXPECT_GT(storedCertificate().expiryDate(), QDateTime::currentDateTimeUtc());
}

TEST_F(ClientIdentityLifeCycle, AServiceIssuingShortLivedCertificatesIsAskedOncePerCheck)
{
    IssueOptions soon = suitableOptions();
    soon.notBefore = QDateTime::currentDateTimeUtc().addDays(-200);
    soon.notAfter = QDateTime::currentDateTimeUtc().addMonths(5);
    install(soon);
    IssueOptions shortLived = suitableOptions();
    shortLived.notBefore = QDateTime::currentDateTimeUtc().addDays(-1);
    shortLived.notAfter = QDateTime::currentDateTimeUtc().addMonths(3);
    service.setIssueOptions(shortLived);

    EXPECT_TRUE(identity.checkCertificateImpl());
    EXPECT_EQ(renewals(), 1);
    EXPECT_LT(storedCertificate().expiryDate(), QDateTime::currentDateTimeUtc().addMonths(4));
    EXPECT_GT(storedCertificate().expiryDate(), QDateTime::currentDateTimeUtc().addMonths(2));
    EXPECT_TRUE(installed());

    // The next check renews once more, no further.
    EXPECT_TRUE(identity.checkCertificateImpl());
    EXPECT_EQ(renewals(), 2);
}

TEST_F(ClientIdentityLifeCycle, AFailedKeySaveKeepsTheCurrentKeyAndCertificate)
{
    IssueOptions p384 = suitableOptions();
    p384.keyType = KeyType::P384;
    const CertFiles stored = install(p384);
    const QByteArray key = bvtest::readFile(file(QStringLiteral("client.key")));
    const QByteArray certificate = bvtest::readFile(file(QStringLiteral("client.crt")));
    identity.keySaveFails = true;

    EXPECT_TRUE(identity.checkCertificateImpl());
    EXPECT_EQ(renewals(), 1);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Failed to save the new private key. Keeping the current key and certificate.")));
    EXPECT_EQ(bvtest::readFile(file(QStringLiteral("client.key"))), key);
    EXPECT_EQ(bvtest::readFile(file(QStringLiteral("client.crt"))), certificate);
    EXPECT_EQ(enrolments(), 0);
    EXPECT_EQ(BV::SslSocket::sslServerCertChain(), QList<QSslCertificate> { certOf(stored) });
}

// Every request asks for the identity: unchanged files give the key decoded before, and a
// rewritten or replaced file is read again.
TEST(ClientIdentityFiles, AreDecodedAgainOnlyWhenOneChanges)
{
    CertificateSet certificates;
    const CertFiles first = certificates.client();
    IssueOptions options;
    options.commonName = kCommonName;
    const CertFiles second = certificates.issue(certificates.clientCa(), options);
    const QString folder = bvtest::testPath(QStringLiteral("identity"));
    TestSecurity identity { folder };
    const auto install = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    };
    ASSERT_TRUE(install(identity.certificatePath(), first.certPem()));
    ASSERT_TRUE(install(identity.privateKeyPath(), first.keyPem()));

    const CertAndPKey read = identity.getCertificate();
    ASSERT_FALSE(read.privateKey().isNull());
    EXPECT_EQ(read.certificate(), certOf(first));
    const CertAndPKey again = identity.getCertificate();
    EXPECT_EQ(again.privateKey().handle(), read.privateKey().handle());
    EXPECT_EQ(again.certificate(), read.certificate());

    // Rewritten in place, then replaced by a rename.
    ASSERT_TRUE(install(identity.privateKeyPath(), second.keyPem()));
    const CertAndPKey rewritten = identity.getCertificate();
    EXPECT_EQ(rewritten.privateKey(), keyFromFile(second.keyPath, KeyType::P256));
    EXPECT_EQ(rewritten.certificate(), certOf(first));
    const QString replacement = identity.certificatePath() + QStringLiteral(".new");
    ASSERT_TRUE(install(replacement, second.certPem()));
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(),
                       QFile::encodeName(identity.certificatePath()).constData()),
              0);
    EXPECT_EQ(identity.getCertificate().certificate(), certOf(second));

    // A file gone is a null part again.
    ASSERT_TRUE(QFile::remove(identity.privateKeyPath()));
    EXPECT_TRUE(identity.getCertificate().privateKey().isNull());
}

TEST(ClientIdentityFolder, IsMade0755WhateverTheUmask)
{
    const QString folder = bvtest::testPath(QStringLiteral("fresh/identity"));
    const mode_t previous = ::umask(0);
    {
        TestSecurity identity { folder };
        ::umask(previous);
        EXPECT_EQ(modeOf(folder), 0755);
        EXPECT_EQ(modeOf(bvtest::testPath(QStringLiteral("fresh"))), 0755);
    }
    ::umask(previous);
}

TEST_F(ClientIdentityLifeCycle, AClockPastEveryIssuedCertificateEnrolsOncePerCheck)
{
    // Every certificate the service issues counts as expired already.
    clock.setNow(QDateTime::currentDateTime().addYears(3));
    EXPECT_FALSE(identity.checkCertificateImpl());
    EXPECT_EQ(enrolments(), 1);
    EXPECT_TRUE(log.has("WARN", QStringLiteral("A certificate signing request is already in progress. Checking again later.")));
    EXPECT_EQ(identity.pendingRecheck(), std::chrono::milliseconds(90s));

    EXPECT_FALSE(identity.checkCertificateImpl());
    EXPECT_EQ(enrolments(), 2);
}

TEST_F(ClientIdentityLifeCycle, TheDailyCheckWithoutCertificateSendsASigningRequest)
{
    cacheCa();
    QTimerEvent daily(identity.expiryTimerId());
    QCoreApplication::sendEvent(&identity, &daily);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Certificate has expired. Sending a new CSR to the server.")));
    EXPECT_EQ(enrolments(), 1);
}

TEST_F(ClientIdentityLifeCycle, ARenewalReplyThatIsNoCertificateForTheKeyChangesNothing)
{
    IssueOptions soon = suitableOptions();
    soon.notBefore = QDateTime::currentDateTimeUtc().addDays(-200);
    soon.notAfter = QDateTime::currentDateTimeUtc().addMonths(5);
    const struct {
        const char* name;
        FakeCertificateService::Renewal renewal;
    } cases[] = { { "for another key", FakeCertificateService::Renewal::IssueOtherKey },
                  { "no certificate", FakeCertificateService::Renewal::NoCertificate } };
    for (const auto& entry : cases) {
        install(soon);
        const QByteArray key = bvtest::readFile(file(QStringLiteral("client.key")));
        const QByteArray certificate = bvtest::readFile(file(QStringLiteral("client.crt")));
        service.setRenewal(entry.renewal);

        EXPECT_FALSE(identity.checkCertificateImpl()) << entry.name;
        EXPECT_EQ(bvtest::readFile(file(QStringLiteral("client.key"))), key) << entry.name;
        EXPECT_EQ(bvtest::readFile(file(QStringLiteral("client.crt"))), certificate) << entry.name;
    }
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL"))
                  .count(QStringLiteral("The new certificate received does not match the private key on disk.")),
              2);
}

TEST_F(ClientIdentityLifeCycle, ARevokedSerialAboveSixtyThreeBitsLeadsToASigningRequestAMinuteAfterTheRefresh)
{
    IssueOptions large = suitableOptions();
    large.serialHex = QStringLiteral("9F00112233445566778899AABBCCDDEE");
    const CertFiles stored = install(large);
    ASSERT_TRUE(identity.checkCertificateImpl());
    ASSERT_EQ(enrolments(), 0);

    ASSERT_TRUE(service.revoke(stored.certPem()));
    QSignalSpy refreshed(&identity, &Security::signalCRLUpdated);
    identity.getCRL();
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(identity.pendingRecheck(), std::chrono::milliseconds(60s));
    EXPECT_EQ(enrolments(), 0);

    fireRecheck();
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Certificate serial number is in the CRL. Sending CSR to server")));
    EXPECT_EQ(enrolments(), 1);
    EXPECT_NE(storedCertificate().serialNumber(), certOf(stored).serialNumber());
}

TEST_F(ClientIdentityLifeCycle, AFailedCheckLeavesTheContextWithoutIdentity)
{
    install();
    identity.checkCertificate();
    ASSERT_TRUE(installed());
    EXPECT_TRUE(identity.securityContext()->useTls);

    // The certificate service no longer hands out the CA.
    QFile::remove(file(QStringLiteral("ca_for_clients.crt")));
    service.setCaFailureStatus(500);
    identity.checkCertificate();
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Falling back to no certificate.")));
    EXPECT_TRUE(contextHasNoIdentity());
    // Accepted sockets keep the last identity; the files stay.
    EXPECT_EQ(BV::SslSocket::sslServerCertChain().size(), 1);
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("client.crt"))));
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("client.key"))));
}

TEST_F(ClientIdentityLifeCycle, TheTrustStoresCasBecomeTheContextsCas)
{
    QSslConfiguration trustStore;
    trustStore.setCaCertificates({ certOf(certificates.rootCa()) });
    QSignalSpy updated(&identity, &Security::caUpdated);
    identity.updateCaCertificates(trustStore);
    EXPECT_EQ(identity.securityContext()->sslConfiguration.caCertificates(), trustStore.caCertificates());
    EXPECT_EQ(updated.count(), 1);
}

TEST_F(ClientIdentityLifeCycle, BusSettingsListBoostersThenTheServer)
{
    install();
    settings.server = QStringLiteral("server.example");
    settings.boosters = { QStringLiteral("booster1.example"), QStringLiteral("booster3.example") };

    const gpb_server::NatsConfiguration configuration = identity.natsConfiguration();
    EXPECT_EQ(std::vector<std::string>(configuration.servers().begin(), configuration.servers().end()),
              (std::vector<std::string> { "tls://booster1.example:20026", "tls://booster3.example:20026",
                                          "tls://server.example:20022" }));
    EXPECT_EQ(configuration.connection_name(), "Brevane Client " + kCommonName.toStdString());
    EXPECT_EQ(configuration.ca(), bvtest::readFile(file(QStringLiteral("ca_for_clients.crt"))).toStdString());
    EXPECT_EQ(configuration.expected_hostname(), msg::kBoosterOrServerHostname.toStdString());
    EXPECT_EQ(configuration.client_certificate(), bvtest::readFile(file(QStringLiteral("client.crt"))).toStdString());
    EXPECT_EQ(configuration.client_private_key(), bvtest::readFile(file(QStringLiteral("client.key"))).toStdString());

    settings.server.clear();
    settings.boosters.clear();
    EXPECT_EQ(identity.natsConfiguration().servers_size(), 0);
}

TEST_F(ClientIdentityLifeCycle, BusServersFromTheEnvironmentReplaceThoseOfTheSettings)
{
    install();
    settings.server = QStringLiteral("server.example");
    settings.boosters = { QStringLiteral("booster1.example") };
    qputenv(ClientSecurity::kBusServersVariable, "tls://127.0.0.1:4222, tls://127.0.0.1:4223,,tls://127.0.0.1:4224");

    const gpb_server::NatsConfiguration configuration = identity.natsConfiguration();
    EXPECT_EQ(std::vector<std::string>(configuration.servers().begin(), configuration.servers().end()),
              (std::vector<std::string> { "tls://127.0.0.1:4222", "tls://127.0.0.1:4223", "tls://127.0.0.1:4224" }));

    qputenv(ClientSecurity::kBusServersVariable, "");
    EXPECT_EQ(identity.natsConfiguration().servers_size(), 2);
}

TEST(ClientIdentityPorts, TheCertificateServicePortFromTheEnvironmentOrTheDefault)
{
    const struct {
        const char* value;
        quint16 port;
    } cases[] = { { nullptr, 20443 }, { "31443", 31443 }, { "0", 20443 }, { "70000", 20443 }, { "abc", 20443 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv(ClientSecurity::kCertificateServicePortVariable, c.value);
        else
            qunsetenv(ClientSecurity::kCertificateServicePortVariable);
        const TestSecurity identity(bvtest::testPath(QStringLiteral("ports")));
        EXPECT_EQ(identity.certificateServicePort(), c.port);
    }
}

TEST(ClientIdentityNames, AlternativeNames)
{
    TestCertificates certificates(bvtest::testPath(QStringLiteral("certs")));
    const QString valid = msg::kValidClientHostNames().front();
    const struct {
        const char* name;
        QStringList dnsNames;
        QString extra;
        bool compliant;
        bool rightName;
    } cases[] = {
        { "none", {}, {}, false, true },
        { "e-mail only", {}, QStringLiteral("subjectAltName = email:it@example.com"), true, true },
        { "IP only", {}, QStringLiteral("subjectAltName = IP:10.0.0.1"), true, true },
        { "valid DNS name", { valid }, {}, true, true },
        { "other DNS name", { QStringLiteral("other.example") }, {}, true, false },
        { "valid name in other case", { valid.toUpper() }, {}, true, valid.toUpper() == valid },
    };
    for (const auto& entry : cases) {
        IssueOptions options;
        options.commonName = QLatin1String(entry.name);
        options.dnsNames = entry.dnsNames;
        options.extraExtensions = entry.extra;
        const QSslCertificate certificate = certOf(certificates.issue(certificates.clientCa(), options));
        ASSERT_FALSE(certificate.isNull()) << entry.name;
        EXPECT_EQ(Security::isCompliantWithNATS(certificate), entry.compliant) << entry.name;
        EXPECT_EQ(Security::hasRightClientSubjectAlternativeName(certificate), entry.rightName) << entry.name;
    }
}

} // namespace
