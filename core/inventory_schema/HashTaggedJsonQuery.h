#pragma once

// The JSON map of an inventory query with a hash of it, the key under which a report's result
// is looked up. The hash is taken from the map's own "hash" entry when it holds a number, else
// computed from the map's compact JSON text. It lives in memory only: never store or send it.

#include <QMetaType>
#include <QVariantMap>

#include <cstddef>
#include <functional>
#include <unordered_set>

class HashTaggedJsonQuery : public QVariantMap {
public:
    HashTaggedJsonQuery();
    HashTaggedJsonQuery(const QVariantMap& map);

    // Recomputes the hash from the map.
    void updateHash();
    // The number under "hash" when the map has one, else the computed hash.
    void updateHashFromMap(const QVariantMap& map);

    // The maps are compared; the hash takes no part.
    friend bool operator==(const HashTaggedJsonQuery& a, const HashTaggedJsonQuery& b)
    {
        return static_cast<const QVariantMap&>(a) == static_cast<const QVariantMap&>(b);
    }
    friend bool operator!=(const HashTaggedJsonQuery& a, const HashTaggedJsonQuery& b) { return !(a == b); }

    std::size_t hash = 0;
};

template <>
struct std::hash<HashTaggedJsonQuery> {
    std::size_t operator()(const HashTaggedJsonQuery& query) const noexcept { return query.hash; }
};

using HashTaggedJsonQuerySet = std::unordered_set<HashTaggedJsonQuery>;

Q_DECLARE_METATYPE(HashTaggedJsonQuery)
Q_DECLARE_METATYPE(HashTaggedJsonQuerySet)
