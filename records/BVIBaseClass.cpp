#include "records/BVIBaseClass.h"

#include <QByteArray>
#include <QCryptographicHash>

BVIBaseClass::~BVIBaseClass() = default;

void BVIBaseClass::insert(const QString& key, const QVariant& value)
{
    m_fields.insert(key, value);
}

void BVIBaseClass::remove(const QString& key)
{
    m_fields.remove(key);
}

bool BVIBaseClass::isEmpty() const
{
    return m_fields.isEmpty();
}

bool BVIBaseClass::contains(const QString& key) const
{
    return m_fields.contains(key);
}

int BVIBaseClass::size() const
{
    return static_cast<int>(m_fields.size());
}

QVariant BVIBaseClass::value(const QString& key) const
{
    return m_fields.value(key);
}

QVariant BVIBaseClass::value(const QString& key, const QVariant& defaultValue) const
{
    return m_fields.value(key, defaultValue);
}

void BVIBaseClass::initFromVariant(const QVariantMap& map)
{
    m_fields = map;
}

void BVIBaseClass::merge(const QVariantMap& map)
{
    // A copy: the map may be this record's own, which detaches under the inserts.
    const QVariantMap values = map;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_fields.insert(it.key(), it.value());
}

void BVIBaseClass::prune(const QVariantMap& map)
{
    // Collected first, so that a record sharing its map detaches only when something goes.
    QStringList unchanged;
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        const auto other = map.constFind(it.key());
        if (other != map.cend() && other.value() == it.value())
            unchanged.append(it.key());
    }
    for (const QString& key : std::as_const(unchanged))
        m_fields.remove(key);
}

void BVIBaseClass::updateHash(const QStringList& keys)
{
    QCryptographicHash digest(QCryptographicHash::Md5);
    for (const QString& key : keys) {
        digest.addData(QByteArrayView("|", 1));
        digest.addData(m_fields.value(key).toString().toUtf8());
    }
    m_fields.insert(kUniqueHashKey, QVariant(QByteArray("2-") + digest.result().toHex()));
}
