#include "QtClient/servers/KioskWebLookups.h"

#include "QtClient/servers/KioskSocket.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/http/BVOneRestClient.h"
#include "core/http/JsonHelpers.h"
#include "core/system/ClientFingerprint.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

std::atomic<std::chrono::milliseconds::rep> g_timeLimitMs { 30000 };

// Starts the look-up of the kind. Its reply reaches done on this thread while the context lives;
// deleting the context aborts it.
void fetchFromWebService(KioskWebLookups::Kind kind, QObject* context, KioskWebLookups::Done done)
{
    BVOneRestClient* client = BVOneRestClient::instance();
    if (kind == KioskWebLookups::Kind::organizationInformation) {
        client->getOrganizationInformation(context, std::move(done));
        return;
    }
    const QString fingerprint = BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint();
    if (kind == KioskWebLookups::Kind::generalInformation)
        client->getKioskInformation(fingerprint, context, std::move(done));
    else
        client->getKioskUsersToInvite(fingerprint, context, std::move(done));
}

} // namespace

KioskWebLookups::KioskWebLookups(QObject* parent)
    : QObject(parent)
{
}

// The contexts are children: look-ups still in flight are aborted with them.
KioskWebLookups::~KioskWebLookups() = default;

std::chrono::milliseconds KioskWebLookups::timeLimit()
{
    return std::chrono::milliseconds(g_timeLimitMs.load());
}

void KioskWebLookups::setTimeLimitForTests(std::chrono::milliseconds limit)
{
    g_timeLimitMs.store(limit.count());
}

std::optional<KioskWebLookups::Kind> KioskWebLookups::kindOf(const QString& name)
{
    if (name == QLatin1String("get_general_information"))
        return Kind::generalInformation;
    if (name == QLatin1String("get_users_to_invite"))
        return Kind::usersToInvite;
    if (name == QLatin1String("get_organization_information"))
        return Kind::organizationInformation;
    return std::nullopt;
}

bool KioskWebLookups::ask(Kind kind, KioskSocket* client, int requestId)
{
    int& waiting = m_waitingPerClient[client];
    if (waiting >= kMaxWaitingPerClient)
        return false;
    ++waiting;
    const auto found = m_inFlight.find(kind);
    if (found != m_inFlight.end()) {
        found->second.waiters.push_back({ client, client, requestId });
        return true;
    }
    auto* context = new QObject(this);
    m_inFlight[kind] = LookUp { context, { { client, client, requestId } } };
    auto* limit = new QTimer(context);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, kind, context] {
        const std::vector<Waiter> waiters = end(kind, context);
        if (dlog_level_enabled(WARN))
            dlog_impl(WARN, qstr("[KioskServer] A web look-up took more than %1 ms, abandoned", timeLimit().count()));
        gpb_kiosk::HttpGetResp response;
        response.set_error(kTimedOut);
        deliver(waiters, response);
    });
    limit->start(timeLimit());
    QThread* issuer = QThread::currentThread();
    fetchFromWebService(kind, context, [this, kind, context, issuer](const NetworkReply& reply) {
        if (QThread::currentThread() != issuer) {
            if (dlog_level_enabled(FATAL))
                dlog_impl(FATAL, "[KioskServer] This continuation must be called from the same thread as the initial call");
            return;
        }
        answer(kind, context, reply);
    });
    return true;
}

std::vector<KioskWebLookups::Waiter> KioskWebLookups::end(Kind kind, const QObject* context)
{
    const auto found = m_inFlight.find(kind);
    if (found == m_inFlight.end() || found->second.context != context)
        return {};
    std::vector<Waiter> waiters = std::move(found->second.waiters);
    // Later: this may run in a slot of the context. Deleting it aborts the request.
    found->second.context->deleteLater();
    m_inFlight.erase(found);
    for (const Waiter& waiter : waiters)
        release(waiter.key);
    return waiters;
}

void KioskWebLookups::deliver(const std::vector<Waiter>& waiters, gpb_kiosk::HttpGetResp& response)
{
    // A client that went meanwhile gets nothing.
    for (const Waiter& waiter : waiters) {
        if (!waiter.client)
            continue;
        response.set_requestid(waiter.requestId);
        waiter.client->deliver(response);
    }
}

void KioskWebLookups::answer(Kind kind, const QObject* context, const NetworkReply& reply)
{
    const std::vector<Waiter> waiters = end(kind, context);
    if (waiters.empty())
        return;
    gpb_kiosk::HttpGetResp response;
    if (!reply.errorString.isEmpty()) {
        const QString message = reply.errorMessage();
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[KioskServer] Request failed: %1\n%2", message,
                                  QString::fromUtf8(jsonSerialize(reply.json))));
        response.set_error(message.toStdString());
    } else {
        response.set_body(reply.body.toStdString());
    }
    deliver(waiters, response);
}

void KioskWebLookups::forget(const KioskSocket* client)
{
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        std::vector<Waiter>& waiters = it->second.waiters;
        std::erase_if(waiters, [client](const Waiter& waiter) { return waiter.key == client; });
        if (!waiters.empty()) {
            ++it;
            continue;
        }
        // Deleting the context aborts the request on the network thread.
        delete it->second.context;
        it = m_inFlight.erase(it);
    }
    m_waitingPerClient.remove(client);
}

void KioskWebLookups::release(const KioskSocket* client)
{
    const auto found = m_waitingPerClient.find(client);
    if (found == m_waitingPerClient.end())
        return;
    if (--found.value() <= 0)
        m_waitingPerClient.erase(found);
}
