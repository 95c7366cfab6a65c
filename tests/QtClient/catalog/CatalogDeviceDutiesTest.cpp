#include "QtClient/catalog/Catalog.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/daemon/MainController.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/policies/PolicyManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/plist/PListDocument.h"
#include "core/system/LoggedOnUsers.h"
#include "core/transport/FilterMatch.h"
#include "core/transport/RequestCodes.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/QtClient/connection/RecordingTransport.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using BV::Catalog;

constexpr quint64 kUser = 4242;

QByteArray restrictionsReply(const PListDocument& contents)
{
    gpb_client::RestrictionsResponse response;
    response.set_contents(contents.toData(false).toStdString());
    return QByteArray::fromStdString(response.SerializeAsString());
}

PListDocument storedPolicy()
{
    return PListDocument::fromPath(QDir(PolicyManager::policyFolder()).filePath("policy.data"), false);
}

class DeviceDuties : public ::testing::Test {
protected:
    DeviceDuties() { catalog._userId = ucgid_t(kUser); }

    BV::ServerConnection& connection() { return *catalog.serverConnection(); }

    bvtest::RecordingTransport server;
    Catalog catalog { false };
};

// ---- Restrictions ----------------------------------------------------------------------------

TEST_F(DeviceDuties, RestrictionsInstallThePolicyAndRunTheBlockerScriptAgain)
{
    struct Case {
        const char* name;
        PListDocument contents;
    };
    PListDocument withPayloads;
    withPayloads.insert("payloads", QVariantList { QVariantMap { { "bundle_id", "com.example.unknown" }, { "fsId", 5 } },
                                                   QVariantMap { { "name", "no type" } } });
    const Case cases[] = {
        { "no payloads key", PListDocument() },
        { "payloads of unknown types", withPayloads },
    };
    const QString kioskSettings = PolicyManager::kioskSettingsPath();
    for (const Case& test : cases) {
        bvtest::LogCapture log;
        ASSERT_TRUE(bvtest::writeFile(kioskSettings, "{}"));
        server.requests.clear();
        server.replies.insert(BV::BR_SERVER_GET_RESTRICTIONS, restrictionsReply(test.contents));
        connection().setBlocked(true);

        EXPECT_TRUE(catalog.checkRestrictions()) << test.name;
        const auto sent = server.sent<gpb_client::RestrictionsRequest>(BV::BR_SERVER_GET_RESTRICTIONS);
        ASSERT_EQ(sent.size(), 1) << test.name;
        EXPECT_EQ(sent.first().user_id(), kUser);
        EXPECT_TRUE(log.has("INFO", "about to download payload with restrictions"));
        // An empty policy: stored without payloads, no kiosk settings, nothing blocks.
        EXPECT_TRUE(storedPolicy().contains("payloads")) << test.name;
        EXPECT_TRUE(storedPolicy().value("payloads").toList().isEmpty()) << test.name;
        EXPECT_FALSE(QFile::exists(kioskSettings)) << test.name;
        EXPECT_FALSE(connection().blocked()) << test.name;
    }
}

TEST_F(DeviceDuties, AFailedRestrictionsRequestChangesNothing)
{
    bvtest::LogCapture log;
    PolicyManager* policies = connection().policyManager();
    const QString policyFile = QDir(PolicyManager::policyFolder()).filePath("policy.data");
    const QByteArray before = bvtest::readFile(policyFile);
    ASSERT_FALSE(before.isEmpty());
    connection().setBlocked(true);
    server.failing.append(BV::BR_SERVER_GET_RESTRICTIONS);
    int changes = 0;
    QObject::connect(policies, &PolicyManager::policyChanged, [&changes] { ++changes; });

    EXPECT_FALSE(catalog.checkRestrictions());
    EXPECT_TRUE(log.has("FATAL", "Can't get payload with restrictions from server to process"));
    EXPECT_TRUE(connection().blocked());
    EXPECT_EQ(bvtest::readFile(policyFile), before);
    EXPECT_EQ(changes, 0);
}

TEST_F(DeviceDuties, AReplyThatDoesNotParseCountsAsFailed)
{
    server.replies.insert(BV::BR_SERVER_GET_RESTRICTIONS, QByteArray("\xff\xff\xff", 3));
    connection().setBlocked(true);
    EXPECT_FALSE(catalog.checkRestrictions());
    EXPECT_TRUE(connection().blocked());
}

TEST_F(DeviceDuties, TheServerConnectionReachesTheRestrictionsThroughItsNeighbours)
{
    ASSERT_EQ(BV::client::ConnectionNeighbours::registered(), &catalog);
    server.replies.insert(BV::BR_SERVER_GET_RESTRICTIONS, restrictionsReply(PListDocument()));
    EXPECT_TRUE(BV::client::ConnectionNeighbours::registered()->checkRestrictions());
    EXPECT_EQ(server.sent<gpb_client::RestrictionsRequest>(BV::BR_SERVER_GET_RESTRICTIONS).size(), 1);
}

// ---- Identities --------------------------------------------------------------------------------

TEST_F(DeviceDuties, IdentitiesNeedAUserId)
{
    bvtest::LogCapture log;
    catalog._userId = ucgid_t(0);
    connection().setUserId(ucgid_t(kUser));
    EXPECT_FALSE(catalog.sendLoggedInUsersToServer());
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_TRUE(log.has("DEBUG", "[sendLoggedInUsersToServer] No user-id yet, so identities for this client will not "
                                 "be sent to the server"));
}

TEST_F(DeviceDuties, IdentitiesAreSentAndTheMatchesTaken)
{
    connection().setUserId(ucgid_t(kUser));
    connection().setFilterMatches({});
    connection().clearFilterMatchesChanged();
    const std::vector<BV::FilterMatch> matches { { 3, 1'700'000'000, ucgid_t(4294967301ULL) } };
    QByteArray data;
    BV::filterMatchToByteArray(matches, data, true);
    server.replies.insert(BV::BR_SERVER_SEND_IDENTITY, data);

    EXPECT_TRUE(catalog.sendLoggedInUsersToServer());
    const auto sent = server.sent<gpb_server::ClientIdentitySet>(BV::BR_SERVER_SEND_IDENTITY);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().ucgid(), kUser);
    EXPECT_EQ(connection().filterMatches(), matches);
    EXPECT_TRUE(connection().filterMatchesChanged());

    // The same matches again leave the mark cleared; an empty reply keeps them.
    connection().clearFilterMatchesChanged();
    EXPECT_TRUE(catalog.sendLoggedInUsersToServer());
    EXPECT_FALSE(connection().filterMatchesChanged());
    server.replies.remove(BV::BR_SERVER_SEND_IDENTITY);
    EXPECT_TRUE(catalog.sendLoggedInUsersToServer());
    EXPECT_EQ(connection().filterMatches(), matches);

    server.failing.append(BV::BR_SERVER_SEND_IDENTITY);
    EXPECT_FALSE(catalog.sendLoggedInUsersToServer());
}

// ---- Remote wipe -------------------------------------------------------------------------------

TEST(RemoteWipeGuard, TheHostRootIsNeverWiped)
{
    const QString link = bvtest::testPath("link-to-host-root");
    ASSERT_TRUE(QFile::link("/", link));
    const struct {
        QString root;
        bool mayDelete;
    } cases[] = {
        { "/", false }, { "//", false }, { "/./", false }, { "/tmp/..", false }, { "", false },
        { link, false }, { bvtest::testRoot(), true }, { "/tmp/not-there-at-all", true },
    };
    for (const auto& test : cases)
        EXPECT_EQ(Catalog::remoteWipeMayDelete(test.root), test.mayDelete) << test.root.toStdString();
}

// Records whether the users' folder still existed when the wipe's status was sent.
class WipeWitness : public bvtest::RecordingTransport {
public:
    bool sendRequest(quint32 requestCode, const QByteArray& body, QByteArray& replyBody) override
    {
        if (requestCode == BV::BR_SERVER_SEND_FS_STATUS)
            usersPresentAtStatus.append(QFileInfo::exists(BV::Platform::path("/Users/alice/notes.txt")));
        return RecordingTransport::sendRequest(requestCode, body, replyBody);
    }
    QList<bool> usersPresentAtStatus;
};

TEST(RemoteWipe, ReportsFirstThenDeletesTheRootAndAsksForAReboot)
{
    const QString root = BV::Platform::root();
    ASSERT_EQ(QDir::cleanPath(root), QDir::cleanPath(bvtest::testRoot()));
    const QString sibling = QDir::cleanPath(root + "/../" + QFileInfo(root).fileName() + "-sibling");
    ASSERT_TRUE(bvtest::writeFile(sibling + "/keep.txt", "keep"));
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::path("/Users/alice/notes.txt"), "notes"));
    ASSERT_TRUE(bvtest::writeFile(root + "/Documents and Settings/bob/a.txt", "a"));
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::path("/Library/Preferences/x.plist"), "x"));
    // A link inside the tree to the sibling: removed as a link, its target stays.
    ASSERT_TRUE(QFile::link(sibling, BV::Platform::path("/Users/alice/outside")));

    // The reboot only signals.
    setUnitTesting();
    int reboots = 0;
    QObject::connect(BV::BVSingleton<BV::MainController>::instance(), &BV::MainController::qa_rebootNow,
                     [&reboots] { ++reboots; });
    {
        WipeWitness server;
        Catalog catalog(false);
        catalog.executeRemoteWipe();

        const auto statuses = server.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS);
        ASSERT_EQ(statuses.size(), 1);
        EXPECT_EQ(statuses.first().status(), 666);
        EXPECT_EQ(statuses.first().fs_revision_id(), 66u);
        EXPECT_EQ(statuses.first().version(), 1u);
        EXPECT_EQ(statuses.first().percentage(), 0);
        EXPECT_EQ(server.usersPresentAtStatus, QList<bool>({ true }));
        EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(), "Executing Remote Wipe");
        EXPECT_FALSE(QFileInfo::exists(root));
        EXPECT_EQ(reboots, 1);
    }
    EXPECT_EQ(bvtest::readFile(sibling + "/keep.txt"), "keep");
    QDir(sibling).removeRecursively();
}

} // namespace
