// The kiosk items from the fileset properties of the fake management server: what is asked and
// what is offered, packages found through the receipt tool's stand-in, requirement scripts run
// as real shell scripts, enrolment read through the profiles stand-in, and the installability,
// uninstallability and reinstallability flags.

#include "core/filesets/FilesetPropertyKeys.h"
#include "core/transport/GPBUtilities.h"
#include "tests/QtClient/catalog/KioskCatalogFixture.h"
#include "tests/QtClient/filesets/ScriptTestSupport.h"
#include "tests/core/software/SoftwareTestSupport.h"
#include "tests/support/ManifestWriter.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using gpb_kiosk::KioskFileset;
using gpb_kiosk::KioskInfo;
using gpb_server::FilesetProperty;
using Pair = QPair<quint32, quint32>;

constexpr quint32 kPropertiesCode = BV::BR_REQUEST_GET_FS_PROPERTIES_LIST;

FilesetProperty found(quint32 revisionId, const PListDocument& properties = {}, quint32 version = 1)
{
    FilesetProperty property;
    property.set_id(revisionId);
    property.set_version(version);
    property.set_found(true);
    property.set_plist_data(properties.toData(false).toStdString());
    return property;
}

FilesetProperty notFound(quint32 revisionId, bool askAgainLater = false)
{
    FilesetProperty property;
    property.set_id(revisionId);
    property.set_version(1);
    property.set_found(false);
    // Without the mark the upstream has not looked yet, and the request fails.
    property.set_askagainlater(askAgainLater);
    return property;
}

PListDocument ofSubType(BVObjectType type, std::initializer_list<std::pair<QString, QVariant>> more = {})
{
    PListDocument properties = bvtest::propertiesWith(more);
    properties.insert(filesetSubTypeKey, quint32(type));
    return properties;
}

PListDocument withUninstallScripts(PListDocument properties, ActivationState state, int count)
{
    gpb_client::FileToExecuteArray entries;
    for (int id = 1; id <= count; ++id)
        *entries.add_filestoexecute() = bvtest::runData(quint32(id));
    FilesetPropertyTools::setExecuteFilesForActivationState(state, properties, entries);
    return properties;
}

// A patch installer whose package list names one package.
PListDocument patchInstaller(const char* identifier, const char* version)
{
    gpb_installer::InstallerInfoList list;
    gpb_installer::InstallerInfo* info = list.add_installer_info_list();
    info->set_unique_identifier(identifier);
    info->set_version(version);
    return bvtest::propertiesWith(
        { { isPatchInstaller, true }, { patchInstallerInfoList, BV::GPBUtilities::convertToByteArray(list) } });
}

// Answers the property requests with a list the test gives, as the HTTPS-filesets path does:
// an upstream that asks again is asked again until it answers or the request fails, so its mark
// never reaches the caller.
class ListedProperties : public bvtest::ScriptedDownloads {
public:
    using ScriptedDownloads::ScriptedDownloads;

    bool getFilesetPropertiesList(gpb_server::FilesetPropertiesList& list) override
    {
        list = answer;
        return true;
    }

    gpb_server::FilesetPropertiesList answer;
};

class KioskItems : public bvtest::KioskCatalogTest {
protected:
    void answer(std::initializer_list<FilesetProperty> properties)
    {
        gpb_server::FilesetPropertiesList list;
        for (const FilesetProperty& property : properties)
            *list.add_fs_property() = property;
        server.script(kPropertiesCode, { Server::Answer::send(Server::messageReply(kPropertiesCode, list)) });
    }

    // The (revision, version) pairs of every property request, in order.
    QList<QList<Pair>> asked() const
    {
        QList<QList<Pair>> requests;
        for (const Server::Request& request : server.requests()) {
            if (request.record.requestType != kPropertiesCode)
                continue;
            gpb_server::FilesetPropertiesList list;
            EXPECT_TRUE(list.ParseFromArray(request.body.constData(), int(request.body.size())));
            QList<Pair> pairs;
            for (const FilesetProperty& property : list.fs_property()) {
                EXPECT_FALSE(property.found());
                EXPECT_EQ(property.plist_data(), "0");
                pairs.append({ property.id(), property.version() });
            }
            requests.append(pairs);
        }
        return requests;
    }

    // An item that depends on a revision with another fileset id.
    static void dependOn(KioskFileset& item, quint32 revisionId, quint32 filesetId)
    {
        gpb_kiosk::KioskFilesetDependency* dependency = item.add_dependencies();
        dependency->set_fileset_revision_id(revisionId);
        dependency->set_version(kVersion);
        dependency->set_fileset_id(filesetId);
    }

    static void setEnrolled(bool enrolled)
    {
        ASSERT_TRUE(bvtest::installEnrolmentProfile(enrolled ? QStringLiteral("Configuration") : QString()));
    }

    static void writeReceipt(const QString& identifier, const QString& version)
    {
        ASSERT_TRUE(bvtest::writePlist(BV::Platform::path(QStringLiteral("/var/db/receipts/%1.plist").arg(identifier)),
                                       { { QStringLiteral("PackageIdentifier"), identifier },
                                         { QStringLiteral("PackageVersion"), version } }));
    }

    const KioskFileset& item(quint32 revisionId) const
    {
        static const KioskFileset none;
        const auto found = catalog._kioskFilesets.constFind(revisionId);
        return found == catalog._kioskFilesets.cend() ? none : found.value();
    }
};

TEST_F(KioskItems, TheAvailabilityWindow)
{
    const quint32 now = quint32(clock.now().toSecsSinceEpoch());
    const struct {
        const char* name;
        quint32 activate;
        quint32 remove;
        bool available;
    } cases[] = {
        { "neither time", 0, 0, false },
        { "activated in the past", now - 60, 0, true },
        { "activated now", now, 0, true },
        { "deleted now", now - 60, now, false },
        { "deleted later", now - 60, now + 60, true },
        { "activated later", now + 60, 0, false },
        { "only a deletion time ahead", 0, now + 60, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gpb_client::UserManifestFileset entry;
        entry.set_revision_id(1);
        entry.set_version(1);
        if (c.activate != 0)
            entry.set_activate_time(c.activate);
        if (c.remove != 0)
            entry.set_delete_time(c.remove);
        EXPECT_EQ(catalog.isKioskFilesetAvailable(entry), c.available);
    }
}

TEST_F(KioskItems, TheRefreshAsksForItemsAndDependenciesAndRebuildsTheOffer)
{
    offer(10, 100, { 20, 21 });
    offer(11, 110, { 20 });
    catalog._filesetsInstalledViaKiosk = { 10, 99 };
    const PListDocument hard = bvtest::propertiesWith({ { rebootKey, true }, { rebootOptionKey, 1 } });
    const PListDocument soft = bvtest::propertiesWith({ { rebootKey, true }, { rebootOptionKey, 0 } });
    PListDocument named = soft;
    named.insert(filesetNameKey, QStringLiteral("Editor"));
    // The second answer for dependency 20 does not count; 21 has none.
    answer({ found(10, named, 2), found(20, hard), found(11), found(20) });

    catalog.updateKioskFilesetsWithProperties();

    ASSERT_EQ(asked().size(), 1);
    EXPECT_EQ(asked().first(), (QList<Pair> { { 10, 1 }, { 20, 1 }, { 21, 1 }, { 11, 1 }, { 20, 1 } }));
    EXPECT_EQ(catalog._kioskFilesets.keys(), (QList<quint32> { 10, 11 })) << "a pure dependency is no item";
    EXPECT_FALSE(catalog._kioskPropertiesAskAgainLater);
    EXPECT_EQ(catalog._filesetsInstalledViaKiosk, (std::unordered_set<quint32> { 10 }));

    EXPECT_EQ(item(10).version(), 2u);
    EXPECT_EQ(item(10).kiosk_info().title(), "Editor");
    EXPECT_EQ(item(10).reboot_mode(), KioskFileset::Hard) << "soft itself, hard through dependency 20";
    EXPECT_EQ(item(11).reboot_mode(), KioskFileset::Hard) << "no reboot itself";
    EXPECT_EQ(item(11).kiosk_info().title(), "Item 11") << "without a name in the properties";
    EXPECT_FALSE(item(10).package());
    EXPECT_EQ(item(10).installability(), KioskFileset::Installable);
    EXPECT_EQ(item(10).uninstallability(), KioskFileset::NotInstalled);
    EXPECT_EQ(item(10).reinstallability(), KioskFileset::NotInstalled);

    EXPECT_EQ(statusesSent(10), QList<int> { 25 });
    EXPECT_EQ(statusesSent(11), QList<int> { 25 });
    EXPECT_TRUE(statusesSent(20).isEmpty());
    EXPECT_TRUE(log.has("WARN", "Properties for dependency revision 21 not found."));
}

TEST_F(KioskItems, AnItemWhosePropertiesAreAskedForAgainLeavesTheKioskUntilThen)
{
    auto* listed = new ListedProperties(&catalog);
    catalog._serverConnection = listed;
    offer(12, 120);
    offer(13, 130);
    catalog._filesetsInstalledViaKiosk = { 12, 13 };
    *listed->answer.add_fs_property() = notFound(12, true);
    *listed->answer.add_fs_property() = found(13);

    catalog.updateKioskFilesetsWithProperties();

    EXPECT_TRUE(catalog._kioskPropertiesAskAgainLater);
    EXPECT_EQ(catalog._kioskFilesets.keys(), QList<quint32> { 13 });
    EXPECT_EQ(catalog._filesetsInstalledViaKiosk, (std::unordered_set<quint32> { 13 }));
    EXPECT_TRUE(statusesSent(12).isEmpty());
    EXPECT_EQ(statusesSent(13), QList<int> { 25 });
}

TEST_F(KioskItems, WithoutItemsNoRequestIsSentAndTheInstalledSetEmpties)
{
    catalog._filesetsInstalledViaKiosk = { 5, 6 };
    catalog._kioskPropertiesAskAgainLater = true;

    catalog.updateKioskFilesetsWithProperties();

    EXPECT_EQ(server.requestCount(kPropertiesCode), 0);
    EXPECT_TRUE(catalog._filesetsInstalledViaKiosk.empty());
    EXPECT_FALSE(catalog._kioskPropertiesAskAgainLater);
}

TEST_F(KioskItems, AFailedRequestLeavesTheItemsAsTheInventoryLeftThem)
{
    offer(30, 300);
    offer(31, 310);
    bareRevision(30, 300, 4);
    catalog._filesetsInstalledViaKiosk = { 30, 31 };
    // No answer for any revision is a failed request.
    answer({});

    catalog.updateKioskFilesetsWithProperties();

    EXPECT_EQ(server.requestCount(kPropertiesCode), 1);
    EXPECT_TRUE(log.has("FATAL", "Failed downloading fileset properties list to update kiosk filesets"));
    EXPECT_EQ(catalog._kioskFilesets.keys(), (QList<quint32> { 30, 31 }));
    EXPECT_EQ(item(30).status(), KioskFileset::INSTALLED);
    EXPECT_EQ(item(30).kiosk_info().title(), "Item 30");
    EXPECT_EQ(catalog._filesetsInstalledViaKiosk, (std::unordered_set<quint32> { 30, 31 }));
    EXPECT_TRUE(statusesSent(30).isEmpty());
}

TEST_F(KioskItems, PackagesAlreadyOnTheMachine)
{
    ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("pkgutil")));
    writeReceipt(QStringLiteral("com.example.tool"), QStringLiteral("2.0"));
    offer(40, 400);
    offer(41, 410);
    offer(42, 420);
    answer({ found(40, patchInstaller("com.example.tool", "2.0")), found(41, patchInstaller("com.example.tool", "3.0")),
             found(42, patchInstaller("com.example.gone", "1.0")) });

    catalog.updateKioskFilesetsWithProperties();

    // The exact version: installed, with a container of its own.
    EXPECT_EQ(item(40).status(), KioskFileset::INSTALLED);
    EXPECT_FALSE(item(40).update());
    EXPECT_EQ(statusesSent(40), (QList<int> { 7, 4 }));
    const QSharedPointer<BV::FilesetContainer> container = catalog._inventory.value(40);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->status(), 7);
    EXPECT_EQ(container->filesetId(), 400u);
    EXPECT_EQ(container->name(), QStringLiteral("Item 40"));
    EXPECT_EQ(container->rebootDeadline(), 1'900'000'000u);
    EXPECT_TRUE(log.has("INFO", "Package fileset Item 40, fileset ID 400, revision ID 40, already installed on the "
                                "system, mark it as installed."));
    EXPECT_EQ(item(40).installability(), KioskFileset::Installed);
    EXPECT_EQ(item(40).uninstallability(), KioskFileset::NotUninstallable) << "no way to take the package away";
    EXPECT_EQ(item(40).reinstallability(), KioskFileset::Reinstallable);

    // Another version: offered as an update.
    EXPECT_EQ(item(41).status(), KioskFileset::NOT_INSTALLED);
    EXPECT_TRUE(item(41).update());
    EXPECT_EQ(statusesSent(41), QList<int> { 25 });
    EXPECT_FALSE(catalog._inventory.contains(41));

    // Not on the machine.
    EXPECT_EQ(item(42).status(), KioskFileset::NOT_INSTALLED);
    EXPECT_FALSE(item(42).update());
    EXPECT_EQ(statusesSent(42), QList<int> { 25 });
    for (const quint32 revisionId : { 40u, 41u, 42u })
        EXPECT_TRUE(item(revisionId).package()) << revisionId;
}

TEST_F(KioskItems, WhatIsOffered)
{
    for (const quint32 revisionId : { 50u, 51u, 52u, 53u, 54u, 58u })
        offer(revisionId, revisionId * 10);
    bareRevision(58, 580, 4);
    FilesetProperty broken = found(53);
    broken.set_plist_data("<plist><dict><key>name");
    answer({ notFound(50), found(51, ofSubType(BVObjectType(36))), found(52, ofSubType(BVObjectType(37))), broken,
             found(54), notFound(58) });

    catalog.updateKioskFilesetsWithProperties();

    EXPECT_EQ(catalog._kioskFilesets.keys(), (QList<quint32> { 54, 58 }));
    EXPECT_TRUE(log.has("DEBUG", "The properties of fileset revision 53 do not parse; they count as not found"));
    for (const quint32 revisionId : { 50u, 51u, 52u, 53u })
        EXPECT_TRUE(statusesSent(revisionId).isEmpty()) << revisionId;
    EXPECT_EQ(statusesSent(54), QList<int> { 25 });
    // An installed item stays whatever the server says of its properties.
    EXPECT_EQ(statusesSent(58), QList<int> { 4 });
    EXPECT_EQ(item(58).kiosk_info().title(), "Item 58");
    EXPECT_TRUE(catalog._failedRequirementsInventory.isEmpty());
}

TEST_F(KioskItems, RequirementsOfTheItemAndOfItsDependencies)
{
    offer(55, 550);
    offer(56, 560, { 66 });
    offer(57, 570, { 67 });
    answer({ found(55, bvtest::requirementScriptExiting(1)), found(66, bvtest::requirementScriptExiting(1)),
             found(56), found(67, bvtest::requirementScriptExiting(210)), found(57) });

    catalog.updateKioskFilesetsWithProperties();

    EXPECT_EQ(catalog._kioskFilesets.keys(), QList<quint32> { 57 }) << "a dependency that asks to be skipped is met";
    EXPECT_EQ(statusesSent(55), QList<int> { 95 });
    ASSERT_TRUE(catalog._failedRequirementsInventory.contains(55));
    const QSharedPointer<BV::FilesetContainer> failed = catalog._failedRequirementsInventory.value(55);
    EXPECT_EQ(failed->status(), 95);
    EXPECT_EQ(failed->filesetId(), 550u);
    EXPECT_EQ(failed->version(), 1u);

    // The dependency's result is reported for the item, and nothing is recorded.
    EXPECT_EQ(statusesSent(56), QList<int> { 95 });
    EXPECT_TRUE(statusesSent(66).isEmpty());
    EXPECT_EQ(catalog._failedRequirementsInventory.keys(), QList<quint32> { 55 });
    EXPECT_TRUE(log.has("DEBUG", "Requirements of dependency 66 not met. Fileset 56 will not be available in the "
                                 "Kiosk."));
    EXPECT_EQ(statusesSent(57), QList<int> { 25 });
}

TEST_F(KioskItems, TypesAndUninstallationsFromTheProperties)
{
    setEnrolled(false);
    const PListDocument autopkg = ofSubType(BVObjectType::AUTOPKG_FILESET);
    const struct {
        const char* name;
        quint32 revisionId;
        PListDocument properties;
        KioskInfo::KioskFilesetType type;
        bool packageUninstallable;
        KioskFileset::KiokInstallability uninstallability;
    } cases[] = {
        { "profile", 70, ofSubType(BVObjectType::PROFILE_FILESET), KioskInfo::TypeProfile, false,
          KioskFileset::DeviceRequiresMDMEnrolment },
        { "autopkg", 71, autopkg, KioskInfo::TypeAutopkg, false, KioskFileset::NotUninstallable },
        { "autopkg with a post-uninstallation script", 72,
          withUninstallScripts(autopkg, ActivationState::PostUninstallation, 1), KioskInfo::TypeAutopkg, true,
          KioskFileset::Uninstallable },
        { "autopkg with an empty post-uninstallation list", 73,
          withUninstallScripts(autopkg, ActivationState::PostUninstallation, 0), KioskInfo::TypeAutopkg, false,
          KioskFileset::NotUninstallable },
        { "autopkg with the uninstaller", 74, ofSubType(BVObjectType::AUTOPKG_FILESET, { { useMsiUninstaller, true } }),
          KioskInfo::TypeAutopkg, true, KioskFileset::Uninstallable },
        { "winget with a pre-uninstallation script", 75,
          withUninstallScripts(ofSubType(BVObjectType::WINGET_FILESET), ActivationState::PreUninstallation, 2),
          KioskInfo::TypeWinget, true, KioskFileset::Uninstallable },
        { "software update", 76, bvtest::propertiesWith({ { softwareUpdateID, QStringLiteral("SU-1") } }),
          KioskInfo::TypeOSUpdate, false, KioskFileset::Uninstallable },
        { "plain scripts do not make it uninstallable", 77,
          withUninstallScripts(PListDocument(), ActivationState::PostUninstallation, 1), KioskInfo::TypeNormalFileset,
          false, KioskFileset::Uninstallable },
    };
    for (const auto& c : cases) {
        offer(c.revisionId, c.revisionId * 10);
        bareRevision(c.revisionId, c.revisionId * 10, 4);
    }
    gpb_server::FilesetPropertiesList list;
    for (const auto& c : cases)
        *list.add_fs_property() = found(c.revisionId, c.properties);
    server.script(kPropertiesCode, { Server::Answer::send(Server::messageReply(kPropertiesCode, list)) });

    catalog.updateKioskFilesetsWithProperties();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(item(c.revisionId).kiosk_info().fileset_type(), c.type);
        EXPECT_EQ(item(c.revisionId).package_uninstallable(), c.packageUninstallable);
        EXPECT_EQ(item(c.revisionId).installability(), KioskFileset::Installed);
        EXPECT_EQ(item(c.revisionId).uninstallability(), c.uninstallability);
        EXPECT_EQ(log.has("DEBUG", QStringLiteral("The Kiosk package fileset Item %1, fileset ID %2, revision ID %1, "
                                                  "can be uninstalled")
                                       .arg(c.revisionId)
                                       .arg(c.revisionId * 10)),
                  c.packageUninstallable);
    }
}

TEST_F(KioskItems, TheThreeFlags)
{
    using K = KioskFileset;
    const struct {
        const char* name;
        K::Status status;
        bool enrolled;
        KioskInfo::KioskFilesetType type;
        bool package;
        bool packageUninstallable;
        bool dependentInstalled;
        bool vpp;
        bool updateAvailable;
        K::KiokInstallability installability;
        K::KiokInstallability uninstallability;
        K::KiokInstallability reinstallability;
    } cases[] = {
        { "not installed", K::NOT_INSTALLED, true, KioskInfo::TypeNormalFileset, false, false, false, false, false,
          K::Installable, K::NotInstalled, K::NotInstalled },
        { "installed", K::INSTALLED, true, KioskInfo::TypeNormalFileset, false, false, false, false, false,
          K::Installed, K::Uninstallable, K::Reinstallable },
        { "installed with an update", K::INSTALLED, true, KioskInfo::TypeNormalFileset, false, false, false, false,
          true, K::Installable, K::Uninstallable, K::Reinstallable },
        { "installed from the store", K::APP_STORE_INSTALLED, true, KioskInfo::TypeAppStoreMacApp, false, false, false,
          false, false, K::Installed, K::Uninstallable, K::NotInstalled },
        { "failed", K::INSTALL_FAILED, true, KioskInfo::TypeNormalFileset, false, false, false, false, false,
          K::Installable, K::NotInstalled, K::Reinstallable },
        { "profile, not enrolled", K::NOT_INSTALLED, false, KioskInfo::TypeProfile, false, false, false, false, false,
          K::DeviceRequiresMDMEnrolment, K::NotInstalled, K::NotInstalled },
        { "installed profile, not enrolled", K::INSTALLED, false, KioskInfo::TypeProfile, false, false, false, false,
          false, K::Installed, K::DeviceRequiresMDMEnrolment, K::Reinstallable },
        { "installed book, not enrolled", K::INSTALLED, false, KioskInfo::TypeAppStoreBook, false, false, false, false,
          false, K::Installed, K::DeviceRequiresMDMEnrolment, K::Reinstallable },
        { "universal app, not enrolled", K::NOT_INSTALLED, false, KioskInfo::TypeAppStoreUniversalApp, false, false,
          false, false, false, K::DeviceRequiresMDMEnrolment, K::NotInstalled, K::NotInstalled },
        { "mobile app, not enrolled", K::NOT_INSTALLED, false, KioskInfo::TypeAppStoreiOSApp, false, false, false,
          false, false, K::Installable, K::NotInstalled, K::NotInstalled },
        { "mac app, enrolled", K::NOT_INSTALLED, true, KioskInfo::TypeAppStoreMacApp, false, false, false, false,
          false, K::Installable, K::NotInstalled, K::NotInstalled },
        { "a dependent is installed", K::INSTALLED, true, KioskInfo::TypeNormalFileset, true, false, true, false, false,
          K::Installed, K::DependentIsInstalled, K::Reinstallable },
        { "package", K::INSTALLED, true, KioskInfo::TypeNormalFileset, true, false, false, false, false, K::Installed,
          K::NotUninstallable, K::Reinstallable },
        { "package with an uninstaller", K::INSTALLED, true, KioskInfo::TypeNormalFileset, true, true, false, false,
          false, K::Installed, K::Uninstallable, K::Reinstallable },
        { "autopkg", K::INSTALLED, true, KioskInfo::TypeAutopkg, false, false, false, false, false, K::Installed,
          K::NotUninstallable, K::Reinstallable },
        { "winget with an uninstaller", K::INSTALLED, true, KioskInfo::TypeWinget, false, true, false, false, false,
          K::Installed, K::Uninstallable, K::Reinstallable },
        { "installed volume purchase", K::INSTALLED, true, KioskInfo::TypeAppStoreMacApp, false, false, false, true,
          false, K::Installed, K::Uninstallable, K::VPPNotReinstallable },
        { "volume purchase not installed", K::NOT_INSTALLED, true, KioskInfo::TypeAppStoreMacApp, false, false, false,
          true, false, K::Installable, K::NotInstalled, K::VPPNotReinstallable },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setEnrolled(c.enrolled);
        catalog._kioskFilesets.clear();
        catalog._vppInfo.clear();
        KioskFileset& entry = offer(90, 900);
        entry.set_status(c.status);
        entry.mutable_kiosk_info()->set_fileset_type(c.type);
        entry.set_package(c.package);
        entry.set_package_uninstallable(c.packageUninstallable);
        entry.set_dependent_fileset_installed(c.dependentInstalled);
        entry.set_update_available(c.updateAvailable);
        if (c.vpp)
            catalog._vppInfo.insert(90, {});

        catalog.checkInstallabilityFlags();

        EXPECT_EQ(item(90).installability(), c.installability);
        EXPECT_EQ(item(90).uninstallability(), c.uninstallability);
        EXPECT_EQ(item(90).reinstallability(), c.reinstallability);
    }
}

TEST_F(KioskItems, DependenciesThatCannotBeInstalled)
{
    setEnrolled(false);
    const auto profile = [this](quint32 revisionId, KioskFileset::Status status = KioskFileset::NOT_INSTALLED) {
        KioskFileset& entry = offer(revisionId, revisionId * 10);
        entry.mutable_kiosk_info()->set_fileset_type(KioskInfo::TypeProfile);
        entry.set_status(status);
    };
    // A chain down to a profile the device cannot take.
    offer(10, 100, { 11 });
    offer(11, 110, { 12 });
    profile(12);
    // An installed dependency ends the walk.
    offer(20, 200, { 21 });
    profile(21, KioskFileset::INSTALLED);
    catalog._kioskFilesets[21].add_dependencies()->set_fileset_revision_id(12);
    // A dependency that is not offered counts for nothing.
    offer(30, 300, { 39 });
    // Two cycles, one of them leading to the profile.
    offer(40, 400, { 41 });
    offer(41, 410, { 40 });
    offer(50, 500, { 51 });
    offer(51, 510, { 50, 52 });
    profile(52);
    // Dependencies are found by their revision, not by their fileset id.
    KioskFileset& byRevision = offer(60, 600);
    dependOn(byRevision, 62, 61);
    profile(61);
    offer(62, 620);
    KioskFileset& byFilesetId = offer(63, 630);
    dependOn(byFilesetId, 61, 62);

    catalog.checkInstallabilityFlags();

    const std::pair<quint32, KioskFileset::KiokInstallability> expected[] = {
        { 10, KioskFileset::DependencyIsNotInstallable }, { 11, KioskFileset::DependencyIsNotInstallable },
        { 12, KioskFileset::DeviceRequiresMDMEnrolment }, { 20, KioskFileset::Installable },
        { 21, KioskFileset::Installed },                   { 30, KioskFileset::Installable },
        { 40, KioskFileset::Installable },                 { 41, KioskFileset::Installable },
        { 50, KioskFileset::DependencyIsNotInstallable }, { 51, KioskFileset::DependencyIsNotInstallable },
        { 60, KioskFileset::Installable },                 { 63, KioskFileset::DependencyIsNotInstallable },
    };
    for (const auto& [revisionId, installability] : expected)
        EXPECT_EQ(item(revisionId).installability(), installability) << revisionId;
}

TEST_F(KioskItems, TwoItemsThatDependOnEachOtherEndTheRefresh)
{
    offer(80, 800, { 81 });
    offer(81, 810, { 80 });
    answer({ found(80), found(81), found(81), found(80) });

    catalog.updateKioskFilesetsWithProperties();

    EXPECT_EQ(asked().value(0), (QList<Pair> { { 80, 1 }, { 81, 1 }, { 81, 1 }, { 80, 1 } }));
    EXPECT_EQ(catalog._kioskFilesets.keys(), (QList<quint32> { 80, 81 }));
    EXPECT_EQ(item(80).installability(), KioskFileset::Installable);
    EXPECT_EQ(item(81).installability(), KioskFileset::Installable);
}

TEST_F(KioskItems, PublishingWorksOutTheFlagsThatTheNextStateCarries)
{
    offer(95, 950);
    catalog._vppInfo.insert(95, {});
    const auto published = [this] {
        const auto& items = controller().currentState().fileset();
        return items.empty() ? KioskFileset::Reinstallable : items.Get(0).reinstallability();
    };

    catalog.syncWithKioskController(false);
    EXPECT_EQ(item(95).reinstallability(), KioskFileset::Reinstallable) << "only a publishing run works them out";

    catalog.syncWithKioskController(true);
    EXPECT_EQ(item(95).reinstallability(), KioskFileset::VPPNotReinstallable);
    EXPECT_EQ(published(), KioskFileset::Reinstallable);

    catalog.syncWithKioskController(true);
    EXPECT_EQ(published(), KioskFileset::VPPNotReinstallable);
}

TEST_F(KioskItems, AManifestPassRefreshesItsItemsFromTheirProperties)
{
    bvtest::ManifestWriter user(5, 5);
    gpb_client::UserManifestFileset& entry = user.addEntry(510, 1, 51);
    entry.set_kiosk(true);
    entry.set_fileset_name("Editor");
    const QString path = BV::PathTool::existingManifestPathForModelNumber(5);
    ASSERT_TRUE(user.writeTo(path));
    answer({ found(510, bvtest::propertiesWith({ { kioskNameKey, QStringLiteral("Editor Pro") } })) });

    ASSERT_TRUE(catalog.processManifestFiles({ path }));

    EXPECT_EQ(asked(), (QList<QList<Pair>> { { { 510, 1 } } }));
    EXPECT_EQ(item(510).kiosk_info().title(), "Editor Pro");
    EXPECT_EQ(statusesSent(510), (QList<int> { 25, 25 })) << "offered by the pass, then by the refresh";
}

} // namespace
