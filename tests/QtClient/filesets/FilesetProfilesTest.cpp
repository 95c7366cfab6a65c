// Profile filesets: installation and records by enrolment, scope and console user, activation to
// the installed statuses, removal, scope changes, updates and verification, with the profiles
// stand-in as the system's tool and a scripted server connection for the profile download.

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/transport/RequestCodes.h"
#include "platform/ConsoleUser.h"
#include "tests/QtClient/Mac/RecordingExecutor.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/QtClient/connection/RecordingTransport.h"
#include "tests/QtClient/connection/ScriptedDownloads.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <optional>

namespace {

using BV::Catalog;
using BV::FilesetContainer;
using BV::PathTool;

constexpr quint32 kProfilesKey = 41;
constexpr quint32 kProfilesVersion = 3;
constexpr quint32 kProfilesFilesetId = 410;
constexpr quint32 kProfileFile = 4;
const QString kProfile = QStringLiteral("com.example.wifi");

struct Scope {
    std::optional<bool> system;
    std::optional<bool> users;
};
const Scope kSystem { true, false };
const Scope kUsers { false, true };

void setConsoleUser(const char* user)
{
    if (user)
        ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), user));
    else
        QFile::remove(BV::Platform::consoleUserFile());
}

// A profile document with one Wi-Fi payload.
QByteArray profileBytes(const QString& identifier)
{
    PListDocument document;
    document.insert("PayloadIdentifier", identifier);
    document.insert("PayloadType", "Configuration");
    document.insert("PayloadContent",
                    QVariantList { QVariantMap { { "PayloadType", "com.apple.wifi.managed" },
                                                 { "PayloadIdentifier", identifier + ".wifi" } } });
    return document.toData(false);
}

class FilesetProfiles : public ::testing::Test {
protected:
    FilesetProfiles()
    {
        PathTool::getBasePath();
        EXPECT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
        setConsoleUser("alice");
        connection = new bvtest::ScriptedDownloads(&catalog);
        catalog._serverConnection = connection;
    }

    // The container file of a profile fileset with its profile file (id 4) is written and the
    // container, not read yet, is in the inventory. profile_id is set unless empty.
    QSharedPointer<FilesetContainer> fileset(Scope scope, const QString& profileId = kProfile,
                                             std::optional<bool> reinstall = std::nullopt,
                                             const PListDocument& extra = {})
    {
        PListDocument properties = extra;
        properties.insert(filesetSubTypeKey, 22);
        bv_rest_server::ProfileAttributes attributes;
        if (scope.system)
            attributes.set_system(*scope.system);
        if (scope.users)
            attributes.set_users(*scope.users);
        if (reinstall)
            attributes.set_reinstall(*reinstall);
        if (!profileId.isEmpty())
            attributes.set_profile_id(profileId.toStdString());
        FilesetPropertyTools::setProfileSettings(attributes, properties);
        bvtest::FilesetContainerWriter writer = bvtest::revisionWriter(
            kProfilesKey, kProfilesVersion, kProfilesFilesetId, { bvtest::appsFile(kProfileFile, "wifi.mobileconfig", profileBytes(kProfile)) },
            properties);
        EXPECT_TRUE(writer.writeTo(PathTool::getFilesetContainerPathFor(kProfilesKey, kProfilesVersion)));
        auto made = bvtest::makeContainer(catalog, kProfilesKey, kProfilesVersion, kProfilesFilesetId, 3);
        catalog._inventory.insert(kProfilesKey, made);
        return made;
    }

    // The same, read.
    QSharedPointer<FilesetContainer> readFileset(Scope scope, const QString& profileId = kProfile,
                                                 std::optional<bool> reinstall = std::nullopt,
                                                 const PListDocument& extra = {})
    {
        auto made = fileset(scope, profileId, reinstall, extra);
        EXPECT_EQ(made->processFilesetContainer(), 0);
        return made;
    }

    static QString passive() { return PathTool::getPassivePathForFile(kProfileFile); }
    static void writePassive(const QByteArray& bytes) { ASSERT_TRUE(bvtest::writeFile(passive(), bytes)); }

    static bool installed(const QString& identifier = kProfile)
    {
        ProfileHelper::clearCache();
        return ProfileHelper::getInstalledProfilesForCurrentUser().contains(identifier);
    }

    // Every record of the store, as "group/identifier=type".
    QStringList records() const
    {
        QStringList result;
        catalog.settings()->beginGroup("ProfilesInstallationType");
        for (const QString& key : catalog.settings()->allKeys())
            result.append(key + "=" + catalog.settings()->value(key).toString());
        catalog.settings()->endGroup();
        result.sort();
        return result;
    }

    QList<int> statusesSent() const
    {
        QList<int> statuses;
        for (const gpb_client::FilesetStatus& status :
             transport.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS))
            statuses.append(status.status());
        return statuses;
    }

    // The installations and removals the tool was asked for (the listings left out); with
    // listings, whether it was asked for the profiles of its own scope.
    QList<QStringList> toolChanges() const { return tool.changes(); }
    bool listedOwnScope() const
    {
        for (const bvtest::RecordingExecutor::Call& call : tool.calls()) {
            if (call.arguments.value(0) == QLatin1String("-L"))
                return true;
        }
        return false;
    }

    bvtest::LogCapture log { TRACE };
    bvtest::RecordingTransport transport;
    Catalog catalog { false };
    bvtest::ScriptedDownloads* connection = nullptr;
    bvtest::RecordingExecutor tool;
};

TEST_F(FilesetProfiles, NotEnrolledEndsWith2051AndTheUpdateReportsIt)
{
    ASSERT_TRUE(bvtest::installEnrolmentProfile(""));
    auto c = readFileset(kSystem);
    writePassive(profileBytes(kProfile));
    catalog.setInstalledByProfilesCommand(kProfile, 2);

    EXPECT_EQ(c->installProfile(), 2051);
    EXPECT_EQ(c->status(), 2051);
    EXPECT_TRUE(log.has("INFO", "Installing profiles via command line unsupported since macOS Big Sur"));
    EXPECT_TRUE(statusesSent().isEmpty()) << "installation sets the status without reporting it";

    EXPECT_EQ(c->updateProfile(), 2051);
    EXPECT_EQ(statusesSent(), QList<int> { 2051 });
    EXPECT_TRUE(log.has("INFO", "Profiles cannot be managed via profiles command on macOS 11+"));
    EXPECT_EQ(records(), QStringList { "alice/com.example.wifi=1" }) << "no removal ran";
    EXPECT_TRUE(toolChanges().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(passive()));
}

TEST_F(FilesetProfiles, SystemProfileInstallsOnlyWhenRecordedAsThisClients)
{
    writePassive(profileBytes(kProfile));

    // Unread: no profile properties yet, nothing happens.
    EXPECT_EQ(fileset(kSystem)->installProfile(), 0);
    EXPECT_TRUE(records().isEmpty());

    // No record: the MDM server's, recorded so, completed without the tool.
    auto c = readFileset(kSystem);
    EXPECT_EQ(c->installProfile(), 0);
    EXPECT_EQ(records(), QStringList { "system/com.example.wifi=2" });
    EXPECT_EQ(c->status(), 2049);
    EXPECT_TRUE(c->activeFlag());
    EXPECT_TRUE(toolChanges().isEmpty());
    EXPECT_FALSE(installed());

    // Recorded 1: the tool installs the passive copy and the profile is listed.
    catalog.setInstalledByProfilesCommand(kProfile, 1);
    EXPECT_EQ(c->installProfile(), 0);
    ASSERT_EQ(toolChanges().size(), 1);
    EXPECT_TRUE(toolChanges()[0].contains("-I"));
    EXPECT_EQ(toolChanges()[0].last(), passive());
    EXPECT_TRUE(installed());
    EXPECT_EQ(c->status(), 2048);
    EXPECT_EQ(records(), QStringList { "system/com.example.wifi=1" });
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Installed profile id %1 for %2").arg(kProfile, c->getNameOrIdOrBoth(true))));
    EXPECT_EQ(statusesSent(), (QList<int> { 2049, 2048 }));

    // A profile file the tool refuses: 2050, the status left as it was.
    writePassive("not a profile");
    c->setStatus(3);
    EXPECT_EQ(c->installProfile(), 2050);
    EXPECT_EQ(c->status(), 3);
    EXPECT_FALSE(log.messagesOf("FATAL").filter("Could not activate profile id com.example.wifi").isEmpty());
}

TEST_F(FilesetProfiles, UserScopeNeedsAConsoleUserAndIsRecordedOnly)
{
    auto c = readFileset(kUsers);
    setConsoleUser(nullptr);
    EXPECT_EQ(c->installProfile(), -50);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(statusesSent().isEmpty());

    setConsoleUser("alice");
    EXPECT_EQ(c->installProfile(), 0);
    EXPECT_EQ(c->status(), 2049) << "no record on an enrolled machine is the MDM server's";
    setConsoleUser("bob");
    catalog.setInstalledByProfilesCommand(kProfile, 2);
    EXPECT_EQ(c->installProfile(), 0);
    EXPECT_EQ(c->status(), 2048);
    EXPECT_EQ(records(), QStringList({ "alice/com.example.wifi=2", "bob/com.example.wifi=1" }));
    EXPECT_TRUE(toolChanges().isEmpty());
}

TEST_F(FilesetProfiles, ActivationInstallsAndFetchesAMissingProfile)
{
    // MDM: 2049 without the tool.
    auto c = fileset(kSystem);
    writePassive(profileBytes(kProfile));
    EXPECT_EQ(c->activateAllFiles(), 0);
    EXPECT_EQ(statusesSent(), QList<int> { 2049 });
    EXPECT_FALSE(log.messagesOf("FATAL").join("\n").contains("not built"));

    // This client's, with the passive copy missing: the console user's copy is fetched and the
    // tool reads it where it was written.
    catalog.setInstalledByProfilesCommand(kProfile, 1);
    QFile::remove(passive());
    connection->profileContents = profileBytes(kProfile);
    auto fresh = fileset(kSystem);
    EXPECT_EQ(fresh->activateAllFiles(), 0);
    ASSERT_EQ(connection->profileDownloads.size(), 1);
    EXPECT_EQ(connection->profileDownloads[0].profileId, kProfile);
    EXPECT_EQ(connection->profileDownloads[0].fileId, kProfileFile);
    EXPECT_EQ(connection->profileDownloads[0].userName, QString()) << "alice is no directory user";
    EXPECT_TRUE(connection->revisionsDownloaded.isEmpty());
    ASSERT_EQ(toolChanges().size(), 1);
    EXPECT_EQ(toolChanges()[0].last(), passive());
    EXPECT_TRUE(installed());
    EXPECT_EQ(fresh->status(), 2048);
    EXPECT_EQ(statusesSent(), (QList<int> { 2049, 2048 }));

    // A failed profile download is a network error.
    QFile::remove(passive());
    connection->profileResult = 404;
    auto failing = fileset(kSystem);
    EXPECT_EQ(failing->activateAllFiles(), -32);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("error: 404 failed to download profile id %1 for user  in %2")
                                     .arg(kProfile, failing->getNameOrIdOrBoth(true))));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("failed to download missing profile for %1")
                                     .arg(failing->getNameOrIdOrBoth(true))));
    EXPECT_EQ(toolChanges().size(), 1);
}

TEST_F(FilesetProfiles, WithoutProfileIdTheFileIsFetchedLikeAnyOther)
{
    catalog.setInstalledByProfilesCommand(kProfile, 1);
    auto c = readFileset(kSystem, QString());
    connection->afterRevision = [] { bvtest::writeFile(passive(), profileBytes(kProfile)); };
    EXPECT_EQ(c->installProfile(), 0);
    EXPECT_TRUE(connection->profileDownloads.isEmpty());
    EXPECT_EQ(connection->revisionsDownloaded, QList<uint> { kProfilesKey });
    EXPECT_TRUE(installed());
    EXPECT_EQ(records(), QStringList { "system/com.example.wifi=1" }) << "recorded under the fetched file's identifier";
}

TEST_F(FilesetProfiles, RemovalByScope)
{
    writePassive(profileBytes(kProfile));
    // A user-scope profile with records of alice and bob, and a system installation of this
    // client's.
    catalog.setInstalledByProfilesCommand(kProfile, 1);
    ASSERT_EQ(readFileset(kSystem)->installProfile(), 0);
    setConsoleUser("bob");
    catalog.setInstalledByMDMServer(kProfile, 2);
    setConsoleUser("alice");
    catalog.setInstalledByProfilesCommand(kProfile, 2);
    auto c = readFileset(kUsers);
    const int changesBefore = toolChanges().size();

    EXPECT_EQ(c->removeProfile(false), 0);
    EXPECT_EQ(records(), QStringList { "system/com.example.wifi=1" });
    EXPECT_TRUE(installed());
    EXPECT_EQ(toolChanges().size(), changesBefore);
    EXPECT_TRUE(QFileInfo::exists(passive()));

    EXPECT_EQ(c->removeProfile(true), 0);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_FALSE(installed());
    ASSERT_EQ(toolChanges().size(), changesBefore + 1);
    EXPECT_TRUE(toolChanges().last().contains("-R"));
    EXPECT_FALSE(QFileInfo::exists(passive()));

    // The tool fails (nothing installed): the record stays, the passive copy goes.
    writePassive(profileBytes(kProfile));
    catalog.setInstalledByProfilesCommand(kProfile, 1);
    auto system = readFileset(kSystem);
    EXPECT_NE(system->removeProfile(false), 0);
    EXPECT_EQ(records(), QStringList { "system/com.example.wifi=1" });
    EXPECT_FALSE(QFileInfo::exists(passive()));
    EXPECT_FALSE(log.messagesOf("FATAL").filter("Could not remove profile fileset").isEmpty());

    // Installed by the MDM server: only the record goes.
    catalog.setInstalledByMDMServer(kProfile, 1);
    const int changes = toolChanges().size();
    EXPECT_EQ(system->removeProfile(false), 0);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(toolChanges().size(), changes);
}

TEST_F(FilesetProfiles, ScopeChangeAndUpdate)
{
    const struct {
        const char* name;
        Scope scope;
        QStringList groups; // recorded before, as "system" or a user
        bool changed;
    } cases[] = {
        { "users only, system record", kUsers, { "system" }, true },
        { "users only, user record", kUsers, { "alice" }, false },
        { "system only, user record", kSystem, { "alice" }, true },
        { "system only, system record", kSystem, { "system" }, false },
        { "both scopes", { true, true }, { "system", "alice" }, false },
    };
    for (const auto& c : cases) {
        catalog.removeInstalledByInfo(kProfile, 1);
        catalog.removeInstalledByInfo(kProfile, 2);
        for (const QString& group : c.groups)
            catalog.setInstalledByMDMServer(kProfile, group == "system" ? 1 : 2);
        EXPECT_EQ(readFileset(c.scope)->isProfileScopeChanged(), c.changed) << c.name;
    }

    // Every scope the MDM server's: removal and installation run again.
    catalog.removeInstalledByInfo(kProfile, 2);
    writePassive(profileBytes(kProfile));
    auto c = readFileset(kSystem);
    EXPECT_EQ(c->updateProfile(), 0);
    EXPECT_EQ(c->status(), 2049);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Updating profile fileset: %1").arg(c->name())));

    // A system installation of this client's blocks the update.
    catalog.setInstalledByProfilesCommand(kProfile, 1);
    EXPECT_EQ(c->updateProfile(), 2051);
    EXPECT_EQ(statusesSent().last(), 2051);
    EXPECT_TRUE(toolChanges().isEmpty());
}

TEST_F(FilesetProfiles, VerificationReinstallsUnlessSigned)
{
    catalog.setInstalledByProfilesCommand(kProfile, 1);
    const QString xml = bvtest::testPath("wifi.xml");
    ASSERT_TRUE(bvtest::writeFile(xml, profileBytes(kProfile)));
    bvtest::TestCertificates certificates(bvtest::testPath("certificates"));
    const bvtest::CertFiles signer = certificates.client();
    const QString signedPath = bvtest::testPath("wifi.signed");
    ASSERT_TRUE(bvtest::TestCertificates::openssl({ "cms", "-sign", "-nodetach", "-binary", "-outform", "DER", "-in",
                                                    xml, "-signer", signer.certPath, "-inkey", signer.keyPath, "-out",
                                                    signedPath }));

    // Signed: the tool is not even asked.
    writePassive(bvtest::readFile(signedPath));
    readFileset(kSystem)->verifyProfile();
    EXPECT_FALSE(listedOwnScope());
    EXPECT_TRUE(toolChanges().isEmpty());

    // Signed, but the fileset says to verify it anyway; then unsigned: reinstalled from the
    // fetched copy.
    connection->profileContents = bvtest::readFile(signedPath);
    readFileset(kSystem, kProfile, std::nullopt, bvtest::propertiesWith({ { fsSignedProfileFilesetWithoutVerifyKey, true } }))
        ->verifyProfile();
    EXPECT_TRUE(listedOwnScope());
    EXPECT_EQ(toolChanges().size(), 1);
    EXPECT_TRUE(installed());
    QString output;
    ASSERT_EQ(ProfileHelper::removeProfileForCurrentUser(kProfile, output), 0);
    connection->profileContents = profileBytes(kProfile);
    writePassive(profileBytes(kProfile));
    auto plain = readFileset(kSystem);
    plain->verifyProfile();
    EXPECT_EQ(toolChanges().size(), 3);
    EXPECT_TRUE(installed());
    EXPECT_EQ(connection->profileDownloads.size(), 2) << "each reinstallation fetches the files first";

    // Installed: nothing to do; reinstall off or the MDM server's: nothing either.
    plain->verifyProfile();
    ASSERT_EQ(ProfileHelper::removeProfileForCurrentUser(kProfile, output), 0);
    readFileset(kSystem, kProfile, false)->verifyProfile();
    catalog.setInstalledByMDMServer(kProfile, 1);
    readFileset(kSystem)->verifyProfile();
    EXPECT_EQ(toolChanges().size(), 4);
    EXPECT_FALSE(installed());
}

TEST_F(FilesetProfiles, ModelProfileAndProfileData)
{
    auto c = readFileset(kSystem);
    gpb_kiosk::ModelProfile model = c->getModelProfile();
    EXPECT_EQ(model.profile_id(), kProfile.toStdString());
    EXPECT_EQ(model.fs_id(), kProfilesKey);
    EXPECT_EQ(model.version(), kProfilesVersion);
    EXPECT_FALSE(model.has_reinstall());
    EXPECT_TRUE(model.reinstall());
    EXPECT_FALSE(model.has_force_reinstall_count());
    model = readFileset(kSystem, QString(), false)->getModelProfile();
    EXPECT_TRUE(model.profile_id().empty());
    EXPECT_TRUE(model.has_reinstall());
    EXPECT_FALSE(model.reinstall());

    writePassive(profileBytes(kProfile));
    EXPECT_EQ(c->getProfileData(), profileBytes(kProfile));
    QFile::remove(passive());
    connection->profileResult = 500;
    EXPECT_TRUE(c->getProfileData().isEmpty());
    connection->profileResult = 0;
    connection->profileContents = "fetched";
    EXPECT_EQ(c->getProfileData(), "fetched");
}

} // namespace
