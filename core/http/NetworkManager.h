#pragma once

// The one way into the network thread: every HTTP request of the process is handed to the
// NetworkManager, which adds the common headers and the transfer time-out and has a worker on
// the network thread send it. Blocking callers wait on their own thread; asynchronous callers
// get the NetworkReply in a slot, on the receiver's thread.

#include "core/http/NetworkReply.h"
#include "core/http/NetworkReplyWrapper.h"
#include "core/transport/SharedHttpData.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class NetworkManager;

// The administrator a request is made for; an empty key names nobody.
struct AdminInfo {
    QString adminKey;
    QString adminName;
};

namespace NetworkPrivate {

// Lives on the network thread: one QNetworkAccessManager per client certificate, their cookie
// jars kept in step.
class NetworkManagerWorker : public QObject {
    Q_OBJECT

public:
    NetworkManagerWorker();
    ~NetworkManagerWorker() override;

    // The manager for the request's local certificate (the null certificate for none) and trust
    // settings (peer-verify mode and CA certificates), made on first use with the default cookies.
    // At most kKeptManagers are kept: making another frees the least recently used one that has
    // no request left (its kept-alive connections and cookies go with it).
    QNetworkAccessManager* manager(const QNetworkRequest& request);
    static constexpr int kKeptManagers = 8;
    static QByteArray managerKey(const QNetworkRequest& request);

public slots:
    void sendRequest(NetworkPrivate::NetworkReplyWrapper* wrapper, const QNetworkRequest& request,
                     const QByteArray& verb);
    // Cookies of the old host, and those without a domain, move to the new host (lower case).
    void updateCookies(const QString& oldHost, const QString& newHost);
    // The cookies of every manager, and of those made later.
    void setCookies(const QList<QNetworkCookie>& cookies);

private:
    // Frees idle managers, least recently used first, down to kKeptManagers.
    void freeIdleManagers(const QNetworkAccessManager* keep);

    QHash<QByteArray, QNetworkAccessManager*> m_managers;
    // The keys of m_managers, the most recently used last.
    QList<QByteArray> m_recentKeys;
    QList<QNetworkCookie> m_defaultCookies;
};

class NetworkManagerThread : public QThread {
    Q_OBJECT

public:
    explicit NetworkManagerThread(NetworkManager* manager);
    // Ends the event loop and waits for the thread, which deletes the worker.
    ~NetworkManagerThread() override;

protected:
    void run() override;

private:
    NetworkManagerWorker* m_worker;
};

} // namespace NetworkPrivate

class NetworkManager : public QObject {
    Q_OBJECT

public:
    static const QByteArray AdminKeyHeader;
    static const QByteArray AdminNameHeader;
    static const QByteArray AdminAcceptLanguageHeader;
    static const QString AdminAcceptLanguageValue;
    static const QByteArray BrevaneUIHeader;
    static const QByteArray BrevaneUIValue;
    static const QByteArray OsTypeHeader;
    static const QByteArray PlatformHeader;

    // The transfer time-out of a request that sets none.
    static constexpr int kDefaultTransferTimeoutMs = 900000;
    // The errorString of a request that was never sent.
    static const QString kRequestNotSent;

    NetworkManager();
    ~NetworkManager() override;

    // The test override when one is set, else the process-wide manager.
    static NetworkManager* instance();
    // Tests: installs an override (not owned); nullptr removes it.
    static void setQAInstance(NetworkManager* manager);
    // Stops the network thread of instance().
    static void appTerminated();

    // Stops the network thread; every later request fails without being sent.
    void clean();

    AdminInfo adminInfo() const;
    void setAdminInfo(const AdminInfo& admin);
    bool requestsDisabled() const { return m_requestsDisabled.load(); }
    void setRequestsDisabled(bool disabled) { m_requestsDisabled.store(disabled); }

    // The one sending path. Takes the wrapper over. With wait, blocks until the final reply;
    // without, returns a default reply at once. A request not sent gives a failed reply
    // (kRequestNotSent), a wait ended by shutdown another one.
    virtual NetworkReply operateImpl(const QNetworkRequest& request, const QByteArray& verb,
                                     NetworkPrivate::NetworkReplyWrapper* wrapper, bool wait);

    static NetworkReply blockingGet(const QNetworkRequest& request, const std::shared_ptr<QIODevice>& device = {});
    static NetworkReply blockingPut(const QNetworkRequest& request, const QByteArray& body);
    static NetworkReply blockingPost(const QNetworkRequest& request, const QByteArray& body);
    static NetworkReply blockingDelete(const QNetworkRequest& request);
    static NetworkReply blockingPatch(const QNetworkRequest& request, const QByteArray& body);

    // Asynchronous calls: the slot (a member function of the receiver or a function object,
    // taking NetworkReply const&) runs on the receiver's thread; a receiver destroyed first
    // aborts the request and gets no call.
    template <class Receiver, class Slot>
    static void get(const QNetworkRequest& request, Receiver* receiver, Slot slot,
                    const std::shared_ptr<QIODevice>& device = {})
    {
        operate(request, "GET", receiver, slot, SharedHttpData(), false, device);
    }
    template <class Receiver, class Slot>
    static void post(const QNetworkRequest& request, Receiver* receiver, Slot slot, const SharedHttpData& data)
    {
        operate(request, "POST", receiver, slot, data, false, {});
    }
    template <class Receiver, class Slot>
    static void put(const QNetworkRequest& request, Receiver* receiver, Slot slot, const SharedHttpData& data)
    {
        operate(request, "PUT", receiver, slot, data, false, {});
    }
    template <class Receiver, class Slot>
    static void patch(const QNetworkRequest& request, Receiver* receiver, Slot slot, const SharedHttpData& data)
    {
        operate(request, "PATCH", receiver, slot, data, false, {});
    }
    template <class Receiver, class Slot>
    static NetworkReply operate(const QNetworkRequest& request, const QByteArray& verb, Receiver* receiver, Slot slot,
                                const SharedHttpData& data, bool wait, const std::shared_ptr<QIODevice>& device)
    {
        auto* wrapper = new NetworkPrivate::NetworkReplyWrapper(data, device);
        QObject::connect(wrapper, &NetworkPrivate::NetworkReplyWrapper::finished, receiver, slot);
        QObject::connect(receiver, &QObject::destroyed, wrapper,
                         &NetworkPrivate::NetworkReplyWrapper::clearNetworkReplyAndFinish);
        return instance()->operateImpl(request, verb, wrapper, wait);
    }

signals:
    void sendCustomRequest(NetworkPrivate::NetworkReplyWrapper* wrapper, QNetworkRequest request, QByteArray verb);
    void signalUpdateCookies(QString oldHost, QString newHost);
    void signalSetCookies(QList<QNetworkCookie> cookies);

private:
    static NetworkReply blocking(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
                                 const std::shared_ptr<QIODevice>& device);
    QNetworkRequest prepared(const QNetworkRequest& request) const;

    NetworkPrivate::NetworkManagerThread* m_thread = nullptr;
    mutable QMutex m_mutex;
    AdminInfo m_adminInfo;
    std::atomic<bool> m_requestsDisabled { false };
};
