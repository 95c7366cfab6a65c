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
    // The first revision's file is not found, the second's is served.
    bvtest::FakeManagementServer::FilesetAnswer notFound;
    notFound.status = -1;
    server.scriptFilesetDownloads({ notFound, bvtest::FakeManagementServer::FilesetAnswer {} });
    BV::BVSingleton<BV::StatusServer>::instance()->clientLock = false;

    catalog.checkAllFilesets(false, false, false);

    EXPECT_TRUE(log.has("WARN", QStringLiteral("Verification of %1 failed with error 12")
                                    .arg(first->getNameOrIdOrBoth(true))));
    EXPECT_FALSE(QFileInfo::exists(target("Apps/first.txt")));
    EXPECT_EQ(bvtest::readFile(target("Apps/second.txt")), "second file\n");
    EXPECT_EQ(fetched().back(), std::vector<quint32> { 2 });
    EXPECT_EQ(first->status(), 4);
    EXPECT_EQ(second->status(), 4);
    EXPECT_TRUE(log.has("INFO", "Done checking all files..."));
    EXPECT_EQ(statusText(), "Running..");
}

// A server busy for the missing file's first 14 fetches: the healing waits in place until its
// next wait would pass 30 s, then is put off without a status of its own; the revision stays
// Active and its executables wait. The worklist pass goes on with it 30 s later, from its 12th
// try, and once the file is back the server hears Active again.
TEST_F(CatalogVerification, AHealingPutOffBetweenItsTriesGoesOnInAWorklistPassUntilTheFileIsBack)
{
    auto healed = installed(84, { served(5, "healed.txt", "healed file\n") });
    ASSERT_TRUE(QFile::remove(target("Apps/healed.txt")));
    bvtest::FakeManagementServer::FilesetAnswer busy;
    busy.status = -5;
    QList<bvtest::FakeManagementServer::FilesetAnswer> answers(14, busy);
    answers.append(bvtest::FakeManagementServer::FilesetAnswer {});
    server.scriptFilesetDownloads(answers);
    BV::BVSingleton<BV::StatusServer>::instance()->clientLock = false;
    const qint64 start = 1'900'000'000;
    setUnitTestCurrentTime(start);

    catalog.checkAllFilesets(false, false, false);

    const QString description = healed->getNameOrIdOrBoth(true);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("The healing of %1 goes on in 30 seconds").arg(description)));
    EXPECT_FALSE(log.text().contains("failed with error -5"));
    EXPECT_FALSE(QFileInfo::exists(target("Apps/healed.txt")));
    EXPECT_EQ(fetched().size(), 11u);
    EXPECT_EQ(healed->status(), 4);
    EXPECT_EQ(statusesSent(84), (QList<int> { 2 }));

    catalog.healPutOffRevisions();
    EXPECT_EQ(fetched().size(), 11u) << "not before its time";

    setUnitTestCurrentTime(start + 30);
    catalog.healPutOffRevisions();

    EXPECT_TRUE(log.has("INFO", QStringLiteral("Going on with the healing of %1").arg(description)));
    EXPECT_TRUE(log.text().contains("Going on with the transfer of fileset 84 put off before retry 11"));
    EXPECT_EQ(fetched().size(), 15u);
    EXPECT_EQ(bvtest::readFile(target("Apps/healed.txt")), "healed file\n");
    EXPECT_EQ(healed->status(), 4);
    EXPECT_EQ(statusesSent(84).last(), 4);
    EXPECT_FALSE(statusesSent(84).contains(-5));
    EXPECT_TRUE(catalog._putOffHealings.isEmpty());
    setUnitTestCurrentTime(0);
}

// Half of the missing file (more than a chunk) arrives before the stream breaks, then the server
// is busy until the healing is put off: the download's progress had marked the revision
// Downloading, and it takes back Active, so the verification's consistency check keeps it in
// the inventory.
TEST_F(CatalogVerification, AHealingPutOffAfterPartOfItsFileKeepsTheRevisionActiveInTheInventory)
{
    const QByteArray data(1'200'000, 'h');
    auto healed = installed(85, { served(6, "half.bin", data) });
    ASSERT_TRUE(QFile::remove(target("Apps/half.bin")));
    bvtest::FakeManagementServer::FilesetAnswer broken;
    broken.fault = bvtest::FakeManagementServer::FilesetAnswer::Fault::ShortData;
    broken.cutAfter = 600'000;
    bvtest::FakeManagementServer::FilesetAnswer busy;
    busy.status = -5;
    server.scriptFilesetDownloads(QList<bvtest::FakeManagementServer::FilesetAnswer> { broken }
                                  << QList<bvtest::FakeManagementServer::FilesetAnswer>(20, busy));
    BV::BVSingleton<BV::StatusServer>::instance()->clientLock = false;

    catalog.checkAllFilesets(false, false, false);

    EXPECT_TRUE(catalog._putOffHealings.contains(85));
    EXPECT_EQ(healed->status(), 4);
    EXPECT_EQ(catalog._inventory.value(85), healed);
    EXPECT_FALSE(statusesSent(85).contains(-5));
    EXPECT_EQ(QFileInfo(BV::PathTool::getPassivePathForFile(6)).size(), 600'000);
}

// A healing whose download fails for good (the connection closes without a reply: -32), with
// part of the missing file arrived or none: the revision keeps Active and its place in the
// inventory through the pass's consistency check, the server, told Downloading by the download,
// hears Active again, and the next verification heals the file.
TEST_F(CatalogVerification, AFailedHealingKeepsTheRevisionActiveInTheInventoryAndTheNextPassHealsIt)
{
    using Answer = bvtest::FakeManagementServer::FilesetAnswer;
    const struct {
        const char* name;
        quint32 revisionId;
        qint64 arrived;
    } cases[] = { { "part of the file arrived", 86, 600'000 }, { "no byte arrived", 87, 0 } };
    BV::BVSingleton<BV::StatusServer>::instance()->clientLock = false;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const QByteArray data(1'200'000, 'f');
        const QString name = QStringLiteral("failed%1.bin").arg(test.revisionId);
        auto healed = installed(test.revisionId, { served(test.revisionId, name, data) });
        ASSERT_TRUE(QFile::remove(target("Apps/" + name)));
        Answer broken;
        broken.fault = Answer::Fault::ShortData;
        broken.cutAfter = test.arrived;
        Answer noReply;
        noReply.fault = Answer::Fault::NoReply;
        QList<Answer> answers { noReply, Answer {} };
        if (test.arrived > 0)
            answers.prepend(broken);
        server.scriptFilesetDownloads(answers);

        catalog.checkAllFilesets(false, false, false);

        EXPECT_TRUE(log.has("WARN", QStringLiteral("Verification of %1 failed with error -32")
                                        .arg(healed->getNameOrIdOrBoth(true))));
        EXPECT_FALSE(QFileInfo::exists(target("Apps/" + name)));
        EXPECT_EQ(catalog._inventory.value(test.revisionId), healed);
        EXPECT_EQ(healed->status(), 4);
        EXPECT_FALSE(catalog._putOffHealings.contains(test.revisionId));
        const QList<int> sent = statusesSent(test.revisionId);
        EXPECT_TRUE(sent.contains(2));
        EXPECT_EQ(sent.isEmpty() ? 0 : sent.last(), 4);
        EXPECT_FALSE(sent.contains(-32));

        catalog.checkAllFilesets(false, false, false);

        EXPECT_EQ(bvtest::readFile(target("Apps/" + name)), data);
        EXPECT_EQ(healed->status(), 4);
        EXPECT_EQ(statusesSent(test.revisionId).last(), 4);
        transport.requests.clear();
    }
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
