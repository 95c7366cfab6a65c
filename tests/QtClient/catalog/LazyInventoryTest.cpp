#include "QtClient/catalog/LazyInventory.h"

#include "QtClient/catalog/Catalog.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using BV::Catalog;
using BV::LazyInventory;
using bvtest::CatalogBytes;
using bvtest::makeContainer;
using bvtest::stored;
using bvtest::StoredEntry;

constexpr long kTime = 1'700'000'000;

// Three records as the file keeps them: 10 (active by its flag), 20 and 30 (little-endian).
QByteArray threeRecords()
{
    CatalogBytes bigEndian;
    bigEndian.inventory(10, 1, true, 5, 100).inventory(20, 2, false, 4, 200);
    CatalogBytes littleEndian(true);
    littleEndian.inventory(30, 3, false, 2, 300);
    return bigEndian.bytes() + littleEndian.bytes();
}

const QList<StoredEntry> kThree { { 10, 1, 100, 5, kTime, 0, true },
                                  { 20, 2, 200, 4, kTime, 0, true },
                                  { 30, 3, 300, 2, kTime, 0, false } };

BV::StoredInventoryRecords read(const QByteArray& bytes, quint32 count)
{
    qsizetype position = 0;
    BV::StoredInventoryRecords records = Catalog::readInventoryFromCatalog(bytes, position, count);
    EXPECT_EQ(position, qsizetype(count) * 52);
    return records;
}

class LazyInventoryTest : public ::testing::Test {
protected:
    LazyInventoryTest() { lazy.setRecords(read(threeRecords(), 3), &catalog); }

    Catalog catalog { false };
    LazyInventory lazy;
};

TEST_F(LazyInventoryTest, ARevisionLookedUpIsTheOnlyOneMade)
{
    EXPECT_EQ(lazy.size(), 3);
    EXPECT_TRUE(lazy.contains(20));
    EXPECT_FALSE(lazy.contains(25));
    EXPECT_EQ(lazy.waiting(), 3);

    const QSharedPointer<BV::FilesetContainer> twenty = lazy.value(20);
    ASSERT_TRUE(twenty);
    EXPECT_EQ(stored(*twenty), kThree[1]);
    EXPECT_EQ(twenty->catalog(), &catalog);
    EXPECT_EQ(lazy.waiting(), 2);
    EXPECT_EQ(lazy.value(20), twenty);
    EXPECT_FALSE(lazy.value(25));
    EXPECT_EQ(lazy.size(), 3);

    // Walking the map makes the rest; the one made before stays.
    EXPECT_EQ(stored(lazy), kThree);
    EXPECT_EQ(lazy.waiting(), 0);
    EXPECT_EQ(lazy.value(20), twenty);
    EXPECT_EQ(lazy.keys(), (QList<quint32> { 10, 20, 30 }));
}

// Each change, made before anything was asked for, leaves what the same change leaves on the
// map read whole at once.
TEST_F(LazyInventoryTest, ChangesBeforeAnythingIsMadeActAsOnTheWholeMap)
{
    struct Row {
        const char* name;
        std::function<void(LazyInventory&, Catalog&)> change;
    };
    const QList<Row> rows {
        { "insert over a record", [](LazyInventory& i, Catalog& c) { i.insert(20, makeContainer(c, 20, 7, 201, 6)); } },
        { "insert a new revision", [](LazyInventory& i, Catalog& c) { i.insert(5, makeContainer(c, 5, 1, 50, 4)); } },
        { "remove a record", [](LazyInventory& i, Catalog&) { EXPECT_EQ(i.remove(10), 1); } },
        { "remove twice", [](LazyInventory& i, Catalog&) { i.remove(30); EXPECT_EQ(i.remove(30), 0); } },
        { "remove an unknown revision", [](LazyInventory& i, Catalog&) { EXPECT_EQ(i.remove(25), 0); } },
        { "take a record",
          [](LazyInventory& i, Catalog&) {
              const auto taken = i.take(30);
              ASSERT_TRUE(taken);
              EXPECT_EQ(stored(*taken), kThree[2]);
          } },
        { "take an unknown revision", [](LazyInventory& i, Catalog&) { EXPECT_FALSE(i.take(25)); } },
        { "erase what constFind found", [](LazyInventory& i, Catalog&) { i.erase(i.constFind(20)); } },
        { "clear", [](LazyInventory& i, Catalog&) { i.clear(); } },
        { "assign a map", [](LazyInventory& i, Catalog& c) { i = Catalog::Inventory { { 7, makeContainer(c, 7, 1, 70, 4) } }; } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LazyInventory lazyOne;
        lazyOne.setRecords(read(threeRecords(), 3), &catalog);
        LazyInventory whole { Catalog::Inventory(lazy) };
        row.change(lazyOne, catalog);
        row.change(whole, catalog);
        EXPECT_EQ(lazyOne.size(), whole.size());
        EXPECT_EQ(lazyOne.isEmpty(), whole.isEmpty());
        for (quint32 revision : { 5u, 7u, 10u, 20u, 25u, 30u }) {
            EXPECT_EQ(lazyOne.contains(revision), whole.contains(revision)) << revision;
            EXPECT_EQ(bool(lazyOne.value(revision)), bool(whole.value(revision))) << revision;
        }
        EXPECT_EQ(stored(lazyOne), stored(whole));
    }
}

TEST_F(LazyInventoryTest, ACopyAndTheMapHandedOutHoldTheSameContainers)
{
    const QSharedPointer<BV::FilesetContainer> ten = lazy.value(10);
    const LazyInventory copy = lazy;
    EXPECT_EQ(copy.value(10), ten);
    EXPECT_EQ(copy.value(30), lazy.value(30));
    const Catalog::Inventory& map = lazy;
    EXPECT_EQ(map.value(20), lazy.value(20));
    EXPECT_EQ(map.size(), 3);
}

TEST(StoredInventoryRecords, OutOfOrderAndRepeatedRevisionsKeepTheFirstRecordOfEach)
{
    CatalogBytes file;
    file.inventory(30, 1, false, 4, 300).inventory(10, 1, false, 4, 100).inventory(30, 9, false, 6, 309);
    file.inventory(20, 1, false, 4, 200).inventory(10, 8, false, 6, 108);
    Catalog catalog(false);
    LazyInventory inventory;
    inventory.setRecords(read(file.bytes(), 5), &catalog);
    EXPECT_EQ(inventory.size(), 3);
    EXPECT_EQ(stored(inventory), (QList<StoredEntry> { { 10, 1, 100, 4, kTime, 0, true },
                                                      { 20, 1, 200, 4, kTime, 0, true },
                                                      { 30, 1, 300, 4, kTime, 0, true } }));
}

TEST(StoredInventoryRecords, ABadRecordOrACountBeyondTheBytesIsRefused)
{
    const QByteArray good = threeRecords();
    struct Row {
        const char* name;
        QByteArray bytes;
        quint32 count;
    };
    QByteArray secondMagic = good;
    secondMagic[52 + 48] = 'X';
    // First magic big-endian, second little-endian.
    QByteArray mixedOrder = good;
    mixedOrder.replace(52 + 48, 4, QByteArray("HiVB"));
    QByteArray firstMagic = good;
    firstMagic[2 * 52] = '\0';
    const QList<Row> rows {
        { "bad second magic", secondMagic, 3 },
        { "magics in two byte orders", mixedOrder, 3 },
        { "bad first magic of the last record", firstMagic, 3 },
        { "one record more than the bytes", good, 4 },
        { "a cut record", good.left(2 * 52 + 51), 3 },
        { "all ones", good, 0xFFFFFFFF },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qsizetype position = 0;
        EXPECT_THROW(Catalog::readInventoryFromCatalog(row.bytes, position, row.count), std::invalid_argument);
    }
    qsizetype position = 52;
    EXPECT_EQ(Catalog::readInventoryFromCatalog(good, position, 2).ids, (std::vector<quint32> { 20, 30 }));
    EXPECT_EQ(position, 3 * 52);
    EXPECT_TRUE(Catalog::readInventoryFromCatalog(good, position, 0).ids.empty());
    EXPECT_EQ(position, 3 * 52);
}

} // namespace
