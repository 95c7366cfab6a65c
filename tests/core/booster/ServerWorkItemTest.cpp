// The paths of the served files by kind, on a server and on a booster.

#include "core/booster/ServerWorkItem.h"

#include "tests/core/booster/BoosterTestSupport.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecordingBoosterContext.h"

#include <gtest/gtest.h>

namespace {

TEST(ServedFilePath, ByKindOnServerAndBooster)
{
    gDataFolderPath = QStringLiteral("/srv/data");
    struct Row {
        char kind;
        bool booster;
        const char* expected; // null: no path
    };
    const Row rows[] = {
        { 'D', false, "/srv/data/12300.BVD/BV12345D" },
        { 'R', true, "/srv/data/12300.BVD/BV12345R" },
        { 'F', false, "/srv/data/FILESETS/BV12345F" },
        { 'F', true, "/srv/data/FILESETS/BV12345v7F" },
        { 'X', false, nullptr },
        { 'C', true, nullptr },
        { 0, false, nullptr },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << int(row.kind) << " booster " << row.booster);
        const QString path = BV::servedFilePath(12345, row.kind, 7, row.booster);
        if (row.expected)
            EXPECT_EQ(path, QString::fromLatin1(row.expected));
        else
            EXPECT_TRUE(path.isNull()) << path.toStdString();
    }
}

TEST(ServedFilePath, AnItemWithoutABoosterContextIsServedAsByTheServer)
{
    gDataFolderPath = QStringLiteral("/srv/data");
    BV::ServerWorkItem item;
    item.fileNum = 42;
    item.fileVersion = 3;
    item.kindLetter = 'F';
    EXPECT_FALSE(item.onBooster());
    EXPECT_EQ(BV::servedFilePath(item), QStringLiteral("/srv/data/FILESETS/BV42F"));

    bvtest::RecordingBoosterContext context;
    item.boosterContext = &context;
    EXPECT_TRUE(item.onBooster());
    EXPECT_EQ(BV::servedFilePath(item), QStringLiteral("/srv/data/FILESETS/BV42v3F"));
}

} // namespace
