#include "QtClient/catalog/Catalog.h"

#include "tests/support/FakeTime.h"
#include "tests/support/ManifestWriter.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using BV::Catalog;
using Entry = gpb_client::UserManifestFileset;
using Map = QMap<uint, Entry>;

// An entry of its own fileset with the association priority fields set.
Entry entry(quint32 revision, quint32 filesetId, quint32 distance, quint32 association, bool kiosk = false)
{
    Entry e = bvtest::manifestEntry(revision, 1, filesetId);
    e.set_distance_to_target(distance);
    e.set_association_id(association);
    if (kiosk)
        e.set_kiosk(true);
    return e;
}

Entry withTimes(Entry e, std::optional<quint32> activate, std::optional<quint32> passive = {},
                std::optional<quint32> remove = {})
{
    if (activate)
        e.set_activate_time(*activate);
    if (passive)
        e.set_passive_time(*passive);
    if (remove)
        e.set_delete_time(*remove);
    return e;
}

Entry dependingOn(Entry e, quint32 revision, quint32 filesetId)
{
    *e.add_dependencies() = bvtest::manifestDependency(revision, 1, filesetId);
    return e;
}

using Dropped = std::map<quint32, std::pair<quint32, std::map<quint32, bool>>>;
using Ranks = std::map<quint32, quint32>;

struct Case {
    const char* name;
    // Entries given the current time.
    std::function<std::vector<Entry>(quint32 now)> input;
    std::function<std::vector<Entry>(quint32 now)> expected;
    Dropped dropped;
    Ranks ranks;
};

Map toMap(const std::vector<Entry>& entries)
{
    Map map;
    for (const Entry& e : entries)
        map.insert(e.revision_id(), e);
    return map;
}

TEST(ActivationConflicts, Table)
{
    const Case cases[] = {
        { "a lower-priority revision of the same fileset lies within the kept one",
          [](quint32) { return std::vector { entry(10, 1, 1, 100), entry(11, 1, 2, 101) }; },
          [](quint32) { return std::vector { entry(10, 1, 1, 100) }; },
          { { 11, { 101, { { 11, false } } } } },
          { { 10, 2 } } },
        { "a dropped entry stays while a kept entry has its association",
          [](quint32) { return std::vector { entry(10, 1, 1, 100), entry(11, 1, 2, 100) }; },
          [](quint32) { return std::vector { entry(10, 1, 1, 100), entry(11, 1, 2, 100) }; },
          { { 11, { 100, { { 11, false } } } } },
          { { 10, 2 } } },
        { "a dependent takes the times of the revision it depends on",
          [](quint32 now) {
              return std::vector { withTimes(entry(50, 5, 1, 200), now + 1000),
                                   dependingOn(withTimes(entry(20, 2, 2, 201), now + 500), 50, 5) };
          },
          [](quint32 now) {
              return std::vector { withTimes(entry(50, 5, 1, 200), now + 1000),
                                   dependingOn(withTimes(entry(20, 2, 2, 201), now + 1000, 0, 0), 50, 5) };
          },
          {},
          { { 50, 2 }, { 20, 1 } } },
        { "a dependent ending before its dependency is dropped for the dependency",
          [](quint32 now) {
              return std::vector { withTimes(entry(50, 5, 1, 200), now + 1000),
                                   dependingOn(withTimes(entry(20, 2, 2, 201), now + 500, now + 5000), 50, 5) };
          },
          [](quint32 now) { return std::vector { withTimes(entry(50, 5, 1, 200), now + 1000) }; },
          { { 20, { 201, { { 50, true } } } } },
          { { 50, 2 } } },
        { "a kiosk entry is dropped but stays in the map",
          [](quint32 now) {
              return std::vector { withTimes(entry(50, 5, 1, 200), now + 1000),
                                   dependingOn(withTimes(entry(20, 2, 2, 201, true), now + 500, now + 5000), 50, 5) };
          },
          [](quint32 now) {
              return std::vector { withTimes(entry(50, 5, 1, 200), now + 1000),
                                   dependingOn(withTimes(entry(20, 2, 2, 201, true), now + 500, now + 5000), 50, 5) };
          },
          { { 20, { 201, { { 50, true } } } } },
          { { 50, 2 } } },
        { "a revision follows one that is due and made passive",
          [](quint32 now) { return std::vector { withTimes(entry(30, 3, 1, 300), {}, now + 2000), entry(31, 3, 2, 301) }; },
          [](quint32 now) {
              return std::vector { withTimes(entry(30, 3, 1, 300), {}, now + 2000),
                                   withTimes(entry(31, 3, 2, 301), now + 2001) };
          },
          {},
          { { 30, 2 }, { 31, 1 } } },
        { "a revision ends before one that starts in an hour",
          [](quint32 now) { return std::vector { withTimes(entry(40, 4, 1, 400), now + 3600), entry(41, 4, 2, 401) }; },
          [](quint32 now) {
              return std::vector { withTimes(entry(40, 4, 1, 400), now + 3600),
                                   withTimes(entry(41, 4, 2, 401), {}, now + 3598, now + 3599) };
          },
          {},
          { { 40, 2 }, { 41, 1 } } },
        { "a kiosk revision ends before one that starts in an hour by its delete time",
          [](quint32 now) { return std::vector { withTimes(entry(40, 4, 1, 400), now + 3600), entry(41, 4, 2, 401, true) }; },
          [](quint32 now) {
              return std::vector { withTimes(entry(40, 4, 1, 400), now + 3600),
                                   withTimes(entry(41, 4, 2, 401, true), {}, {}, now + 3599) };
          },
          {},
          { { 40, 2 }, { 41, 1 } } },
        { "a revision starting 20 seconds earlier counts as starting together",
          [](quint32 now) {
              return std::vector { withTimes(entry(60, 6, 1, 600), now + 120), withTimes(entry(61, 6, 2, 601), now + 100) };
          },
          [](quint32 now) {
              return std::vector { withTimes(entry(60, 6, 1, 600), now + 120), withTimes(entry(61, 6, 2, 601), now + 100) };
          },
          {},
          { { 60, 2 }, { 61, 1 } } },
        { "a kiosk entry within a kept one is neither dropped nor ranked, and stays",
          [](quint32) { return std::vector { entry(10, 1, 1, 100), entry(11, 1, 2, 101, true) }; },
          [](quint32) { return std::vector { entry(10, 1, 1, 100), entry(11, 1, 2, 101, true) }; },
          {},
          { { 10, 2 } } },
        { "two kiosk entries: the lower takes the activate and delete times of the higher",
          [](quint32 now) {
              return std::vector { withTimes(entry(100, 9, 1, 900, true), now + 5000),
                                   withTimes(entry(101, 9, 2, 901, true), now + 100) };
          },
          [](quint32 now) {
              return std::vector { withTimes(entry(100, 9, 1, 900, true), now + 5000),
                                   withTimes(entry(101, 9, 2, 901, true), now + 5000, {}, 0) };
          },
          {},
          { { 100, 2 }, { 101, 1 } } },
        { "equal distance: the larger association wins",
          [](quint32) { return std::vector { entry(80, 8, 1, 5), entry(81, 8, 1, 9) }; },
          [](quint32) { return std::vector { entry(81, 8, 1, 9) }; },
          { { 80, { 5, { { 80, false } } } } },
          { { 81, 2 } } },
        { "equal distance and association keep the revision order",
          [](quint32) { return std::vector { entry(71, 7, 1, 5), entry(70, 7, 1, 5) }; },
          [](quint32) { return std::vector { entry(70, 7, 1, 5), entry(71, 7, 1, 5) }; },
          { { 71, { 5, { { 71, false } } } } },
          { { 70, 2 } } },
        { "entries without a shared fileset pass unchanged",
          [](quint32 now) { return std::vector { entry(90, 1, 3, 1), withTimes(entry(91, 2, 1, 2), now + 10, now + 20) }; },
          [](quint32 now) { return std::vector { entry(90, 1, 3, 1), withTimes(entry(91, 2, 1, 2), now + 10, now + 20) }; },
          {},
          { { 91, 2 }, { 90, 1 } } },
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bvtest::FakeClock clock;
        Catalog catalog(false);
        const auto now = static_cast<quint32>(clock.now().toSecsSinceEpoch());

        Map map = toMap(c.input(now));
        catalog.resolveConflictingActivationPeriods(map);

        const Map expected = toMap(c.expected(now));
        EXPECT_EQ(map.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (map.contains(it.key())) {
                EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(map[it.key()], *it))
                    << map[it.key()].ShortDebugString() << "\nexpected " << it->ShortDebugString();
            }
        }

        Dropped dropped;
        for (auto it = catalog._droppedInConflictRevisions.cbegin(); it != catalog._droppedInConflictRevisions.cend(); ++it) {
            std::map<quint32, bool> revisions(it->inConflictRevisions.keyValueBegin(), it->inConflictRevisions.keyValueEnd());
            dropped[it.key()] = { it->associationId, revisions };
        }
        EXPECT_EQ(dropped, c.dropped);
        const Ranks ranks(catalog._activationPriority.keyValueBegin(), catalog._activationPriority.keyValueEnd());
        EXPECT_EQ(ranks, c.ranks);
    }
}

// 32,000 entries, two per fileset: each entry is compared with its partner only, and the pass
// still drops the lower-priority revision of every fileset.
TEST(ActivationConflicts, OnlyEntriesSharingAFilesetArePaired)
{
    bvtest::FakeClock clock;
    Catalog catalog(false);
    constexpr quint32 kFilesets = 16000;
    std::vector<Entry> entries;
    for (quint32 i = 0; i < kFilesets; ++i) {
        entries.push_back(entry(2 * i + 1, 100000 + i, 1, 2 * i + 1));
        entries.push_back(entry(2 * i + 2, 100000 + i, 2, 2 * i + 2));
    }
    Map map = toMap(entries);

    catalog.resolveConflictingActivationPeriods(map);

    EXPECT_EQ(catalog._conflictPairsCompared, 2 * kFilesets);
    ASSERT_EQ(map.size(), qsizetype(kFilesets));
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        EXPECT_EQ(it.key() % 2, 1u) << it.key();
    EXPECT_EQ(catalog._droppedInConflictRevisions.size(), qsizetype(kFilesets));
}

} // namespace
