#pragma once

// The base of every inventory record: one field map from the inventory service's wire field
// names to values, in ascending key order. The record classes generated from the definitions
// under records/definitions add typed accessors over this map and nothing else; copies share
// the map until one of them changes it.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class ComponentClass;
class ComponentField;
class QDate;
class QDateTime;
template <class T>
class JsonObjectList;

class BVIBaseClass {
public:
    BVIBaseClass() = default;
    BVIBaseClass(const BVIBaseClass&) = default;
    BVIBaseClass(BVIBaseClass&&) noexcept = default;
    BVIBaseClass& operator=(const BVIBaseClass&) = default;
    BVIBaseClass& operator=(BVIBaseClass&&) noexcept = default;
    virtual ~BVIBaseClass();

    // Not virtual: records with unique-together keys hide it with one that refreshes the hash.
    void insert(const QString& key, const QVariant& value);
    void remove(const QString& key);
    bool isEmpty() const;
    // True also when the value under the key is null.
    bool contains(const QString& key) const;
    int size() const;
    // The stored value; the null variant, or the default, when the key is absent.
    QVariant value(const QString& key) const;
    QVariant value(const QString& key, const QVariant& defaultValue) const;

    // Makes the map the record's own, shared with the caller's.
    void initFromVariant(const QVariantMap& map);
    // Every entry of the map, in key order, through the base insert: nested values are
    // replaced whole and the hash is not refreshed.
    void merge(const QVariantMap& map);
    // Removes the entries that the map holds under the same key with an equal value.
    void prune(const QVariantMap& map);
    // "unique_hash": "2-" and the MD5 hex of "|" and the value's text for each key, in order.
    void updateHash(const QStringList& keys);

    const QVariantMap& fieldMap() const { return m_fields; }

    inline static const QString kUniqueHashKey = QStringLiteral("unique_hash");

private:
    QVariantMap m_fields;
};
