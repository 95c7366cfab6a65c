#include "core/inventory_schema/HashTaggedJsonQuery.h"
#include "core/inventory_schema/InventorySchemaMetaTypes.h"

#include "tests/core/inventory_schema/SchemaFixtures.h"

#include <QHashFunctions>
#include <QJsonDocument>
#include <QMetaType>

#include <gtest/gtest.h>

namespace {

using schematest::jsonObject;

const QByteArray kQuery = R"({"main_component": "Client", "fields": ["name", "serial"],
                              "criteria": {"logic": "and", "expressions": []}})";

std::size_t hashOfCompactJson(const QVariantMap& map)
{
    return qHash(QByteArrayView(QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact)), 0);
}

TEST(HashTaggedJsonQuery, EqualMapsGiveEqualKeysWithTheHashOfTheirCompactJson)
{
    const HashTaggedJsonQuery one(jsonObject(kQuery));
    const HashTaggedJsonQuery two(jsonObject(kQuery));
    EXPECT_EQ(one, two);
    EXPECT_EQ(one.hash, two.hash);
    EXPECT_EQ(one.hash, hashOfCompactJson(jsonObject(kQuery)));

    QVariantMap other = jsonObject(kQuery);
    other.insert(QStringLiteral("main_component"), QStringLiteral("Application"));
    EXPECT_NE(HashTaggedJsonQuery(other).hash, one.hash);
    EXPECT_NE(HashTaggedJsonQuery(other), one);
}

TEST(HashTaggedJsonQuery, ANumberUnderHashIsTakenAsTheHash)
{
    QVariantMap map = jsonObject(kQuery);
    map.insert(QStringLiteral("hash"), 42);
    EXPECT_EQ(HashTaggedJsonQuery(map).hash, 42u);
    map.insert(QStringLiteral("hash"), QStringLiteral("42"));
    EXPECT_EQ(HashTaggedJsonQuery(map).hash, 42u);

    // No number: the whole map is hashed, its "hash" entry included.
    map.insert(QStringLiteral("hash"), QStringLiteral("not a number"));
    const HashTaggedJsonQuery computed(map);
    EXPECT_EQ(computed.hash, hashOfCompactJson(map));
    EXPECT_NE(computed.hash, HashTaggedJsonQuery(jsonObject(kQuery)).hash);
    EXPECT_TRUE(computed.contains(QStringLiteral("hash")));
}

TEST(HashTaggedJsonQuery, TheHashEntryTakesPartInEqualityButTheHashDoesNot)
{
    QVariantMap first = jsonObject(kQuery);
    first.insert(QStringLiteral("hash"), 1);
    QVariantMap second = jsonObject(kQuery);
    second.insert(QStringLiteral("hash"), 2);
    EXPECT_NE(HashTaggedJsonQuery(first), HashTaggedJsonQuery(second));

    HashTaggedJsonQuery retagged(jsonObject(kQuery));
    retagged.hash = 7;
    EXPECT_EQ(retagged, HashTaggedJsonQuery(jsonObject(kQuery)));
}

TEST(HashTaggedJsonQuery, DefaultAndEmptyKeysShareTheHashOfTheEmptyMap)
{
    const HashTaggedJsonQuery fresh;
    const HashTaggedJsonQuery empty { QVariantMap() };
    EXPECT_EQ(fresh.hash, empty.hash);
    EXPECT_EQ(fresh.hash, hashOfCompactJson(QVariantMap()));
    EXPECT_EQ(fresh, empty);

    HashTaggedJsonQuery grown;
    grown.insert(QStringLiteral("a"), 1);
    grown.updateHash();
    EXPECT_EQ(grown.hash, hashOfCompactJson(QVariantMap { { "a", 1 } }));
    grown.clear();
    grown.updateHash();
    EXPECT_EQ(grown.hash, fresh.hash);
}

TEST(HashTaggedJsonQuery, ServesAsKeyOfAnUnorderedSetAndInVariants)
{
    registerInventorySchemaMetaTypes();
    HashTaggedJsonQuerySet set;
    set.insert(HashTaggedJsonQuery(jsonObject(kQuery)));
    set.insert(HashTaggedJsonQuery(jsonObject(kQuery)));
    QVariantMap tagged = jsonObject(kQuery);
    tagged.insert(QStringLiteral("hash"), 42);
    set.insert(HashTaggedJsonQuery(tagged));
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count(HashTaggedJsonQuery(jsonObject(kQuery))), 1u);
    EXPECT_EQ(std::hash<HashTaggedJsonQuery>()(HashTaggedJsonQuery(tagged)), 42u);

    EXPECT_TRUE(QMetaType::fromName("HashTaggedJsonQuery").isValid());
    EXPECT_EQ(QMetaType::fromName("std::unordered_set<HashTaggedJsonQuery>"), QMetaType::fromType<HashTaggedJsonQuerySet>());
    const QVariant held = QVariant::fromValue(set);
    EXPECT_EQ(held.value<HashTaggedJsonQuerySet>(), set);
    const QVariant key = QVariant::fromValue(HashTaggedJsonQuery(tagged));
    EXPECT_EQ(key.value<HashTaggedJsonQuery>().hash, 42u);
}

} // namespace
