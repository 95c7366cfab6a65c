#include "platform/ConsoleUser.h"
#include "platform/DirectoryRecords.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

using BV::Platform::DirectoryRecord;

const QString kUsers = QStringLiteral("dsRecTypeStandard:Users");
const QString kGroups = QStringLiteral("dsRecTypeStandard:Groups");
const QString kRecordName = QStringLiteral("dsAttrTypeStandard:RecordName");
const QString kUniqueId = QStringLiteral("dsAttrTypeStandard:UniqueID");
const QString kRealName = QStringLiteral("dsAttrTypeStandard:RealName");

TEST(ConsoleUser, FixtureFileNamesTheConsoleOwner)
{
    EXPECT_EQ(BV::Platform::consoleUserFile(), bvtest::testPath("private/var/run/bvcld-console-user"));
    EXPECT_EQ(BV::Platform::consoleUser(), std::nullopt);

    ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), " anna\n"));
    EXPECT_EQ(BV::Platform::consoleUser(), std::optional<QString>(QStringLiteral("anna")));
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), "loginwindow"));
    EXPECT_EQ(BV::Platform::consoleUser(), std::optional<QString>(QStringLiteral("loginwindow")));
}

TEST(DirectoryRecords, FixtureRecordsAreFoundByAnyOfTheirNames)
{
    EXPECT_EQ(BV::Platform::directoryFixtureFile(), bvtest::testPath("private/var/db/bvcld-directory.json"));
    EXPECT_TRUE(BV::Platform::fixtureDirectoryRecords(kUsers, "jdoe").isEmpty());

    ASSERT_TRUE(bvtest::writeFile(BV::Platform::directoryFixtureFile(), R"({
        "dsRecTypeStandard:Users": [
            { "dsAttrTypeStandard:RecordName": ["jdoe", "john.doe"], "dsAttrTypeStandard:UniqueID": 1104,
              "dsAttrTypeStandard:RealName": "John Doe", "dsAttrTypeStandard:Picture": [1.5, true, null],
              "dsAttrTypeNative:memberOf": ["CN=Staff", 7] },
            { "dsAttrTypeStandard:RecordName": "jdoe", "dsAttrTypeStandard:UniqueID": "1105" },
            { "dsAttrTypeStandard:RecordName": "other" }
        ],
        "dsRecTypeStandard:Groups": [ { "dsAttrTypeStandard:RecordName": "jdoe" } ]
    })"));

    const QList<DirectoryRecord> records = BV::Platform::fixtureDirectoryRecords(kUsers, "jdoe");
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].value(kRecordName), (QStringList { "jdoe", "john.doe" }));
    EXPECT_EQ(records[0].value(kUniqueId), QStringList { "1104" });
    EXPECT_EQ(records[0].value(kRealName), QStringList { "John Doe" });
    // Values that are neither text nor whole numbers are left out, and with them the attribute.
    EXPECT_FALSE(records[0].contains("dsAttrTypeStandard:Picture"));
    EXPECT_EQ(records[0].value("dsAttrTypeNative:memberOf"), (QStringList { "CN=Staff", "7" }));
    EXPECT_EQ(records[1].value(kUniqueId), QStringList { "1105" });

    EXPECT_EQ(BV::Platform::fixtureDirectoryRecords(kUsers, "john.doe").size(), 1);
    EXPECT_TRUE(BV::Platform::fixtureDirectoryRecords(kUsers, "JDOE").isEmpty());
    EXPECT_EQ(BV::Platform::fixtureDirectoryRecords(kGroups, "jdoe").size(), 1);
    EXPECT_TRUE(BV::Platform::fixtureDirectoryRecords("dsRecTypeStandard:Computers", "jdoe").isEmpty());

    ASSERT_TRUE(bvtest::writeFile(BV::Platform::directoryFixtureFile(), "{ not json"));
    EXPECT_TRUE(BV::Platform::fixtureDirectoryRecords(kUsers, "jdoe").isEmpty());
}

TEST(DirectoryRecords, FixtureIsLaidOverTheDatabaseRecord)
{
    const DirectoryRecord database { { kRecordName, { "anna" } }, { kUniqueId, { "501" } }, { kRealName, { "Anna" } } };
    // Without a fixture the database record stays as it is.
    EXPECT_EQ(BV::Platform::overlayDirectoryRecords({ database }, kUsers, "anna"), QList<DirectoryRecord> { database });

    ASSERT_TRUE(bvtest::writeFile(BV::Platform::directoryFixtureFile(), R"({
        "dsRecTypeStandard:Users": [
            { "dsAttrTypeStandard:RecordName": "anna", "dsAttrTypeStandard:RealName": "Anna Berg",
              "dsAttrTypeNative:sAMAccountName": "ABERG" },
            { "dsAttrTypeStandard:RecordName": "anna", "dsAttrTypeStandard:UniqueID": "1201" }
        ]
    })"));
    const QList<DirectoryRecord> records = BV::Platform::overlayDirectoryRecords({ database }, kUsers, "anna");
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].value(kUniqueId), QStringList { "501" });
    EXPECT_EQ(records[0].value(kRealName), QStringList { "Anna Berg" });
    EXPECT_EQ(records[0].value("dsAttrTypeNative:sAMAccountName"), QStringList { "ABERG" });
    EXPECT_EQ(records[1].value(kUniqueId), QStringList { "1201" });

    // A name only the fixture knows.
    EXPECT_EQ(BV::Platform::overlayDirectoryRecords({}, kUsers, "anna").size(), 2);
}

} // namespace
