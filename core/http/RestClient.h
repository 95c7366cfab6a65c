#pragma once

// The base of every REST client: where a service lives (host, port, path prefix), how the client
// proves itself (shared secret, a client certificate or an administrator per call) and how the
// server is verified. Turns an endpoint path into a prepared request and hands it to the
// NetworkManager; every reply comes back as a NetworkReply, unchanged.

#include "core/crypto/CertAndPKey.h"
#include "core/http/NetworkManager.h"
#include "core/http/NetworkReply.h"
#include "core/transport/SharedHttpData.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkCookie>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <concepts>

// The values the typed REST calls take, as the variants that go out as JSON.
inline QVariant toRestValue(const QVariant& value) { return value; }
inline QVariant toRestValue(const QVariantMap& value) { return value; }
inline QVariant toRestValue(const QVariantList& value) { return value; }
inline QVariant toRestValue(const QStringList& value) { return value; }
inline QVariant toRestValue(const QString& value) { return value; }
inline QVariant toRestValue(int value) { return value; }
inline QVariant toRestValue(bool value) { return value; }
// Each element a JSON number.
QVariant toRestValue(const QList<unsigned int>& values);
// Record lists and other values with a conversion of their own.
template <class T>
    requires requires(const T& value) { QVariant(value.toVariant()); }
QVariant toRestValue(const T& value)
{
    return QVariant(value.toVariant());
}

// The types the typed calls take (no implicit conversions: bytes are never taken for a value).
template <class T>
concept RestValue = std::same_as<T, QVariantMap> || std::same_as<T, QVariantList> || std::same_as<T, QStringList>
    || std::same_as<T, QList<unsigned int>> || std::same_as<T, QString> || std::same_as<T, int>
    || std::same_as<T, bool> || requires(const T& value) { QVariant(value.toVariant()); };

class RestClient : public QObject {
    Q_OBJECT

public:
    // Guards host, port, path prefix and shared secret of every client; held for one read or
    // write only, never across a network exchange.
    static QMutex g_restClientMutex;

    static const QByteArray kJsonContentType;
    static const QByteArray kOctetStreamContentType;
    static const QByteArray kAuthorizationHeader;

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

    // The text as one path segment or query value: every character but letters, digits and
    // "-._~" percent-encoded, so "/", "?", "&", "=" and "#" stay inside it.
    static QString encodedUrlPart(const QString& text);

    virtual QNetworkRequest request(const QString& path, const QByteArray& contentType,
                                    const CertAndPKey& clientCertificate, const AdminInfo& admin) const;

    // Blocking calls: one request each, the reply as it came.
    NetworkReply blockingGet(const QString& path, const CertAndPKey& clientCertificate = {});
    NetworkReply blockingPost(const QString& path, const CertAndPKey& clientCertificate, const QByteArray& body,
                              const QByteArray& contentType);
    NetworkReply blockingPost(const QString& path, const QByteArray& body, const QByteArray& contentType,
                              const AdminInfo& admin = {});
    NetworkReply blockingPost(const QString& path, const QVariant& value, const AdminInfo& admin = {});
    NetworkReply blockingPut(const QString& path, const QVariant& value, const AdminInfo& admin = {});
    // The bytes as "application/octet-stream".
    NetworkReply blockingPut(const QString& path, const QByteArray& body);
    NetworkReply blockingDelete(const QString& path, const AdminInfo& admin = {});
    NetworkReply blockingPatch(const QString& path, const QVariant& value);

    template <RestValue T>
    NetworkReply blockingPost(const QString& path, const T& value, const AdminInfo& admin = {})
    {
        return blockingPost(path, toRestValue(value), admin);
    }
    template <RestValue T>
    NetworkReply blockingPut(const QString& path, const T& value, const AdminInfo& admin = {})
    {
        return blockingPut(path, toRestValue(value), admin);
    }
    template <RestValue T>
    NetworkReply blockingPatch(const QString& path, const T& value)
    {
        return blockingPatch(path, toRestValue(value));
    }

    // Asynchronous calls: the slot gets the reply on the receiver's thread (see NetworkManager).
    template <class Receiver, class Slot>
    void get(const QString& path, Receiver* receiver, Slot slot) const
    {
        NetworkManager::get(request(path, QByteArray(), CertAndPKey(), AdminInfo()), receiver, slot);
    }
    template <class Receiver, class Slot, RestValue T>
    void post(const QString& path, Receiver* receiver, Slot slot, const T& value) const
    {
        NetworkManager::post(request(path, kJsonContentType, CertAndPKey(), AdminInfo()), receiver, slot,
                             jsonBody(toRestValue(value)));
    }
    template <class Receiver, class Slot>
    void put(const QString& path, Receiver* receiver, Slot slot, const QByteArray& body,
             const QByteArray& contentType) const
    {
        NetworkManager::put(request(path, contentType, CertAndPKey(), AdminInfo()), receiver, slot,
                            SharedHttpData(body, QByteArray()));
    }
    template <class Receiver, class Slot, RestValue T>
    void put(const QString& path, Receiver* receiver, Slot slot, const T& value) const
    {
        NetworkManager::put(request(path, kJsonContentType, CertAndPKey(), AdminInfo()), receiver, slot,
                            jsonBody(toRestValue(value)));
    }
    template <class Receiver, class Slot, RestValue T>
    void patch(const QString& path, Receiver* receiver, Slot slot, const T& value) const
    {
        NetworkManager::patch(request(path, kJsonContentType, CertAndPKey(), AdminInfo()), receiver, slot,
                              jsonBody(toRestValue(value)));
    }

protected:
    // The POST of a body that holds a password: never written to the log.
    NetworkReply blockingPostUnlogged(const QString& path, const QByteArray& body, const QByteArray& contentType,
                                      const AdminInfo& admin = {});

    // Fields for subclasses that read or update several of them under one lock.
    QString m_host;
    int m_port = 0;
    QString m_pathPrefix;
    QString m_sharedSecret;

private:
    static SharedHttpData jsonBody(const QVariant& value);
    // The TRACE line of a call with a body, secrets left out.
    void traceBody(const char* call, const QNetworkRequest& request, const QByteArray& body) const;

    const bool m_verifyPeer;
};
