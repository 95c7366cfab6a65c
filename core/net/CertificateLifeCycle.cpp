// The client certificate's life cycle: the CA for clients, fetching and accepting the issued
// certificate, renewal, the expiry and revocation checks and their timers, and the enrolment
// helpers.

#include "core/net/Security.h"

#include "core/bus/Subjects.h"
#include "core/crypto/KeysAndRequests.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/http/AuthRestClient.h"
#include "core/net/SslSocket.h"
#include "records/BVIClient.h"

#include <QFile>
#include <QTemporaryFile>
#include <QThread>
#include <QTimerEvent>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

constexpr quint16 kCertificateMode = 0644;
constexpr quint16 kPrivateKeyMode = 0600;

QDateTime nowUtc()
{
    return BV::Clock::current().now().toUTC();
}

QString lastErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Puts a closed temporary file in place of the target in one step; the temporary file is gone
// afterwards in every case.
bool renameIntoPlace(QTemporaryFile& temporary, const QString& target)
{
    temporary.setAutoRemove(false);
    const QByteArray from = QFile::encodeName(temporary.fileName());
    bool stored = temporary.flush();
    if (stored)
        stored = ::fsync(temporary.handle()) == 0;
    temporary.close();
    if (!stored || ::rename(from.constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(from.constData());
        return false;
    }
    return true;
}

} // namespace

Security::~Security() = default;

void Security::checkCertificate()
{
    emit signalCheckCertificate();
}

void Security::slotCheckCertificate()
{
    recheckTimer.stop();
    if (!checkCertificateImpl())
        fallbackToUntrusted();
}

void Security::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == recheckTimer.timerId()) {
        recheckTimer.stop();
        emit signalCheckCertificate();
    } else if (event->timerId() == expiryTimer.timerId()) {
        checkCertificateExpiry();
    } else {
        QObject::timerEvent(event);
    }
}

void Security::armRecheck(std::chrono::milliseconds delay)
{
    // The bus's message security may ask for a signing request on its own thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, delay] { armRecheck(delay); }, Qt::QueuedConnection);
        return;
    }
    m_recheckDelay = delay;
    recheckTimer.start(static_cast<int>(delay.count()), this);
}

std::optional<std::chrono::milliseconds> Security::pendingRecheck() const
{
    if (!recheckTimer.isActive())
        return std::nullopt;
    return m_recheckDelay;
}

bool Security::isCompliantWithNATS(const QSslCertificate& certificate)
{
    return !certificate.subjectAlternativeNames().isEmpty();
}

bool Security::hasRightClientSubjectAlternativeName(const QSslCertificate& certificate)
{
    const QList<QString> names = certificate.subjectAlternativeNames().values(QSsl::DnsEntry);
    if (names.isEmpty())
        return true;
    const std::vector<QString> valid = msg::kValidClientHostNames();
    for (const QString& name : names) {
        if (std::find(valid.begin(), valid.end(), name) != valid.end())
            return true;
    }
    return false;
}

void Security::updateCaCertificates(const QSslConfiguration& configuration)
{
    securityContext()->sslConfiguration.setCaCertificates(configuration.caCertificates());
    emit caUpdated();
}

void Security::getCRL()
{
    getCRLWithDelayForCertificate(static_cast<int>(kCheckAfterCrlRefresh.count()));
}

void Security::getCRLWithDelayForCertificate(int delayMs)
{
    updateRevokedSerialNumbersAndCheckCA(nullptr);
    if (delayMs >= 0)
        armRecheck(std::chrono::milliseconds(delayMs));
    emit signalCRLUpdated();
}

bool Security::fetchCertificateFromMDM()
{
    const QString commonName = getCommonName();
    QList<QSslCertificate> authorities = getCAForClients();
    if (authorities.isEmpty()) {
        retryLaterCheckCertificate();
        return false;
    }
    bool outOfDate = false;
    setCAForClientsCerts(authorities, &outOfDate);
    if (outOfDate) {
        DLOG(FATAL, "CA might be out of date. Redownloading...");
        QFile::remove(caForClientsPath());
        authorities = getCAForClients();
        if (authorities.isEmpty()) {
            retryLaterCheckCertificate();
            return false;
        }
        setCAForClientsCerts(authorities, &outOfDate);
        if (outOfDate) {
            DLOG(FATAL, "CA is out of date on the server or the server is unreachable.");
            retryLaterCheckCertificate();
            return false;
        }
    }

    if (!QFile::exists(privateKeyPath())) {
        DLOG(INFO, "No certificate private key yet. Sending a certificate signing request to server %1.",
             AuthRestClient::instance()->host());
        return sendCertificateSigningRequest();
    }
    if (QFile::exists(certificatePath())) {
        if (!CertAndPKey::isParsable(readIdentityFile(certificatePath()))) {
            DLOG(FATAL, "The certificate file is corrupted. Removing it.");
            QFile::remove(certificatePath());
        } else {
            return updateCertificate();
        }
    }

    DLOG(DEBUG, "No certificate yet. Attempting to fetch it from server.");
    const NetworkReply reply = AuthRestClient::instance()->blockingGetCertificate(commonName);
    if (!reply.errorString.isEmpty()) {
        if (reply.statusCode == 404) {
            DLOG(DEBUG, "The certificate signing request is not accepted yet.");
            retryLaterCheckCertificate();
        } else if (reply.statusCode == 400) {
            DLOG(FATAL, "The server has no certificate and no CSR for this client. Creating a CSR.");
            sendCertificateSigningRequest();
        } else {
            DLOG(FATAL, "Communication error was detected. Due to this error CSR cannot be sent or might be accepted, "
                        "but certificate cannot be retrieved.");
            retryLaterCheckCertificate();
        }
        return false;
    }
    DLOG(INFO, "The new certificate was received from the server with serial %1.",
         QSslCertificate(reply.body, QSsl::Pem).serialNumber());
    return writeCertificateOnDiskAndUpdate(reply.body);
}

QList<QSslCertificate> Security::getCAForClients() const
{
    std::chrono::milliseconds delay = kCaFirstRetryDelay;
    for (int attempt = 1; attempt <= kCaAttempts; ++attempt) {
        if (attempt > 1) {
            DLOG(INFO, "getCAForClients Waiting %1ms before retry %2/%3...", static_cast<qint64>(delay.count()),
                 attempt, kCaAttempts);
            BV::Sleeper::current().sleep(delay);
            delay *= 2;
        }

        const QString caPath = caForClientsPath();
        if (QFile::exists(caPath)) {
            const QList<QSslCertificate> cached = QSslCertificate::fromData(readIdentityFile(caPath), QSsl::Pem);
            const QDateTime validUntil = nowUtc().addDays(kCaMinimumValidityDays);
            const bool valid = !cached.isEmpty() && std::all_of(cached.begin(), cached.end(), [&](const QSslCertificate& ca) {
                return ca.expiryDate().isValid() && ca.expiryDate() >= validUntil;
            });
            if (valid)
                return cached;
            QFile::remove(caPath);
            continue;
        }

        const NetworkReply reply = AuthRestClient::instance()->blockingGetCAForClientsCertificate();
        if (!reply.errorString.isEmpty()) {
            DLOG(FATAL, "Failed to get CA for clients certificate: %1", reply.errorMessage());
            continue;
        }
        const QList<QSslCertificate> downloaded = QSslCertificate::fromData(reply.body, QSsl::Pem);
        if (downloaded.isEmpty()) {
            DLOG(FATAL, "Downloaded CA data is invalid or corrupted.");
            continue;
        }
        if (!BV::FileSystem::writeFileAtomically(caPath, reply.body, kCertificateMode)) {
            DLOG(FATAL, "Failed to open local file (%1) to save CA for clients certificate: %2", caPath,
                 lastErrorText());
            return {};
        }
        const QByteArray certificatePem = readIdentityFile(certificatePath());
        if (!certificatePem.isEmpty()
            && std::none_of(downloaded.begin(), downloaded.end(), [&](const QSslCertificate& ca) {
                   return CertAndPKey::checkSignature(certificatePem, ca);
               })) {
            DLOG(FATAL, "The CA was downloaded but it was not the one used to sign the certificate. Retrying...");
            QFile::remove(privateKeyPath());
            QFile::remove(certificatePath());
        }
        return downloaded;
    }
    DLOG(FATAL, "Maximum retry attempts reached for CA retrieval.");
    return {};
}

bool Security::updateCertificate()
{
    const char* const where = "updateCertificate";
    if (!checkCertificateExpiry() || !checkCRL())
        return false;

    const CertAndPKey identity = getCertificate();
    const QSslCertificate certificate = identity.certificate();
    if (certificate.subjectInfo(QSslCertificate::CommonName).value(0) != getCommonName()) {
        DLOG(FATAL, "[%1]: certificate CN does not match this machine. Retrying...", where);
        sendCertificateSigningRequest();
        return false;
    }
    if (!identity.checkEllipticCurvePublicPrivateKeyPair()) {
        DLOG(FATAL, "[%1]: certificate received from server does not match the private key on disk. Removing "
                    "certificate and retrying...",
             where);
        QFile::remove(certificatePath());
        sendCertificateSigningRequest();
        return false;
    }
    const QByteArray pem = certificate.toPem();
    const QList<QSslCertificate>& authorities = caForClientsCerts();
    if (std::none_of(authorities.begin(), authorities.end(),
                     [&](const QSslCertificate& ca) { return CertAndPKey::checkSignature(pem, ca); })) {
        DLOG(FATAL, "[%1]: certificate signature does not match the server CA. Retrying...", where);
        QFile::remove(caForClientsPath());
        retryLaterCheckCertificate();
        return false;
    }

    const bool rightCurve = identity.hasExpectedCurve();
    if (!rightCurve || !isCompliantWithNATS(certificate)) {
        if (renewalInProgress) {
            DLOG(WARN, "the cert received from the server does not satisfy the prerequisites. Scheduling a renewal later.");
            retryLaterCheckCertificate();
            return false;
        }
        renewalInProgress = true;
        DLOG(WARN, "Renewing client certificate because %1",
             certificate.subjectAlternativeNames().isEmpty() ? "it is not compliant with the NATS service."
                                                             : "its curve is incompatible with TLS 1.2");
        const QSslKey newKey = rightCurve ? QSslKey() : BV::generatePrivateECKey();
        if (renewCertificate(identity, newKey)) {
            DLOG(WARN, "Renewal of client certificate succeeded.");
            renewalInProgress = false;
            return true;
        }
        renewalInProgress = false;
    }

    installIdentity(identity);
    return true;
}

void Security::installIdentity(const CertAndPKey& identity)
{
    BV::SslSocket::setSslServerKey(identity.privateKey());
    BV::SslSocket::setSslServerCertChain({ identity.certificate() });
    QSslConfiguration& configuration = securityContext()->sslConfiguration;
    configuration.setLocalCertificateChain({ identity.certificate() });
    configuration.setPrivateKey(identity.privateKey());
}

bool Security::checkCertificateExpiry()
{
    const QSslCertificate certificate(readIdentityFile(certificatePath()), QSsl::Pem);
    const QDateTime expiry = certificate.expiryDate();
    const QDateTime now = nowUtc();
    if (!expiry.isValid() || expiry < now) {
        DLOG(INFO, "Certificate has expired. Sending a new CSR to the server.");
        sendCertificateSigningRequest();
        return false;
    }
    if (expiry.addMonths(-6) < now) {
        // A service that issues short-lived certificates gets one renewal per check.
        if (m_renewing) {
            DLOG(INFO, "The renewed certificate expires within six months too. Accepting it until the next check.");
            return true;
        }
        DLOG(INFO, "Certificate will expire soon. Renewing it now.");
        return renewCertificate(getCertificate(), QSslKey());
    }
    return true;
}

bool Security::setCertificateContents(const QByteArray& certificatePem, QString* errorText)
{
    if (certificatePem.isEmpty()) {
        *errorText = QStringLiteral("nothing to write");
        return false;
    }
    if (!BV::FileSystem::writeFileAtomically(certificatePath(), certificatePem, kCertificateMode)) {
        *errorText = lastErrorText();
        return false;
    }
    return true;
}

bool Security::writeCertificateOnDiskAndUpdate(const QByteArray& certificatePem)
{
    QString errorText;
    if (!setCertificateContents(certificatePem, &errorText)) {
        DLOG(FATAL, "Failed to write the client certificate file on disk: %1", errorText);
        return false;
    }
    return updateCertificate();
}

bool Security::savePrivateKey(const QSslKey& key)
{
    if (key.isNull())
        return true;
    return BV::FileSystem::writeFileAtomically(privateKeyPath(), key.toPem(), kPrivateKeyMode);
}

bool Security::renewCertificate(const CertAndPKey& current, const QSslKey& newKey)
{
    const bool outer = !m_renewing;
    m_renewing = true;
    const bool renewed = renewCertificateOnce(current, newKey);
    if (outer)
        m_renewing = false;
    return renewed;
}

bool Security::saveNewKey(const QSslKey& newKey)
{
    if (savePrivateKey(newKey))
        return true;
    DLOG(FATAL, "Failed to save the new private key. Keeping the current key and certificate.");
    return false;
}

bool Security::renewCertificateOnce(const CertAndPKey& current, const QSslKey& newKey)
{
    AuthRestClient* service = AuthRestClient::instance();
    const QSslKey newPublicKey = BV::publicKeyFromPrivateKey(newKey);
    // The certificate must be for the new key, or for the current one when the key stays.
    const QSslKey expectedPublicKey = newKey.isNull() ? current.certificate().publicKey() : newPublicKey;
    const char* const mismatch = newKey.isNull() ? "The new certificate received does not match the private key on disk."
                                                 : "The new certificate received does not match the new private key.";
    const auto matches = [&](const QByteArray& body) {
        return CertAndPKey::isParsable(body) && !expectedPublicKey.isNull()
            && QSslCertificate(body, QSsl::Pem).publicKey() == expectedPublicKey;
    };

    const NetworkReply renewal = service->blockingRenewCertificate(current, newPublicKey);
    if (renewal.errorString.isEmpty()) {
        // Nothing is replaced before the reply proves to be a certificate for the right key.
        if (!matches(renewal.body)) {
            DLOG(FATAL, "%1", mismatch);
            return false;
        }
        if (!saveNewKey(newKey))
            return false;
        return writeCertificateOnDiskAndUpdate(renewal.body);
    }

    DLOG(FATAL, "Failed to renew the current certificate: error %1 %2.", renewal.statusCode, renewal.errorDetails);
    const NetworkReply fetched = service->blockingGetCertificate(getCommonName());
    if (!fetched.errorString.isEmpty()) {
        if (fetched.statusCode == 400) {
            if (newKey.isNull())
                return false;
            if (!saveNewKey(newKey))
                return false;
            DLOG(INFO, "Certificate renewal failed (certificate likely not on server anymore), sending CSR to get "
                       "proper certificate with new private key");
            const bool sent = sendCertificateSigningRequest();
            DLOG(INFO, "Certificate renewal failed (certificate likely not on server anymore), CSR sent, result = %1",
                 sent);
            return sent;
        }
        if (fetched.statusCode == 404)
            DLOG(FATAL, "Fetching certificate fails because there is already a CSR but certificate is not available at "
                        "this time.");
        else
            DLOG(FATAL, "Error fetching the certificate. Skipping, retry later.");
        return false;
    }
    if (QSslCertificate(fetched.body, QSsl::Pem) == current.certificate())
        return false;
    if (!matches(fetched.body)) {
        DLOG(FATAL, "%1", mismatch);
        return false;
    }
    if (!saveNewKey(newKey))
        return false;
    return writeCertificateOnDiskAndUpdate(fetched.body);
}

bool Security::checkCRL()
{
    const QSslCertificate certificate(readIdentityFile(certificatePath()), QSsl::Pem);
    if (isCertificateInCrl(certificate)) {
        DLOG(FATAL, "Certificate serial number is in the CRL. Sending CSR to server");
        return sendCertificateSigningRequest();
    }
    return true;
}

QVariantMap Security::createCertificateSigningRequest(const BVIClient& record)
{
    const char* const where = "createCertificateSigningRequest";
    QFile::remove(certificatePath());
    QVariantMap request = record.fieldMap();
    const QString deviceId = record.getDevice_id();
    const QString keyPath = privateKeyPath();

    QByteArray csr;
    if (QFile::exists(keyPath)) {
        bool opened = false;
        const QByteArray keyPem = readIdentityFile(keyPath, &opened);
        if (!opened)
            DLOG(FATAL, "%1: unable to open existing private key for reading %2.", where, keyPath);
        // Tightens the mode of a key left more open; never relaxes it.
        QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner);
        csr = BV::generateCerticateSigningRequestFromExistingPrivateKey(deviceId, keyPem);
    } else {
        // The new key is written to a file that is 0600 from its creation, then put in place.
        QTemporaryFile keyFile(keyPath + QStringLiteral(".XXXXXX"));
        const bool opened = keyFile.open();
        if (!opened)
            DLOG(FATAL, "%1: unable to open existing private key for writing %2.", where, keyPath);
        csr = BV::generateCertificateSigningRequest(deviceId, keyFile);
        if (opened && !renameIntoPlace(keyFile, keyPath))
            DLOG(FATAL, "%1: unable to open existing private key for writing %2.", where, keyPath);
    }
    request.insert(QStringLiteral("csr"), QString::fromLatin1(csr));
    request.insert(QStringLiteral("platform"), QString(QChar(clientPlatformTypeFromSystemVersion())));
    return request;
}

bool Security::handleCSRReply(const NetworkReply& reply)
{
    bool result = false;
    if (!reply.errorString.isEmpty()) {
        const QVariantMap answer = reply.json.toMap();
        if (answer.value(QStringLiteral("csr_already_existed"), false).toBool()) {
            DLOG(INFO, "An enrollment request (and CSR) was already sent.");
            retryLaterCheckCertificate();
        } else {
            DLOG(FATAL, "Failed to send enrollment request (and CSR): error %1 %2", reply.statusCode, reply.errorDetails);
            QFile::remove(privateKeyPath());
            if (reply.statusCode != 400)
                retryLaterCheckCertificate();
        }
    } else {
        DLOG(DEBUG, "Enrollment request (and CSR) was sent successfully.");
        const QByteArray certificate = reply.json.toMap().value(QStringLiteral("certificate")).toString().toUtf8();
        if (!certificate.isEmpty()) {
            result = writeCertificateOnDiskAndUpdate(certificate);
            DLOG(DEBUG, "Write certificate on disk, result = %1.", result);
        } else {
            retryLaterCheckCertificate();
        }
    }
    emit enrollmentDone(reply);
    return result;
}
