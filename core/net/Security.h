#pragma once

// The client identity: the certificate and key in the certificate folder, their life cycle
// (CA for clients, fetching, acceptance, renewal, expiry and revocation checks on timers), and
// the class-wide part: the list of CAs for clients, the revocation list of each of them
// (downloaded, verified and swapped in as a whole), and the revocation queries, which run on any
// thread (the bus library's too) under gRevocationListMutex. The concrete identity supplies the
// enrolment and the common name.

#include "core/crypto/CertAndPKey.h"
#include "core/net/ClientSecurityContext.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>
#include <QVariantMap>

#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace gpb_server {
class NatsConfiguration;
} // namespace gpb_server

// One revocation list: the raw bytes as given, and, when they are a PEM CRL, the parsed list with
// its revoked serial numbers.
class CertificateRevocationList {
public:
    explicit CertificateRevocationList(const QByteArray& data);

    const QByteArray& data() const { return m_data; }
    bool isParsed() const { return m_crl != nullptr; }

    // The revoked serials that fit a signed 64-bit integer; only present when parsed.
    const std::optional<std::set<long long>>& revokedSerials() const { return m_revokedSerials; }
    // Every revoked serial, as normalisedSerial() writes it; only present when parsed.
    const std::optional<std::set<QByteArray>>& revokedSerialTexts() const { return m_revokedSerialTexts; }
    bool containsSerial(const QByteArray& normalised) const;

    // True when the list is parsed, the certificate is not null and the list's signature
    // verifies with the certificate's public key.
    bool checkSignature(const QSslCertificate& caCertificate) const;
    // The next-update time in local time; invalid without list or next-update field.
    QDateTime nextUpdate() const;
    // True when nextUpdate() lies before the clock's now, or is invalid.
    bool isExpired() const;

    // A serial number as upper-case hex without leading zeros ("0" for zero, "-" before a
    // negative one); empty for none.
    static QByteArray normalisedSerial(const ASN1_INTEGER* serial);
    static QByteArray normalisedSerial(const QSslCertificate& certificate);

private:
    struct CrlFree {
        void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
    };

    QByteArray m_data;
    std::unique_ptr<X509_CRL, CrlFree> m_crl;
    std::optional<std::set<long long>> m_revokedSerials;
    std::optional<std::set<QByteArray>> m_revokedSerialTexts;
};

class BVIClient;
class NetworkReply;

// Guards Security::_revocationListVector; held only while the vector is read or swapped.
extern std::mutex gRevocationListMutex;

class Security : public QObject {
    Q_OBJECT
public:
    // The folder's "ca_for_clients.crt".
    static const QString kCaForClientsFileName;
    // A cached CA for clients must stay valid at least this long.
    static constexpr int kCaMinimumValidityDays = 365;
    static constexpr int kCaAttempts = 3;
    static constexpr std::chrono::milliseconds kCaFirstRetryDelay { 1000 };
    // The period of the expiry check.
    static constexpr std::chrono::seconds kExpiryCheckPeriod { 86400 };
    // The check after a revocation-list refresh.
    static constexpr std::chrono::milliseconds kCheckAfterCrlRefresh { 60000 };

    ~Security() override;

    QString privateKeyPath() const;
    QString certificatePath() const;
    QString caForClientsPath() const;
    // The PEM certificate of the certificate file and the EC key of the key file (PEM, no pass
    // phrase); either part is null when its file is missing or unreadable.
    CertAndPKey getCertificate() const;

    // The process's client identity, or null; the identity registers itself (not owned).
    static Security* clientIdentity();
    static void setClientIdentity(Security* identity);

    // The context every outgoing link is copied from: made on first call with TLS and no
    // callback, owned by the identity.
    BV::ClientSecurityContext* securityContext();

    // At least one subject alternative name of any kind.
    static bool isCompliantWithNATS(const QSslCertificate& certificate);
    // No DNS alternative name, or one that is a valid client host name (case-sensitive).
    static bool hasRightClientSubjectAlternativeName(const QSslCertificate& certificate);

    // The enrolment body: the record's fields, "csr" for the key in the key file (a new key
    // when there is none) and "platform". Removes the certificate file first.
    QVariantMap createCertificateSigningRequest(const BVIClient& record);
    // The certificate service's answer to an enrolment; true when a certificate came with it
    // and was accepted.
    bool handleCSRReply(const NetworkReply& reply);

    // The pending recheck's delay; nothing when none is armed.
    std::optional<std::chrono::milliseconds> pendingRecheck() const;
    int recheckTimerId() const { return recheckTimer.timerId(); }
    int expiryTimerId() const { return expiryTimer.timerId(); }

    // Drops the client certificate and key from the sockets' identity after a failed check.
    virtual void fallbackToUntrusted() = 0;
    // One certificate check; true when a usable certificate is installed.
    virtual bool checkCertificateImpl() = 0;
    // Enrols with a new certificate signing request.
    virtual bool sendCertificateSigningRequest() = 0;
    // Arms the recheck for a later check.
    virtual void retryLaterCheckCertificate() = 0;
    // The common name this machine's certificate must carry.
    virtual QString getCommonName() const = 0;
    // Writes the certificate (PEM) and accepts it.
    virtual bool writeCertificateOnDiskAndUpdate(const QByteArray& certificatePem);
    // Sends a request when the certificate has expired, renews it when it expires within six
    // months; true otherwise.
    virtual bool checkCertificateExpiry();

    // The CAs for clients. Written only by the identity, on the main thread.
    static QList<QSslCertificate>& caForClientsCerts();
    // A copy for other threads (socket callbacks); setCAForClientsCerts writes under the same lock.
    static QList<QSslCertificate> caForClientsCertsCopy();
    // Stores a list that differs from the current one and refreshes the revocation lists with
    // the out-of-date flag; an equal list refreshes them only when the last refresh failed.
    static void setCAForClientsCerts(const QList<QSslCertificate>& certificates, bool* outOfDate);
    // Downloads and verifies the list of every CA for clients and swaps them in together; any
    // failure keeps the loaded lists. A list that fails its signature check sets *outOfDate.
    static void updateRevokedSerialNumbersAndCheckCA(bool* outOfDate);

    // True when a loaded list revokes that serial (serials that fit 64 bits only).
    static bool isRevoked(long long serialNumber);
    // True when a loaded list revokes the certificate's full serial number.
    static bool isCertificateInCrl(const QSslCertificate& certificate);
    // Every revoked serial of every loaded list.
    static long long revocationCount();
    // Every loaded list's raw bytes, back to back in list order; empty when none is loaded.
    static QByteArray revocationListData();
    // Replaces the loaded lists in one step (the end of a refresh).
    static void replaceRevocationLists(std::vector<CertificateRevocationList> lists);

public slots:
    // Runs a check on the identity's thread.
    void checkCertificate();
    // The trust store's CAs become the sockets' trusted CAs.
    void updateCaCertificates(const QSslConfiguration& configuration);
    // Refreshes the revocation lists and checks the certificate a minute later.
    void getCRL();
    // Refreshes the revocation lists; checks after the delay unless it is negative.
    void getCRLWithDelayForCertificate(int delayMs);

signals:
    void signalCheckCertificate();
    void enrollmentDone(const NetworkReply& reply);
    void signalCRLUpdated();
    // New bus connection settings (after each successful certificate check and each newly
    // issued certificate).
    void onMessagingConfigurationChanged(const gpb_server::NatsConfiguration& configuration);
    void caUpdated();

protected:
    Security(const QString& certificateFolder, QString keyFileName, QString certificateFileName,
             QObject* parent = nullptr);

    void timerEvent(QTimerEvent* event) override;

    // The whole check against the certificate service (CA, key, certificate).
    bool fetchCertificateFromMDM();
    // The CAs for clients: the cached file when still valid, else downloaded (three attempts).
    QList<QSslCertificate> getCAForClients() const;
    // The acceptance of the stored certificate; true when it is installed.
    bool updateCertificate();
    // Renews the identity's certificate for the new key (null: the current key).
    bool renewCertificate(const CertAndPKey& current, const QSslKey& newKey);
    // Sends a request when the stored certificate is revoked; true otherwise.
    bool checkCRL();
    // Replaces the key file with the key (PEM, no pass phrase), mode 0600; a null key is skipped.
    virtual bool savePrivateKey(const QSslKey& key);

    // Any thread: the timer is started on the identity's thread.
    void armRecheck(std::chrono::milliseconds delay);
    // The file's content; empty when it cannot be read, is no regular file or is too large.
    static QByteArray readIdentityFile(const QString& path, bool* opened = nullptr);
    // The certificate and key become the identity of accepted and outgoing TLS sockets.
    void installIdentity(const CertAndPKey& identity);

    QBasicTimer recheckTimer;
    QBasicTimer expiryTimer;
    bool renewalInProgress = false;
    // Set while a renewal runs: the acceptance of its certificate renews nothing again.
    bool m_renewing = false;

private slots:
    void slotCheckCertificate();

private:
    bool setCertificateContents(const QByteArray& certificatePem, QString* errorText);
    bool renewCertificateOnce(const CertAndPKey& current, const QSslKey& newKey);
    // Saves the new key; on failure logs it and the current key and certificate stay.
    bool saveNewKey(const QSslKey& newKey);


    QDir m_certificateFolder;
    QString m_keyFileName;
    QString m_certificateFileName;
    std::chrono::milliseconds m_recheckDelay { 0 };
    std::unique_ptr<BV::ClientSecurityContext> m_securityContext;
    // The identity as last read, with the stamps of its files then: while neither file changes,
    // it is not read and decoded again.
    struct IdentityRead {
        QByteArray stamps;
        CertAndPKey identity;
    };
    mutable std::mutex m_identityMutex;
    mutable std::optional<IdentityRead> m_identityRead;

    static std::vector<CertificateRevocationList> _revocationListVector;
};
