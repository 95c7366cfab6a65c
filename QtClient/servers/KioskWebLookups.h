#pragma once

// The kiosk's web look-ups of one listener thread. At most one look-up of each kind is in flight;
// every request of that kind that comes meanwhile waits for it and gets the same answer under
// its own request id. A client has at most kMaxWaitingPerClient requests waiting; a client that
// goes leaves its requests behind, and a look-up nobody waits for any more is aborted. A look-up
// still in flight after timeLimit() is aborted and its requests answered with kTimedOut, so the
// next request of the kind looks up again.

#include "core/http/NetworkReply.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace gpb_kiosk {
class HttpGetResp;
} // namespace gpb_kiosk

class KioskSocket;

class KioskWebLookups : public QObject {
    Q_OBJECT

public:
    enum class Kind { generalInformation, usersToInvite, organizationInformation };
    using Done = std::function<void(const NetworkReply&)>;

    static constexpr int kMaxWaitingPerClient = 8;
    static constexpr char kTimedOut[] = "The web look-up took too long";
    // 30 s unless a test sets another.
    static std::chrono::milliseconds timeLimit();
    static void setTimeLimitForTests(std::chrono::milliseconds limit);

    // Looks up from the web service (BVOneRestClient).
    explicit KioskWebLookups(QObject* parent = nullptr);
    ~KioskWebLookups() override;

    // The kind of a request's "kind" text; nullopt for one the daemon does not know.
    static std::optional<Kind> kindOf(const QString& name);

    // Joins the client's request to the look-up of the kind, starting one when none is in
    // flight; false, and nothing joined, when the client has kMaxWaitingPerClient waiting.
    bool ask(Kind kind, KioskSocket* client, int requestId);
    // Drops the client's waiting requests; a look-up left without any is aborted.
    void forget(const KioskSocket* client);

    int waitingOf(const KioskSocket* client) const { return m_waitingPerClient.value(client); }
    int inFlight() const { return static_cast<int>(m_inFlight.size()); }

private:
    struct Waiter {
        QPointer<KioskSocket> client;
        const KioskSocket* key = nullptr;
        int requestId = 0;
    };
    struct LookUp {
        QObject* context = nullptr;
        std::vector<Waiter> waiters;
    };

    void answer(Kind kind, const QObject* context, const NetworkReply& reply);
    // Ends the look-up of the kind made with the context, if it is still in flight; its waiters.
    std::vector<Waiter> end(Kind kind, const QObject* context);
    void deliver(const std::vector<Waiter>& waiters, gpb_kiosk::HttpGetResp& response);
    void release(const KioskSocket* client);

    std::map<Kind, LookUp> m_inFlight;
    QHash<const KioskSocket*, int> m_waitingPerClient;
};
