#include "core/http/InventoryClient.h"

#include <QUrl>

InventoryClient::InventoryClient()
    : DjangoRestClient(QString::fromLatin1(kDefaultHost), kDefaultPort, QString::fromLatin1(kPathPrefix), true)
{
}

InventoryClient::~InventoryClient() = default;

NetworkReply InventoryClient::sendAnalytics(const QString& name, const QVariantMap& values)
{
    // One path segment, whatever the name holds.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(name));
    return blockingPost(QStringLiteral("analytics/%1/").arg(segment), values);
}
