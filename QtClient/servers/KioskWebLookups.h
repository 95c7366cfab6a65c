#pragma once

// The kiosk's web look-ups of one listener thread. At most one look-up of each kind is in flight;
// every request of that kind that comes meanwhile waits for it and gets the same answer under
// its own request id. A client has at most kMaxWaitingPerClient requests waiting; a client that
// goes leaves its requests behind, and a look-up nobody waits for any more is aborted.

#include "core/http/NetworkReply.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class KioskSocket;

class KioskWebLookups : public QObject {
    Q_OBJECT

public:
    enum class Kind { generalInformation, usersToInvite, organizationInformation };
    using Done = std::function<void(const NetworkReply&)>;
    // Starts the look-up of the kind. Its reply reaches done on the caller's thread while the
    // context lives; deleting the context aborts it.
    using Fetch = std::function<void(Kind kind, QObject* context, Done done)>;

    static constexpr int kMaxWaitingPerClient = 8;

    // Fetches from the web service (BVOneRestClient) unless another fetch is given.
    explicit KioskWebLookups(QObject* parent = nullptr, Fetch fetch = {});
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
    void release(const KioskSocket* client);

    Fetch m_fetch;
    std::map<Kind, LookUp> m_inFlight;
    QHash<const KioskSocket*, int> m_waitingPerClient;
};
