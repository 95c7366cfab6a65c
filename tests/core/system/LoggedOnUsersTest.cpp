#include "core/system/DirServiceHelper.h"
#include "core/system/LoggedOnUsers.h"
#include "core/system/User.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "platform/ConsoleUser.h"
#include "platform/DirectoryRecords.h"
#include "tests/core/system/SystemTestSupport.h"
#include "tests/support/LoginRecords.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using BV::LoggedOnUsers;

void useLoginRecords(std::initializer_list<bvtest::LoginRecord> records)
{
    ASSERT_TRUE(bvtest::useLoginRecords(records));
}

void setConsoleUser(const QByteArray& name)
{
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), name + '\n'));
}

// Local accounts (ids up to 1000), directory accounts, and the administrators.
constexpr char kDirectory[] = R"({
    "dsRecTypeStandard:Users": [
        { "dsAttrTypeStandard:RecordName": "anna", "dsAttrTypeStandard:UniqueID": "501",
          "dsAttrTypeStandard:PrimaryGroupID": "20", "dsAttrTypeStandard:RealName": "Anna Berg" },
        { "dsAttrTypeStandard:RecordName": "netuser", "dsAttrTypeStandard:UniqueID": "1001",
          "dsAttrTypeStandard:PrimaryGroupID": "1500", "dsAttrTypeStandard:RealName": "Net User",
          "dsAttrTypeStandard:Picture": "/Library/User Pictures/Owl.png",
          "dsAttrTypeNative:sAMAccountName": "NETUSER" },
        { "dsAttrTypeStandard:RecordName": "nosam", "dsAttrTypeStandard:UniqueID": "1002" },
        { "dsAttrTypeStandard:RecordName": "boss", "dsAttrTypeStandard:UniqueID": "1003",
          "dsAttrTypeNative:sAMAccountName": "BOSS" },
        { "dsAttrTypeStandard:RecordName": "carol", "dsAttrTypeStandard:UniqueID": "1004",
          "dsAttrTypeStandard:RealName": "boss" },
        { "dsAttrTypeStandard:RecordName": ["dana", "dana.alias"], "dsAttrTypeStandard:UniqueID": "1005" },
        { "dsAttrTypeStandard:RecordName": "wide", "dsAttrTypeStandard:UniqueID": "4294967295",
          "dsAttrTypeStandard:PrimaryGroupID": "2147483647" },
        { "dsAttrTypeStandard:RecordName": "negative", "dsAttrTypeStandard:UniqueID": "-2",
          "dsAttrTypeStandard:PrimaryGroupID": "-2147483649" },
        { "dsAttrTypeStandard:RecordName": "texty", "dsAttrTypeStandard:UniqueID": "12ab" },
        { "dsAttrTypeStandard:RecordName": "dup", "dsAttrTypeStandard:UniqueID": "1010",
          "dsAttrTypeStandard:RealName": "First" },
        { "dsAttrTypeStandard:RecordName": "dup", "dsAttrTypeStandard:UniqueID": "1011" }
    ],
    "dsRecTypeStandard:Groups": [
        { "dsAttrTypeStandard:RecordName": "admin", "dsAttrTypeStandard:GroupMembership": ["root", "boss"] }
    ]
})";

class LoggedOnUsersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = bvtest::testPath("log/users.log");
        dlog_init(m_log, TRACE, false, "CLIENT");
        ASSERT_TRUE(bvtest::writeFile(BV::Platform::directoryFixtureFile(), kDirectory));
    }
    void TearDown() override { BV::Utilities::setLoginRecordsFile(QString()); }

    QList<QByteArray> messages() const { return bvtest::logMessages(m_log); }

    QString m_log;
};

TEST_F(LoggedOnUsersTest, OnlyConsoleSessionsOfRealUsersAreListed)
{
    useLoginRecords({
        { USER_PROCESS, "anna", "console" },
        { USER_PROCESS, "bob", "ttys000" },
        { USER_PROCESS, "_mbsetupuser", "console" },
        { USER_PROCESS, "netuser", "console" },
        { DEAD_PROCESS, "gone", "console" },
        { USER_PROCESS, "carol", "Console" },
        { USER_PROCESS, "_MBSetupUser", "console" },
        { USER_PROCESS, "netuser", "console" },
    });
    const QStringList expected { "anna", "netuser", "_MBSetupUser", "netuser" };
    EXPECT_EQ(LoggedOnUsers::getLogins(), expected);
    EXPECT_EQ(LoggedOnUsers::loggedOnGUIUsers(), expected);
    EXPECT_TRUE(messages().contains("TRACE|[loggedOnGUIUsers] current logged on users anna, netuser, _MBSetupUser, netuser"));

    // No login records at all.
    BV::Utilities::setLoginRecordsFile(bvtest::testPath("no/such/utmpx"));
    EXPECT_EQ(LoggedOnUsers::getLogins(), QStringList());
}

TEST_F(LoggedOnUsersTest, ChangedGuiLoginsAreSeenOnce)
{
    useLoginRecords({});
    // Nobody logged on, as at start.
    EXPECT_FALSE(LoggedOnUsers::guiLoginsChanged());

    useLoginRecords({ { USER_PROCESS, "anna", "console" }, { USER_PROCESS, "bob", "ttys001" } });
    EXPECT_TRUE(LoggedOnUsers::guiLoginsChanged());
    EXPECT_FALSE(LoggedOnUsers::guiLoginsChanged());
    EXPECT_TRUE(messages().contains("DEBUG|[setGuiLogins] Logged in users changed to 1 user(s) list: anna"));

    const struct {
        QStringList list;
        bool changed;
    } steps[] = {
        { { "anna", "netuser" }, true },
        { { "anna", "netuser" }, false },
        { { "netuser", "anna" }, true }, // another order
        { { "netuser", "Anna" }, true },
        { { "netuser", "Anna", "Anna" }, true },
        { {}, true },
        { {}, false },
    };
    for (const auto& step : steps)
        EXPECT_EQ(LoggedOnUsers::setGuiLogins(step.list), step.changed) << qPrintable(step.list.join(','));
    EXPECT_TRUE(messages().contains("DEBUG|[setGuiLogins] Logged in users changed to 0 user(s) list: "));
}

TEST_F(LoggedOnUsersTest, ConsoleOwnerAndItsDirectoryAccount)
{
    const struct {
        const char* console; // nullptr: no console user
        const char* active;
        const char* ldap;
    } table[] = {
        { nullptr, "", "" },
        { "loginwindow", "", "" },
        { "anna", "anna", "" },             // local account, id 501
        { "netuser", "netuser", "netuser" }, // id 1001
        { "stranger", "stranger", "" },     // unknown to the directory
        { "dana.alias", "dana.alias", "dana.alias" }, // the console's name, not the record name
    };
    for (const auto& row : table) {
        QFile::remove(BV::Platform::consoleUserFile());
        if (row.console)
            setConsoleUser(row.console);
        EXPECT_EQ(LoggedOnUsers::activeUser(), QString::fromUtf8(row.active)) << row.active;
        EXPECT_EQ(LoggedOnUsers::activeLDAPUser(), QString::fromUtf8(row.ldap)) << row.active;
    }
}

TEST_F(LoggedOnUsersTest, CurrentUserRunsThisProcess)
{
    EXPECT_EQ(LoggedOnUsers::currentUser(), BV::Utilities::getUser(geteuid()).first);
    EXPECT_FALSE(LoggedOnUsers::currentUser().isEmpty());
}

TEST_F(LoggedOnUsersTest, DirectoryUsersReportedOnceWithTheirAccountNames)
{
    LoggedOnUsers::setClientNameProvider([] { return QStringLiteral("Lab-07"); });
    useLoginRecords({
        { USER_PROCESS, "anna", "console" },
        { USER_PROCESS, "netuser", "console" },
        { USER_PROCESS, "nosam", "console" },
        { USER_PROCESS, "netuser", "console" },
        { USER_PROCESS, "boss", "console" },
        { USER_PROCESS, "stranger", "console" },
        { USER_PROCESS, "wide", "console" },
        { USER_PROCESS, "boss", "ttys003" },
    });
    const gpb_server::ClientIdentitySet identities = LoggedOnUsers::getLoggedOnLDAPUsers();
    ASSERT_EQ(identities.client_size(), 2);
    EXPECT_EQ(identities.client(0).shortname(), "NETUSER");
    EXPECT_EQ(identities.client(1).shortname(), "BOSS");
    for (const gpb_server::ClientIdentity& identity : identities.client()) {
        EXPECT_EQ(identity.clientname(), "Lab-07");
        EXPECT_FALSE(identity.has_domainname());
    }
    EXPECT_FALSE(identities.has_ucgid());
    EXPECT_TRUE(identities.IsInitialized());

    const QList<QByteArray> logged = messages();
    EXPECT_EQ(logged.count("TRACE|Adding LDAP User: netuser"), 2);
    EXPECT_EQ(logged.count("TRACE|Adding LDAP User: nosam"), 1);
    EXPECT_EQ(logged.count("TRACE|Adding LDAP User: anna"), 0);
    EXPECT_EQ(logged.count("TRACE|Adding LDAP User: wide"), 0);
    EXPECT_EQ(logged.count("DEBUG|[getLoggedOnLDAPUsers] Adding username: NETUSER"), 1);

    // Local users only: nothing to report.
    useLoginRecords({ { USER_PROCESS, "anna", "console" } });
    EXPECT_EQ(LoggedOnUsers::getLoggedOnLDAPUsers().client_size(), 0);
}

TEST_F(LoggedOnUsersTest, UserRecordsFromTheDirectory)
{
    const struct {
        const char* login;
        const char* name;
        const char* displayName;
        const char* sAMAccountName;
        qint32 userId;
        qint32 groupId;
        bool admin;
    } table[] = {
        { "netuser", "netuser", "Net User", "NETUSER", 1001, 1500, false },
        { "boss", "boss", "", "BOSS", 1003, 0, true },
        // A real name that equals an administrator's record name grants nothing.
        { "carol", "carol", "boss", "", 1004, 0, false },
        { "dana.alias", "dana", "", "", 1005, 0, false },
        // Ids that are no signed 32-bit numbers give 0.
        { "wide", "wide", "", "", 0, 2147483647, false },
        { "negative", "negative", "", "", -2, 0, false },
        { "texty", "texty", "", "", 0, 0, false },
        // Two records of one name: the first values.
        { "dup", "dup", "First", "", 1010, 0, false },
        { "stranger", "", "", "", 0, 0, false },
        { "", "", "", "", 0, 0, false },
        // From the passwd database, with the administrators of the fixture.
        { "root", "root", "root", "", 0, 0, true },
    };
    for (const auto& row : table) {
        User user;
        user.name = QStringLiteral("stale");
        user.admin = true;
        user.initWithUsername(QString::fromUtf8(row.login));
        EXPECT_EQ(user.name, QString::fromUtf8(row.name)) << row.login;
        EXPECT_EQ(user.displayName, QString::fromUtf8(row.displayName)) << row.login;
        EXPECT_EQ(user.sAMAccountName, QString::fromUtf8(row.sAMAccountName)) << row.login;
        EXPECT_EQ(user.userId, row.userId) << row.login;
        EXPECT_EQ(user.groupId, row.groupId) << row.login;
        EXPECT_EQ(user.admin, row.admin) << row.login;
    }

    User netuser;
    EXPECT_EQ(netuser.initWithUsername("netuser").picture, "/Library/User Pictures/Owl.png");
    const QString description = "Name:netuser\nDisplayName:Net User\nsAMAccountName:NETUSER\nUID, GID: 1001, 1500\nAdmin=0";
    EXPECT_EQ(netuser.description(), description);
    const QList<QByteArray> logged = messages();
    EXPECT_TRUE(logged.contains("TRACE|creating a user"));
    EXPECT_TRUE(logged.contains("TRACE|finished creating user, " + description.toUtf8()));
}

TEST_F(LoggedOnUsersTest, QueriesGatherTheRequestedAttributesOfEveryRecord)
{
    const DirServiceHelper directory;
    const DirAttributeMap dup = directory.attributeDataForNodeOfType(
        DirService::kUsers, "dup", { DirService::kUniqueId, DirService::kRealName, DirService::kPicture });
    EXPECT_EQ(dup.size(), 2);
    EXPECT_EQ(dup.value(DirService::kUniqueId), (QStringList { "1010", "1011" }));
    EXPECT_EQ(dup.value(DirService::kRealName), QStringList { "First" });
    EXPECT_FALSE(dup.contains(DirService::kPicture));

    // Local groups come from the group database.
    const DirAttributeMap root = directory.attributeDataForNodeOfType(DirService::kGroups, "root",
                                                                      { DirService::kPrimaryGroupId });
    EXPECT_EQ(root.value(DirService::kPrimaryGroupId), QStringList { "0" });
    EXPECT_TRUE(directory.attributeDataForNodeOfType("dsRecTypeStandard:Computers", "root", { DirService::kRecordName })
                    .isEmpty());
}

} // namespace
