// The catalog's verification pass over its installed revisions: each one's files are verified
// and healed before its verification executables; one whose repair cannot be fetched is logged
// and the pass goes on with the next.

#include "tests/QtClient/filesets/VerificationFixture.h"

#include "core/filesets/FilesetPropertyTools.h"
#include "tests/support/StandIns.h"

#include <QFileInfo>

namespace {

using CatalogVerification = bvtest::VerificationTest;

TEST_F(CatalogVerification, AFailedRepairIsLoggedAndTheNextRevisionIsVerified)
{
    auto first = installed(80, { served(1, "first.txt", "first file\n") });
    auto second = installed(81, { served(2, "second.txt", "second file\n") });
    ASSERT_TRUE(QFile::remove(target("Apps/first.txt")));
    ASSERT_TRUE(QFile::remove(target("Apps/second.txt")));
    // Busy for every attempt at the first revision's file, then served.
    bvtest::FakeManagementServer::FilesetAnswer busy;
    busy.status = -5;
    QList<bvtest::FakeManagementServer::FilesetAnswer> answers(61, busy);
    answers.append(bvtest::FakeManagementServer::FilesetAnswer {});
    server.scriptFilesetDownloads(answers);
    BV::BVSingleton<BV::StatusServer>::instance()->clientLock = false;

    catalog.checkAllFilesets(false, false, false);

    EXPECT_TRUE(log.has("WARN", QStringLiteral("Verification of %1 failed with error -5")
                                    .arg(first->getNameOrIdOrBoth(true))));
    EXPECT_FALSE(QFileInfo::exists(target("Apps/first.txt")));
    EXPECT_EQ(bvtest::readFile(target("Apps/second.txt")), "second file\n");
    EXPECT_EQ(fetched().back(), std::vector<quint32> { 2 });
    EXPECT_EQ(first->status(), 4);
    EXPECT_EQ(second->status(), 4);
    EXPECT_TRUE(log.has("INFO", "Done checking all files..."));
    EXPECT_EQ(statusText(), "Running..");
}

TEST_F(CatalogVerification, AnActiveAutopkgFilesetWhosePackageIsMissingIsMarked)
{
    ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("pkgutil")));
    PListDocument properties = bvtest::propertiesWith({ { QStringLiteral("subType"), 45 } });
    FilesetPropertyTools::setAutopkgPackageName(properties, QStringLiteral("com.example.absent"));
    FilesetPropertyTools::setAutopkgPackageVersion(properties, QStringLiteral("latest"));
    auto autopkg = installed(82, { served(3, "tool.txt", "tool\n") }, properties);
    auto plain = installed(83, { served(4, "plain.txt", "plain\n") });
    BV::BVSingleton<BV::StatusServer>::instance()->clientLock = false;

    catalog.checkAllFilesets(false, false, false);

    EXPECT_EQ(autopkg->status(), 3500);
    // No catalogue: the version looked for is empty, and a missing receipt is never at least that.
    EXPECT_TRUE(autopkg->updateAvailable());
    EXPECT_EQ(plain->status(), 4);
    EXPECT_FALSE(plain->updateAvailable());
}

} // namespace
