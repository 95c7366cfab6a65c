#include "core/http/InventoryClient.h"

#include <QUrl>

namespace {

// The text as one path segment: "/", "?" and the other reserved characters are encoded.
QString pathSegment(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// "." and ".." move along the path whether encoded or not (URLs decode "%2E"), and an empty
// segment may be folded away: none of them can stand for a value.
bool isUsableSegment(const QString& text)
{
    return !text.isEmpty() && text != QLatin1String(".") && text != QLatin1String("..");
}

} // namespace

InventoryClient::InventoryClient()
    : DjangoRestClient(QString::fromLatin1(kDefaultHost), kDefaultPort, QString::fromLatin1(kPathPrefix), true)
{
}

InventoryClient::~InventoryClient() = default;

NetworkReply InventoryClient::sendAnalytics(const QString& name, const QVariantMap& values)
{
    return blockingPost(QStringLiteral("analytics/%1/").arg(pathSegment(name)), values);
}

NetworkReply InventoryClient::blockingDownloadMacProfile(const QString& profileId, const QString& fingerprint,
                                                         const QString& userName)
{
    if (!isUsableSegment(profileId) || !isUsableSegment(fingerprint)
        || (!userName.isEmpty() && !isUsableSegment(userName)))
        return NetworkReply::cancelled(QStringLiteral("profile request not sent: a value is empty, \".\" or \"..\""));
    QString path = QStringLiteral("mac_profile/%1/%2").arg(pathSegment(profileId), pathSegment(fingerprint));
    if (!userName.isEmpty())
        path += QLatin1Char('/') + pathSegment(userName);
    return blockingGet(path);
}
