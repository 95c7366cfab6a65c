#pragma once

// The base of every REST client: where a service lives (host, port, path prefix), how the client
// proves itself (shared secret, a client certificate or an administrator per call) and how the
// server is verified. Turns an endpoint path into a prepared request and hands it to the
// NetworkManager; every reply comes back as a NetworkReply, unchanged.

#include "core/crypto/CertAndPKey.h"
#include "core/http/NetworkManager.h"
#include "core/http/NetworkReply.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkCookie>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QVariant>

class RestClient : public QObject {
    Q_OBJECT

public:
    // Guards host, port, path prefix and shared secret of every client; held for one read or
    // write only, never across a network exchange.
    static QMutex g_restClientMutex;

    RestClient(const QString& host, int port, const QString& pathPrefix, bool verifyPeer);
    ~RestClient() override;

    QString host() const;
    int port() const;
    QString pathPrefix() const;
    QString sharedSecret() const;
    bool verifyPeer() const { return m_verifyPeer; }

    // A change from one non-empty host to another moves the cookies of the old host.
    void setHost(const QString& host);
    void setPort(int port);
    // Stored with a final "/" when not empty.
    void setPathPrefix(const QString& prefix);
    virtual void setSharedSecret(const QString& secret);

    // Replaces the cookies of every network manager.
    void setCookies(const QList<QNetworkCookie>& cookies);

    // The pinned server certificate: while one is stored, servers are verified against it alone.
    static QSslCertificate getBvxserverCertificate();
    static void setBvxserverCertificate(const QSslCertificate& certificate);

    // "https://host:port/<prefix><path>"; the path carries its query.
    QString getFullUrl(const QString& path) const;

    virtual QNetworkRequest request(const QString& path, const QByteArray& contentType,
                                    const CertAndPKey& clientCertificate, const AdminInfo& admin) const;

protected:
    // Accessors for subclasses that update several fields under one lock.
    QString m_host;
    int m_port = 0;
    QString m_pathPrefix;
    QString m_sharedSecret;

private:
    const bool m_verifyPeer;
};
