#include "tests/support/FakeInventoryService.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace bvtest {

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

QByteArray FakeInventoryService::clientPath(const QString& deviceId)
{
    return "/inv/api/v1/client/" + deviceId.toUtf8();
}

QList<RecordedRequest> FakeInventoryService::uploads() const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest& request : m_server.requests()) {
        if (request.method == "PATCH" && request.path.startsWith("/inv/api/v1/client/"))
            found.append(request);
    }
    return found;
}

QList<QVariantMap> FakeInventoryService::uploadedBodies() const
{
    QList<QVariantMap> bodies;
    for (const RecordedRequest& request : uploads())
        bodies.append(QJsonDocument::fromJson(request.body).object().toVariantMap());
    return bodies;
}

} // namespace bvtest
