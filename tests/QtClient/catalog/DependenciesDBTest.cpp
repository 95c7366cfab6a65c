#include "QtClient/catalog/DependenciesDB.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "brevane/bv_gpb/KioskProtocol.pb.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using RevisionSet = DependenciesDB::RevisionSet;

gpb_client::UserManifestFileset entry(quint32 revision, std::initializer_list<quint32> dependencies)
{
    gpb_client::UserManifestFileset fileset;
    fileset.set_revision_id(revision);
    for (quint32 dependency : dependencies) {
        auto* added = fileset.add_dependencies();
        added->set_fileset_revision_id(dependency);
        added->set_version(1);
    }
    return fileset;
}

gpb_kiosk::KioskFileset kioskItem(quint32 revision, std::initializer_list<quint32> dependencies)
{
    gpb_kiosk::KioskFileset item;
    item.set_fileset_revision_id(revision);
    for (quint32 dependency : dependencies) {
        auto* added = item.add_dependencies();
        added->set_fileset_revision_id(dependency);
        added->set_version(dependency + 1000);
        added->set_fileset_id(dependency + 2000);
    }
    return item;
}

QList<quint32> revisions(const QList<BV::ActionDependency>& dependencies)
{
    QList<quint32> ids;
    for (const BV::ActionDependency& dependency : dependencies)
        ids.append(dependency.revisionId);
    return ids;
}

TEST(DependenciesDBTest, SettingAgainReplacesDependenciesButKeepsDependents)
{
    DependenciesDB db;
    db.setFilesetDependencies(entry(10, { 20, 30 }));
    db.setFilesetDependencies(entry(10, { 20 }));
    EXPECT_EQ(db.getFilesetDependencies(10), RevisionSet({ 20 }));
    RevisionSet depending { 99 };
    db.getDepending(30, depending);
    EXPECT_EQ(depending, RevisionSet({ 10 }));

    db.getDepending(40, depending);
    EXPECT_TRUE(depending.empty());
    EXPECT_TRUE(db.getFilesetDependencies(40).empty());
    db.getFilesetDependencies(40).insert(1);
    EXPECT_EQ(db.getFilesetDependencies(40), RevisionSet({ 1 })) << "the empty entry was created";

    db.clear();
    db.getDepending(30, depending);
    EXPECT_TRUE(depending.empty());
    EXPECT_TRUE(db.getFilesetDependencies(10).empty());
}

TEST(DependenciesDBTest, DependenciesThatGoWithAKioskItem)
{
    // Item 1 needs A (100) and B (200); B needs A too.
    DependenciesDB db;
    db.setFilesetDependencies(entry(1, { 100, 200 }));
    db.setFilesetDependencies(entry(200, { 100 }));
    const RevisionSet inventory { 1, 100, 200 };

    QList<BV::ActionDependency> out { { 7, 7, 7 } };
    db.dependenciesToRemove(kioskItem(1, { 100, 200, 100 }), inventory, out);
    EXPECT_EQ(revisions(out), QList<quint32>({ 7, 100, 200 })) << "appended, in the item's order, once each";
    EXPECT_EQ(out.at(1).version, 1100u);
    EXPECT_EQ(out.at(1).filesetId, 2100u);

    // Another installed revision still needs A.
    db.setFilesetDependencies(entry(300, { 100 }));
    out.clear();
    db.dependenciesToRemove(kioskItem(1, { 100, 200 }), RevisionSet({ 1, 100, 200, 300 }), out);
    EXPECT_EQ(revisions(out), QList<quint32>({ 200 }));

    // A dependent that is not installed keeps nothing.
    out.clear();
    db.dependenciesToRemove(kioskItem(1, { 100, 200 }), inventory, out);
    EXPECT_EQ(revisions(out), QList<quint32>({ 100, 200 }));
}

TEST(DependenciesDBTest, DumpWritesBothMaps)
{
    bvtest::LogCapture log;
    DependenciesDB db;
    db.setFilesetDependencies(entry(10, { 20 }));
    db.dump();
    const QStringList lines = log.messagesOf("DEBUG");
    EXPECT_EQ(lines, QStringList({ "************ Dependency Map: BEGIN **************** ", "[10] --> (20)",
                                   "************ Dependency Map: END   **************** ",
                                   "************ Depending Map : BEGIN **************** ", "[20] --> (10)",
                                   "************ Depending Map : END   **************** " }));
}

} // namespace
