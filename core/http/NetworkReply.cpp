#include "core/http/NetworkReply.h"

#include "core/foundation/DLog.h"

namespace {

constexpr int kDefaultRetryAfterSeconds = 60;
constexpr int kMaxRetryAfterSeconds = 600;

} // namespace

NetworkReply NetworkReply::cancelled(const QString& reason)
{
    NetworkReply reply;
    reply.networkError = QNetworkReply::OperationCanceledError;
    reply.statusCode = -QNetworkReply::OperationCanceledError;
    reply.errorString = reason;
    return reply;
}

QString NetworkReply::errorMessage() const
{
    if (errorDetails.isEmpty())
        return errorString;
    return errorString + qstr(": %1", errorDetails);
}

QByteArray NetworkReply::replyHeader(const QByteArray& name) const
{
    for (const QNetworkReply::RawHeaderPair& header : rawHeaders) {
        if (header.first == name)
            return header.second;
    }
    return {};
}

int NetworkReply::retryAfter() const
{
    bool isNumber = false;
    const qlonglong seconds = replyHeader("Retry-After").toLongLong(&isNumber, 10);
    if (!isNumber)
        return kDefaultRetryAfterSeconds;
    if (seconds >= 1 && seconds <= kMaxRetryAfterSeconds)
        return static_cast<int>(seconds);
    DLOG(TRACE, "Received an invalid retry after interval: %1 sec, defaulting to: %2 sec", seconds,
         kMaxRetryAfterSeconds);
    return kMaxRetryAfterSeconds;
}

QString NetworkReply::jsonDetails() const
{
    return json.toMap().value(QStringLiteral("details")).toString();
}

bool NetworkReply::hasJsonDetails() const
{
    return json.toMap().contains(QStringLiteral("details"));
}
