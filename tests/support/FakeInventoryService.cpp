#include "tests/support/FakeInventoryService.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace bvtest {

namespace {

const QByteArray kUpgradeCheckPrefix = "/inv/api/v1/upgrade/client/";
const QByteArray kPackagePrefix = "/packages/bvcld-upgrader-";

QList<RecordedRequest> requestsTo(const HttpsTestServer& server, const QByteArray& method, const QByteArray& prefix)
{
    QList<RecordedRequest> found;
    for (const RecordedRequest& request : server.requests()) {
        if (request.method == method && request.path.startsWith(prefix))
            found.append(request);
    }
    return found;
}

} // namespace

FakeInventoryService::FakeInventoryService(TestCertificates& certificates)
    : m_server(certificates)
{
    answer({ Answer() });
    m_server.route("PATCH", "/inv/api/v1/client/*", [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Answer& next = m_answers.at(qMin(m_next, int(m_answers.size()) - 1));
        ++m_next;
        ScriptedReply reply = ScriptedReply::json(next.status, next.body);
        if (!next.retryAfter.isNull())
            reply.header("Retry-After", next.retryAfter);
        return reply;
    });
}

void FakeInventoryService::answer(const QList<Answer>& answers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers = answers.isEmpty() ? QList<Answer> { Answer() } : answers;
    m_next = 0;
}

void FakeInventoryService::offerUpgrader(const UpgraderRelease& upgradeTo, const UpgraderRelease& rollbackTo)
{
    QJsonObject answer;
    for (const auto& [name, release] : { std::pair { "upgrade_to", upgradeTo }, std::pair { "rollback_to", rollbackTo } }) {
        if (release.version.isEmpty())
            continue;
        const QByteArray path = kPackagePrefix + release.version.toUtf8() + ".pkg";
        m_server.route("GET", path, ScriptedReply::text(200, release.package, "application/octet-stream"));
        answer.insert(QLatin1String(name),
                      QJsonObject { { QStringLiteral("version"), release.version },
                                    { QStringLiteral("package_url"), m_server.url(QString::fromUtf8(path)).toString() } });
    }
    m_server.route("GET", kUpgradeCheckPrefix + '*',
                   ScriptedReply::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}

QList<RecordedRequest> FakeInventoryService::upgraderChecks() const
{
    return requestsTo(m_server, "GET", kUpgradeCheckPrefix);
}

QList<RecordedRequest> FakeInventoryService::packageDownloads() const
{
    return requestsTo(m_server, "GET", kPackagePrefix);
}

QByteArray FakeInventoryService::clientPath(const QString& deviceId)
{
    return "/inv/api/v1/client/" + deviceId.toUtf8();
}

QList<RecordedRequest> FakeInventoryService::uploads() const
{
    return requestsTo(m_server, "PATCH", "/inv/api/v1/client/");
}

QList<QVariantMap> FakeInventoryService::uploadedBodies() const
{
    QList<QVariantMap> bodies;
    for (const RecordedRequest& request : uploads())
        bodies.append(QJsonDocument::fromJson(request.body).object().toVariantMap());
    return bodies;
}

} // namespace bvtest
