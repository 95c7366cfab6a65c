#include "core/http/DashboardAnnotationHandler.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/http/DjangoService.h"

#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent>

namespace BV {

namespace {

long long createAnnotation(const QList<QString>& tags, const QString& description)
{
    const long long now = Clock::current().msecsSinceEpoch();
    const NetworkReply reply = BVSingleton<DjangoService>::instance()->blockingCreateDashboardSingleAnnotation(tags, description, now);
    const QVariantMap body = reply.json.toMap();
    if (!reply.errorString.isEmpty() || !body.contains(QStringLiteral("id")))
        return 0;
    return body.value(QStringLiteral("id")).toLongLong();
}

void updateToRegion(const QList<QString>& tags, const QString& description, long long timeEnd, QFuture<long long> id)
{
    if (id.isCanceled())
        return;
    id.waitForFinished();
    const long long annotationId = id.resultCount() > 0 ? id.result() : 0;
    if (annotationId <= 0) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, QStringLiteral("Failed to create Dashboard annotation. No annotation ID found."));
        return;
    }
    const NetworkReply reply = BVSingleton<DjangoService>::instance()->blockingUpdateDashboardAnnotationToRegion(
        tags, description, timeEnd, annotationId);
    if (!reply.errorString.isEmpty() && dlog_level_enabled(FATAL))
        dlog_impl(FATAL, QStringLiteral("Failed to update Dashboard annotation."));
}

// Started, finished and canceled, without a result.
QFuture<long long> canceledFuture()
{
    QPromise<long long> promise;
    promise.start();
    promise.future().cancel();
    promise.finish();
    return promise.future();
}

} // namespace

DashboardAnnotationHandler* DashboardAnnotationHandler::instance()
{
    return BVSingleton<DashboardAnnotationHandler>::instance();
}

DashboardAnnotationHandler::DashboardAnnotationHandler()
    : m_annotationId(canceledFuture())
{
}

void DashboardAnnotationHandler::createSingleAnnotation(const QList<QString>& tags, const QString& description)
{
    m_annotationId = QtConcurrent::run(QThreadPool::globalInstance(), createAnnotation, tags, description);
}

void DashboardAnnotationHandler::updateAnnotation(const QList<QString>& tags, const QString& description)
{
    const long long timeEnd = Clock::current().msecsSinceEpoch();
    (void)QtConcurrent::run(QThreadPool::globalInstance(), updateToRegion, tags, description, timeEnd, m_annotationId);
}

} // namespace BV
