#pragma once

// The client identity. What exists so far: the certificate folder with the identity's files,
// the identity read from them, the process's registered identity, and the class-wide
// revocation-list state: the lists loaded for the CAs for clients, read on any thread (the bus
// library's too) under gRevocationListMutex.

#include "core/crypto/CertAndPKey.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QString>

#include <mutex>
#include <optional>
#include <set>
#include <vector>

// One revocation list: the raw bytes as given, and, when they are a PEM CRL, the revoked serial
// numbers that fit a signed 64-bit integer.
class CertificateRevocationList {
public:
    explicit CertificateRevocationList(const QByteArray& data);

    const QByteArray& data() const { return m_data; }
    bool isParsed() const { return m_revokedSerials.has_value(); }
    const std::optional<std::set<long long>>& revokedSerials() const { return m_revokedSerials; }

private:
    QByteArray m_data;
    std::optional<std::set<long long>> m_revokedSerials;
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

    static std::vector<CertificateRevocationList> _revocationListVector;
};
