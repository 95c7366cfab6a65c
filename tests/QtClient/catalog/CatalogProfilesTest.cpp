// Install-type records of profile filesets: reads by enrolment, writes by console user, removal
// and listing by scope, and the pruning pass.

#include "QtClient/catalog/CatalogPredicates.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/PathTool.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/support/LogCapture.h"
#include "platform/ConsoleUser.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <optional>

namespace {

using BV::Catalog;

const QString kProfile = QStringLiteral("com.example.wifi");

// A read profile fileset of the given scopes; profile_id is set unless empty.
QSharedPointer<BV::FilesetContainer> profileContainer(Catalog& catalog, quint32 revision, FilesetStatusValue status,
                                                      std::optional<bool> system, std::optional<bool> users,
                                                      const QString& profileId = kProfile)
{
    auto container = bvtest::makeContainer(catalog, revision, 1, revision * 10, status);
    container->setProcessed(true);
    container->properties().insert(filesetSubTypeKey, 22);
    bv_rest_server::ProfileAttributes attributes;
    if (system)
        attributes.set_system(*system);
    if (users)
        attributes.set_users(*users);
    if (!profileId.isEmpty())
        attributes.set_profile_id(profileId.toStdString());
    FilesetPropertyTools::setProfileSettings(attributes, container->properties());
    return container;
}

QSharedPointer<BV::File> namedFile(quint32 revision, quint32 fileId, const QString& name)
{
    return QSharedPointer<BV::File>::create(revision, fileId, 200, name, 0, 0, 0, 0, 0, 0, 0, 0, 0, accessRecord {}, 0,
                                            QByteArray());
}

void setConsoleUser(const char* user)
{
    if (user)
        ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), user));
    else
        QFile::remove(BV::Platform::consoleUserFile());
}

QStringList recordGroups(Catalog& catalog)
{
    catalog.settings()->beginGroup("ProfilesInstallationType");
    QStringList groups = catalog.settings()->childGroups();
    catalog.settings()->endGroup();
    return groups;
}

} // namespace

TEST(CatalogProfiles, InstallTypeFollowsEnrolmentAndRecords)
{
    Catalog catalog(false);
    setConsoleUser("alice");
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
    EXPECT_EQ(catalog.profileInstallType(kProfile, 1), 2) << "no record on an enrolled machine";
    catalog.setInstalledByProfilesCommand(kProfile, 1);
    catalog.setInstalledByMDMServer(kProfile, 2);
    EXPECT_EQ(catalog.profileInstallType(kProfile, 1), 1);
    EXPECT_EQ(catalog.profileInstallType(kProfile, 2), 2);
    EXPECT_FALSE(catalog.isInstalledByMDMServer(kProfile, 1));
    EXPECT_TRUE(catalog.isInstalledByMDMServer(kProfile, 2));
    EXPECT_EQ(catalog.settings()->value("ProfilesInstallationType/alice/" + kProfile).toInt(), 2);
    EXPECT_EQ(catalog.settings()->value("ProfilesInstallationType/system/" + kProfile).toInt(), 1);

    ASSERT_TRUE(bvtest::installEnrolmentProfile(""));
    catalog.setInstalledByMDMServer(kProfile, 1);
    EXPECT_EQ(catalog.profileInstallType(kProfile, 1), 1) << "not enrolled reads 1 whatever is stored";
    EXPECT_FALSE(catalog.isInstalledByMDMServer(kProfile, 1));
    EXPECT_EQ(catalog.settings()->value("ProfilesInstallationType/system/" + kProfile).toInt(), 2);
}

TEST(CatalogProfiles, NoConsoleUserWritesNothingIntoTheGroup)
{
    Catalog catalog(false);
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
    setConsoleUser(nullptr);
    bvtest::LogCapture log;
    catalog.setInstalledByProfilesCommand(kProfile, 2);
    EXPECT_EQ(catalog.profileInstallType(kProfile, 2), 2);
    EXPECT_TRUE(catalog.settings()->allKeys().filter("ProfilesInstallationType").isEmpty());
    EXPECT_FALSE(log.messagesOf("DEBUG").filter(kProfile).isEmpty());
}

TEST(CatalogProfiles, IdentifiersWithSeparatorsStayOneLevelDeep)
{
    Catalog catalog(false);
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
    setConsoleUser("alice");
    for (const QString& id : { QStringLiteral("a/b"), QStringLiteral("c\\d"), QStringLiteral("e%2Ff") }) {
        SCOPED_TRACE(id.toStdString());
        catalog.setInstalledByProfilesCommand(id, 1);
        EXPECT_EQ(catalog.profileInstallType(id, 1), 1);
        EXPECT_EQ(catalog.usersForProfileByType(id, 1), QStringList { "system" });
        catalog.removeInstalledByInfo(id, 1);
        EXPECT_EQ(catalog.profileInstallType(id, 1), 2);
    }
    catalog.setInstalledByProfilesCommand("a/b", 1);
    EXPECT_EQ(catalog.profileInstallType("e%2Ff", 1), 2) << "an encoded text is another identifier";
    catalog.settings()->beginGroup("ProfilesInstallationType/system");
    EXPECT_TRUE(catalog.settings()->childGroups().isEmpty());
    catalog.settings()->endGroup();
}

TEST(CatalogProfiles, AnEmptyIdentifierIsNeitherRecordedNorRemoved)
{
    Catalog catalog(false);
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
    setConsoleUser("alice");
    catalog.setInstalledByProfilesCommand(kProfile, 1);
    catalog.setInstalledByProfilesCommand(kProfile, 2);
    for (int scope : { 1, 2 }) {
        catalog.setInstalledByProfilesCommand(QString(), scope);
        catalog.removeInstalledByInfo(QString(), scope);
        EXPECT_TRUE(catalog.usersForProfileByType(QString(), scope).isEmpty());
    }
    EXPECT_EQ(recordGroups(catalog), QStringList({ "alice", "system" }));
    EXPECT_EQ(catalog.profileInstallType(kProfile, 1), 1) << "the system group is kept";
    EXPECT_EQ(catalog.profileInstallType(kProfile, 2), 1);
    catalog.settings()->beginGroup("ProfilesInstallationType");
    EXPECT_EQ(catalog.settings()->allKeys().size(), 2);
    catalog.settings()->endGroup();
}

TEST(CatalogProfiles, RemovalAndListingByScope)
{
    Catalog catalog(false);
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
    const auto fill = [&] {
        catalog.setInstalledByProfilesCommand(kProfile, 1);
        setConsoleUser("alice");
        catalog.setInstalledByProfilesCommand(kProfile, 2);
        setConsoleUser("bob");
        catalog.setInstalledByMDMServer(kProfile, 2);
        catalog.setInstalledByMDMServer("com.example.other", 2);
    };
    fill();
    EXPECT_EQ(catalog.usersForProfileByType(kProfile, 1), QStringList { "system" });
    EXPECT_EQ(catalog.usersForProfileByType(kProfile, 2), QStringList({ "alice", "bob" }));
    EXPECT_TRUE(catalog.usersForProfileByType(kProfile, 3).isEmpty());

    catalog.removeInstalledByInfo(kProfile, 2);
    EXPECT_EQ(catalog.usersForProfileByType(kProfile, 1), QStringList { "system" });
    EXPECT_TRUE(catalog.usersForProfileByType(kProfile, 2).isEmpty());
    EXPECT_EQ(catalog.usersForProfileByType("com.example.other", 2), QStringList { "bob" });

    fill();
    catalog.removeInstalledByInfo(kProfile, 1);
    EXPECT_TRUE(catalog.usersForProfileByType(kProfile, 1).isEmpty());
    EXPECT_EQ(catalog.usersForProfileByType(kProfile, 2), QStringList({ "alice", "bob" }));

    // By container: the groups of its scopes whose record has the type.
    fill();
    setConsoleUser("carol");
    catalog.setInstalledByMDMServer("com.example.other", 2);
    const struct {
        const char* name;
        std::optional<bool> system, users;
        int type;
        QStringList groups;
    } cases[] = {
        { "system only, type 1", true, false, 1, { "system" } },
        { "users only, type 2, carol has no record", false, true, 2, { "bob", "carol" } },
        { "both, type 1", true, true, 1, { "alice", "system" } },
        { "neither", false, false, 1, {} },
        { "no attributes: system scope", {}, {}, 1, { "system" } },
    };
    for (const auto& c : cases) {
        auto container = profileContainer(catalog, 5, 4, c.system, c.users);
        QStringList groups = catalog.usersForProfileInstalledBy(*container, c.type);
        groups.sort();
        EXPECT_EQ(groups, c.groups) << c.name;
    }
    auto plain = bvtest::makeContainer(catalog, 6, 1, 60, 4);
    plain->setProcessed(true);
    EXPECT_TRUE(catalog.usersForProfileInstalledBy(*plain, 1).isEmpty());

    ASSERT_TRUE(bvtest::installEnrolmentProfile(""));
    EXPECT_EQ(catalog.usersForProfileInstalledBy(*profileContainer(catalog, 5, 4, false, true), 1),
              QStringList({ "alice", "carol" }))
        << "a missing record counts as 1 when not enrolled";
}

TEST(CatalogProfiles, ContainerProfileQuestions)
{
    Catalog catalog(false);
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
    setConsoleUser("alice");

    // No profile_id: the identifier comes from the passive profile file of the largest id.
    auto container = profileContainer(catalog, 7, 4, {}, {}, QString());
    container->files().insert(4, namedFile(7, 4, "a.mobileconfig"));
    container->files().insert(9, namedFile(7, 9, "b.mobileconfig"));
    container->files().insert(12, namedFile(7, 12, "C.MOBILECONFIG"));
    EXPECT_EQ(container->findMobileprofileFile(), 9u);
    EXPECT_EQ(container->findSpecialFile(".none"), 0u);
    PListDocument profile;
    profile.insert("PayloadIdentifier", "com.example.fromfile");
    const QString passive = BV::PathTool::getPassivePathForFile(9);
    ASSERT_TRUE(bvtest::writeFile(passive, profile.toData(false)));
    EXPECT_EQ(container->getProfileID(), "com.example.fromfile");
    EXPECT_TRUE(container->isSystemProfileFileset());
    EXPECT_FALSE(container->isUsersProfileFileset());

    EXPECT_TRUE(container->isMDMProfileFileset(1)) << "no record on an enrolled machine";
    catalog.setInstalledByProfilesCommand("com.example.fromfile", 1);
    EXPECT_FALSE(container->isMDMProfileFileset(1));
    EXPECT_TRUE(container->isMDMProfileFileset(2));

    // A container whose file was not read has no profile properties yet.
    auto unread = bvtest::makeContainer(catalog, 8, 1, 80, 1);
    EXPECT_FALSE(unread->isSystemProfileFileset());
    EXPECT_FALSE(unread->isUsersProfileFileset());
    EXPECT_FALSE(unread->isMDMProfileFileset(1));
}

TEST(CatalogProfiles, PruningKeepsActiveInstalledProfiles)
{
    Catalog catalog(false);
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
    setConsoleUser("alice");
    // Revision 5 is active, 6 passive, 7 active but its profile is not installed.
    const struct {
        quint32 revision;
        FilesetStatusValue status;
        QString profile;
        bool kept;
    } cases[] = {
        { 5, 4, "com.example.active", true },
        { 6, 5, "com.example.passive", false },
        { 7, 4, "com.example.gone", false },
    };
    QVariantList computer { QVariantMap { { "ProfileIdentifier", kMdmEnrolmentProfilePrefix + ".enrolment" },
                                          { "ProfileType", "Configuration" } },
                            QVariantMap { { "ProfileIdentifier", "com.example.active" } },
                            QVariantMap { { "ProfileIdentifier", "com.example.passive" } } };
    PListDocument profiles;
    profiles.insert("_computerlevel", computer);
    ASSERT_TRUE(profiles.save(BV::Platform::path("/private/var/db/bvcld-profiles.plist"), true));
    ProfileHelper::clearCache();

    for (const auto& c : cases) {
        auto container = profileContainer(catalog, c.revision, c.status, true, true, c.profile);
        ASSERT_TRUE(bvtest::writeFile(container->containerPath(), "container"));
        catalog._inventory.insert(c.revision, container);
        catalog.setInstalledByProfilesCommand(c.profile, 1);
        catalog.setInstalledByMDMServer(c.profile, 2);
    }
    bvtest::LogCapture log;
    catalog.updateProfilesInstallType();
    for (const auto& c : cases) {
        EXPECT_EQ(catalog.usersForProfileByType(c.profile, 1).size(), c.kept ? 1 : 0) << c.profile.toStdString();
        EXPECT_EQ(catalog.usersForProfileByType(c.profile, 2).size(), c.kept ? 1 : 0) << c.profile.toStdString();
    }
    EXPECT_EQ(log.messagesOf("INFO").filter("Removing install type info for").size(), 2);
    EXPECT_EQ(catalog.getLicenseStatus(5), 2147483647);
    catalog._vppInfo[5].status = 110;
    EXPECT_EQ(catalog.getLicenseStatus(5), 110);
    EXPECT_EQ(recordGroups(catalog), QStringList({ "alice", "system" }));
}

TEST(CatalogProfiles, MdmProfileFlagOfRevisionsAndTheirDependents)
{
    Catalog catalog(false);
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
    setConsoleUser("alice");
    auto profile = profileContainer(catalog, 5, 4, true, false);
    catalog._inventory.insert(5, profile);
    auto plain = bvtest::makeContainer(catalog, 6, 1, 60, 4);
    plain->setProcessed(true);
    catalog._inventory.insert(6, plain);

    catalog.setInstalledByMDMServer(kProfile, 1);
    EXPECT_TRUE(BV::isMDMProfileFileset(catalog._inventory, 5));
    EXPECT_FALSE(BV::isMDMProfileFileset(catalog._inventory, 6));
    EXPECT_FALSE(BV::isMDMProfileFileset(catalog._inventory, 7)) << "not in the inventory";
    catalog.setInstalledByProfilesCommand(kProfile, 1);
    EXPECT_TRUE(BV::isMDMProfileFileset(catalog._inventory, 5)) << "the user scope has no record: MDM";
    catalog.setInstalledByProfilesCommand(kProfile, 2);
    EXPECT_FALSE(BV::isMDMProfileFileset(catalog._inventory, 5));
    ASSERT_TRUE(bvtest::installEnrolmentProfile(""));
    catalog.setInstalledByMDMServer(kProfile, 1);
    EXPECT_FALSE(BV::isMDMProfileFileset(catalog._inventory, 5)) << "not enrolled";

    // The dispatcher marks the MDM information changed for the revision and its dependents.
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
    const struct {
        const char* name;
        quint32 revision;
        QList<BV::ActionDependency> dependencies;
        bool changed;
    } cases[] = {
        { "the profile revision", 5, {}, true },
        { "depends on the profile", 99, { { 6, 1, 60 }, { 5, 4, 50 } }, true },
        { "plain", 99, { { 6, 1, 60 } }, false },
    };
    // An entry waiting for a booster holds every deletion back: only the dispatch is looked at.
    auto waiting = bvtest::makeAction(0, BV::downloadFiles, 98, 1, 10);
    waiting->delayed = true;
    catalog._worklist.append(waiting);
    for (const auto& c : cases) {
        catalog._mdmInformationChanged = false;
        catalog.processAction(bvtest::makeAction(0, BV::deleteFiles, c.revision, 1, 10, c.dependencies), false);
        EXPECT_EQ(catalog._mdmInformationChanged, c.changed) << c.name;
    }
}
