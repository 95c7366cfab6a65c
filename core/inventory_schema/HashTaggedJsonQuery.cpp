#include "core/inventory_schema/HashTaggedJsonQuery.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QJsonDocument>

namespace {

const QString kHashKey = QStringLiteral("hash");

std::size_t hashOfJson(const QVariantMap& map)
{
    const QByteArray json = QJsonDocument::fromVariant(QVariant(map)).toJson(QJsonDocument::Compact);
    return qHash(QByteArrayView(json), 0);
}

std::size_t hashForEmpty()
{
    static const std::size_t value = hashOfJson(QVariantMap());
    return value;
}

} // namespace

HashTaggedJsonQuery::HashTaggedJsonQuery()
{
    updateHash();
}

HashTaggedJsonQuery::HashTaggedJsonQuery(const QVariantMap& map) : QVariantMap(map)
{
    updateHashFromMap(map);
}

void HashTaggedJsonQuery::updateHash()
{
    hash = isEmpty() ? hashForEmpty() : hashOfJson(*this);
}

void HashTaggedJsonQuery::updateHashFromMap(const QVariantMap& map)
{
    const auto it = map.constFind(kHashKey);
    if (it != map.cend()) {
        bool ok = false;
        const qulonglong number = it->toULongLong(&ok);
        if (ok) {
            hash = static_cast<std::size_t>(number);
            return;
        }
    }
    updateHash();
}
