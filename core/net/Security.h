#pragma once

// The client identity. What exists so far: the certificate folder with the identity's files,
// the identity read from them, the process's registered identity, and the class-wide part: the
// list of CAs for clients, the revocation list of each of them (downloaded, verified and swapped
// in as a whole), and the revocation queries, which run on any thread (the bus library's too)
// under gRevocationListMutex.

#include "core/crypto/CertAndPKey.h"
#include "core/net/ClientSecurityContext.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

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

// Guards Security::_revocationListVector; held only while the vector is read or swapped.
extern std::mutex gRevocationListMutex;

class Security : public QObject {
    Q_OBJECT
public:
    // The folder's "ca_for_clients.crt".
    static const QString kCaForClientsFileName;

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

    // The CAs for clients. Written only by the identity, on the main thread.
    static QList<QSslCertificate>& caForClientsCerts();
    // A copy for other threads (socket callbacks); setCAForClientsCerts writes under the same lock.
    static QList<QSslCertificate> caForClientsCertsCopy();
    // Stores a list that differs from the current one and refreshes the revocation lists with
    // the out-of-date flag; an equal list changes nothing.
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

signals:
    // New bus connection settings (after each successful certificate check and each newly
    // issued certificate).
    void onMessagingConfigurationChanged(const gpb_server::NatsConfiguration& configuration);

protected:
    Security(const QString& certificateFolder, QString keyFileName, QString certificateFileName,
             QObject* parent = nullptr);

private:
    QDir m_certificateFolder;
    QString m_keyFileName;
    QString m_certificateFileName;
    std::unique_ptr<BV::ClientSecurityContext> m_securityContext;

    static std::vector<CertificateRevocationList> _revocationListVector;
};
