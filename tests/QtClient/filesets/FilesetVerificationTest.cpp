// Verifying installed revisions under the test root: what is passed over, the damage each
// verification mode heals, folders made again, downloads that fail, user copies of all-users
// files, the delete list and the receipts of patch installers.

#include "tests/QtClient/filesets/VerificationFixture.h"

#include "QtClient/filesets/AllUsers.h"
#include "brevane/bv_gpb/InstallersInfo.pb.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/transport/GPBUtilities.h"
#include "platform/SystemFiles.h"
#include "tests/QtClient/filesets/ManyFilesRevision.h"
#include "tests/core/software/SoftwareTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

using bvtest::ContainerFile;
using bvtest::kAppsFolder;
using bvtest::propertiesWith;

using FilesetVerification = bvtest::VerificationTest;

QByteArray verifiedDataOf(quint32 fileId)
{
    return QStringLiteral("contents of file %1\n").arg(fileId).toUtf8();
}

TEST_F(FilesetVerification, ARevisionThatIsNotActiveIsNotTouched)
{
    auto c = revision(41, 1041, 5, { served(1, "one.txt", verifiedDataOf(1)) });

    EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);
    EXPECT_FALSE(QFileInfo::exists(target("Apps")));
    EXPECT_FALSE(c->isProcessed());
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("Not verifying %1 as it's not active. Status: 5")
                                     .arg(c->getNameOrIdOrBoth(true))));
}

TEST_F(FilesetVerification, AnIntactRevisionFetchesNothingAndEndsRunning)
{
    auto c = installed(41, { served(1, "one.txt", verifiedDataOf(1)), served(2, "two.txt", verifiedDataOf(2)) });

    EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(transport.requests.isEmpty());
    EXPECT_EQ(c->status(), 4);
    EXPECT_EQ(statusText(), "Running..");
    const QString description = c->getNameOrIdOrBoth(true);
    EXPECT_TRUE(log.has("INFO", "verifyAllFilesAndFolders of " + description));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Checking all 2 files of %1").arg(description)));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Done checking all files of %1...").arg(description)));
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->progressMaximum(), 0);
}

// Each kind of damage against verification modes 0 (self-healing) and 1 (download if missing).
TEST_F(FilesetVerification, DamageHealedByEachVerificationMode)
{
    const bool root = ::geteuid() == 0;
    enum Damage { sameSizeContent, otherSize, missing, mode, owner };
    const struct {
        Damage damage;
        const char* name;
        bool fetchedInMode0;
        bool fetchedInMode1;
    } rows[] = {
        { sameSizeContent, "content changed, same size", true, false },
        { otherSize, "size changed", true, false },
        { missing, "file missing", true, true },
        { mode, "mode changed", false, false },
        { owner, "owner changed", false, false },
    };
    for (const quint32 verificationMode : { 0u, 1u }) {
        SCOPED_TRACE(verificationMode);
        const quint32 key = 50 + verificationMode;
        const quint32 base = 10 * (verificationMode + 1);
        QList<ContainerFile> files;
        for (const auto& row : rows)
            files.append(served(base + row.damage, QStringLiteral("m%1-%2").arg(verificationMode).arg(row.damage),
                                verifiedDataOf(base + row.damage), verificationMode));
        auto c = installed(key, files);
        const auto path = [&](Damage damage) { return c->findFileByID(base + damage)->targetPath; };

        QByteArray changed = verifiedDataOf(base + sameSizeContent);
        changed[0] = 'C';
        ASSERT_TRUE(bvtest::writeFile(path(sameSizeContent), changed));
        ASSERT_TRUE(bvtest::writeFile(path(otherSize), "short"));
        ASSERT_TRUE(QFile::remove(path(missing)));
        ASSERT_EQ(::chmod(QFile::encodeName(path(mode)).constData(), 0600), 0);
        if (root) {
            ASSERT_EQ(::lchown(QFile::encodeName(path(owner)).constData(), 123, 456), 0);
        }

        const std::size_t before = fetched().size();
        EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);

        std::vector<quint32> expected;
        for (const auto& row : rows) {
            if (verificationMode == 0 ? row.fetchedInMode0 : row.fetchedInMode1)
                expected.push_back(base + row.damage);
        }
        const std::vector<std::vector<quint32>> requests = fetched();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back(), expected);

        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const QString at = path(row.damage);
            const bool healed = verificationMode == 0 || row.damage == missing;
            EXPECT_EQ(crcOf(at) == BV::CRC32().accumulateDataToCRC32(verifiedDataOf(base + row.damage)),
                      healed || row.damage == mode || row.damage == owner);
            EXPECT_EQ(modeOf(at), row.damage == mode && !healed ? 0600u : 0644u);
            if (root && row.damage == owner) {
                EXPECT_EQ(statOf(at).st_uid, healed ? 0u : 123u);
                EXPECT_EQ(statOf(at).st_gid, healed ? 0u : 456u);
            }
            EXPECT_FALSE(QFileInfo::exists(BV::PathTool::getPassivePathForFile(base + row.damage)));
        }
        EXPECT_EQ(c->status(), 4);
    }
}

// The metadata activation stored for each file (creation date, type and creator codes, Finder
// flags) is what an intact revision's verification finds, so it fetches nothing; healing a
// changed file puts the same metadata back on it.
TEST_F(FilesetVerification, EveryFilesMetadataIsFoundIntactAndPutBackWhenHealed)
{
    QList<ContainerFile> files;
    for (quint32 id = 1; id <= 4; ++id) {
        ContainerFile file = served(id, QStringLiteral("meta%1").arg(id), dataOf(id));
        file.creationDate = 1'500'000'000 + id * 86400 * 3;
        file.modificationDate = file.creationDate + 100;
        file.typeCode = 0x54455854 + id;
        file.creatorCode = 0x74747874;
        file.osFlags = id % 2 ? BVFileMetadata::kFlagInvisible : BVFileMetadata::kFlagExtensionHidden;
        files.append(file);
    }
    auto c = installed(43, files);
    const auto metadataOf = [&c](quint32 id) {
        BVFileMetadata metadata(c->findFileByID(id)->targetPath);
        metadata.readBasicData();
        metadata.readExtendedData();
        return std::vector<quint32> { metadata.creationDate, metadata.typeCode, metadata.creatorCode,
                                      metadata.flags & (BVFileMetadata::kFlagInvisible | BVFileMetadata::kFlagExtensionHidden) };
    };
    for (const ContainerFile& file : files)
        ASSERT_EQ(metadataOf(file.fileId), (std::vector<quint32> { file.creationDate, file.typeCode, file.creatorCode,
                                                                   file.osFlags }));

    EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 0);

    QByteArray changed = dataOf(3);
    changed[0] = 'C';
    ASSERT_TRUE(bvtest::writeFile(c->findFileByID(3)->targetPath, changed));
    EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);
    EXPECT_EQ(fetched(), (std::vector<std::vector<quint32>> { { 3 } }));
    for (const ContainerFile& file : files)
        EXPECT_EQ(metadataOf(file.fileId), (std::vector<quint32> { file.creationDate, file.typeCode, file.creatorCode,
                                                                   file.osFlags }))
            << file.fileId;
}

// A revision of many files over nested folders whose keys sort between each other's: the
// store's batch and preload answer for each file with its own row.
class ManyFilesVerification : public bvtest::VerificationTest {
protected:
    using Many = bvtest::ManyFilesRevision;

    // The revision activated, every fork served.
    QSharedPointer<BV::FilesetContainer> installedMany()
    {
        QList<ContainerFile> files;
        for (const ContainerFile& record : many.files) {
            served(record.fileId, record.name, Many::dataOf(record.fileId), 0, record.folderId);
            if (record.resourceSize != 0)
                server.serveFork(record.fileId, 'R', Many::forkOf(record.fileId));
            files.append(record);
        }
        Many::writePassiveForks(files);
        return installed(71, files, {}, many.folders);
    }

    // The files of every "dLAF" request, with either fork.
    QSet<quint32> fetchedFiles() const
    {
        QSet<quint32> ids;
        for (const bvtest::FakeManagementServer::Request& request : server.requests()) {
            if (request.record.requestType == BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES) {
                for (const BV::ServerWorkItemNetwork& entry : bvtest::FakeManagementServer::entriesOf(request))
                    ids.insert(entry.fileNum);
            }
        }
        return ids;
    }

    const Many many;
};

TEST_F(ManyFilesVerification, EveryFileOfALargeRevisionIsFoundIntactWithItsMetadata)
{
    auto c = installedMany();
    const auto target = [&c](const ContainerFile& file) { return c->findFileByID(file.fileId)->targetPath; };
    ASSERT_EQ(many.filesWithOtherMetadata(target), std::vector<quint32> {});

    EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);

    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 0);
    EXPECT_FALSE(log.text().contains("failed verification"));
    EXPECT_EQ(many.filesWithOtherMetadata(target), std::vector<quint32> {});
    EXPECT_EQ(c->status(), 4);
}

// Each kind of damage on files spread over the folders: what is fetched is put back with its
// metadata, what is repaired in place keeps its content, and every other file stays as it was.
TEST_F(ManyFilesVerification, HealingPutsBackEachDamagedFileWithItsMetadataAndLeavesTheOthers)
{
    auto c = installedMany();
    const auto target = [&c](const ContainerFile& file) { return c->findFileByID(file.fileId)->targetPath; };
    enum Damage { content, size, removed, mode, creationDate, fork, lockedContent, owner };
    const bool root = ::geteuid() == 0;
    const auto any = [](const ContainerFile&) { return true; };
    const auto unlockedWithData = [](const ContainerFile& f) { return f.dataSize > 0 && !Many::isLocked(f); };
    const auto lockedWithData = [](const ContainerFile& f) { return f.dataSize > 0 && Many::isLocked(f); };
    const auto forked = [](const ContainerFile& f) { return f.resourceSize > 0; };
    const struct {
        Damage damage;
        const char* name;
        bool fetched;
        bool (*fits)(const ContainerFile&);
    } rows[] = {
        { content, "content changed, same size", true, unlockedWithData },
        { size, "size changed", true, unlockedWithData },
        { removed, "file removed", true, any },
        { mode, "mode changed", false, any },
        { creationDate, "creation date changed in the store", true, any },
        { fork, "resource fork changed", true, forked },
        { lockedContent, "locked file's content changed", true, lockedWithData },
        { owner, "owner changed", false, any },
    };
    // Three files of each kind, far apart in ID and so in different folders.
    QMap<quint32, Damage> damaged;
    QSet<quint32> expectedFetches;
    for (const auto& row : rows) {
        if (row.damage == owner && !root)
            continue;
        int picked = 0;
        for (qsizetype at = 97 * (row.damage + 1); at < many.files.size() && picked < 3; at += 1361) {
            while (at < many.files.size() && (damaged.contains(many.files[at].fileId) || !row.fits(many.files[at])))
                ++at;
            if (at == many.files.size())
                break;
            damaged.insert(many.files[at].fileId, row.damage);
            if (row.fetched)
                expectedFetches.insert(many.files[at].fileId);
            ++picked;
        }
        EXPECT_EQ(picked, 3) << row.name;
    }
    QMap<quint32, quint64> inodes;
    for (const ContainerFile& file : many.files)
        inodes.insert(file.fileId, Many::inodeOf(target(file)));

    for (auto it = damaged.cbegin(); it != damaged.cend(); ++it) {
        const ContainerFile& file = many.files[it.key() - 1];
        const QString path = target(file);
        switch (it.value()) {
        case content:
        case lockedContent: {
            QByteArray changed = Many::dataOf(file.fileId);
            changed[0] = 'X';
            ASSERT_TRUE(bvtest::writeFile(path, changed));
            break;
        }
        case size:
            ASSERT_TRUE(bvtest::writeFile(path, Many::dataOf(file.fileId) + "more"));
            break;
        case removed:
            ASSERT_TRUE(QFile::remove(path));
            break;
        case mode:
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0707), 0);
            break;
        case creationDate:
            ASSERT_EQ(BV::Platform::MetadataStore::current().update(
                          path, [](BV::Platform::ItemMetadata& metadata) { metadata.creationDate -= 10 * 86400; }),
                      0);
            break;
        case fork:
            ASSERT_TRUE(
                bvtest::writeFile(ResourceFork::resourceForkPathForFile(path), "other " + Many::forkOf(file.fileId)));
            break;
        case owner:
            ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 4321, 8765), 0);
            break;
        }
    }

    EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);

    EXPECT_EQ(fetchedFiles(), expectedFetches);
    EXPECT_EQ(many.filesWithOtherMetadata(target), std::vector<quint32> {});
    std::vector<quint32> otherContent;
    std::vector<quint32> replaced;
    for (const ContainerFile& file : many.files) {
        const QString path = target(file);
        if (!Many::hasContentAt(file, path))
            otherContent.push_back(file.fileId);
        if (!expectedFetches.contains(file.fileId) && Many::inodeOf(path) != inodes.value(file.fileId))
            replaced.push_back(file.fileId);
        EXPECT_FALSE(QFile::exists(BV::PathTool::getPassivePathForFile(file.fileId))) << file.fileId;
    }
    EXPECT_EQ(otherContent, std::vector<quint32> {});
    EXPECT_EQ(replaced, std::vector<quint32> {}) << "a file not fetched stays the same item";
    EXPECT_EQ(c->status(), 4);
}

TEST_F(FilesetVerification, AHealingDownloadEndsWithTheRevisionsOwnStatusAtTheServer)
{
    auto c = installed(42, { served(1, "one.txt", verifiedDataOf(1)), served(2, "two.txt", verifiedDataOf(2)) });
    ASSERT_TRUE(QFile::remove(c->findFileByID(2)->targetPath));

    EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);

    EXPECT_EQ(crcOf(c->findFileByID(2)->targetPath), BV::CRC32().accumulateDataToCRC32(verifiedDataOf(2)));
    const QList<int> sent = statusesSent(42);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.contains(2)) << "the download reports downloading";
    EXPECT_EQ(sent.last(), 4);
    EXPECT_EQ(c->status(), 4);
}

TEST_F(FilesetVerification, FilesPassedOver)
{
    bvtest::ContainerFolder apps = bvtest::containerFolder(kAppsFolder, 99, QStringLiteral("Apps"));
    apps.mode = 0755;
    QList<bvtest::ContainerFolder> folders { apps };
    // The installers folder under the root, one record per folder, and a package in it.
    const QString installers
        = QDir(BV::FilesetContainer::getRootPath()).relativeFilePath(BV::PathTool::getInstallersFolder());
    quint32 parent = 99;
    for (const QString& name : (installers + QStringLiteral("/Tool.pkg")).split(QLatin1Char('/'))) {
        bvtest::ContainerFolder folder = bvtest::containerFolder(parent == 99 ? 300 : parent + 1, parent, name);
        folder.mode = 0755;
        folders.append(folder);
        parent = folder.folderId;
    }
    const struct {
        const char* name;
        ContainerFile file;
    } rows[] = {
        { "verification mode 2", served(1, "left.txt", verifiedDataOf(1), 2) },
        { "registry payload", served(2, "regdiff.brevane", verifiedDataOf(2)) },
        { "installer package content", served(3, "Info.plist", verifiedDataOf(3), 0, parent) },
    };
    QList<ContainerFile> files;
    for (const auto& row : rows)
        files.append(row.file);
    // A file whose folder the revision does not describe: it has no target path.
    files.append(served(4, "stray.txt", verifiedDataOf(4), 0, 333));
    // Keeps the revision with one file to verify, intact.
    files.append(served(5, "kept.txt", verifiedDataOf(5)));
    auto c = installed(60, files, {}, folders);
    for (const auto& row : rows) {
        const QString path = c->findFileByID(row.file.fileId)->targetPath;
        ASSERT_FALSE(path.isEmpty()) << row.name;
        QFile::remove(path);
    }

    EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);
    EXPECT_TRUE(fetched().empty());
    for (const auto& row : rows)
        EXPECT_FALSE(QFileInfo::exists(c->findFileByID(row.file.fileId)->targetPath)) << row.name;
}

TEST_F(FilesetVerification, AMissingFolderIsMadeAgainBeforeItsFilesAreLookedAt)
{
    bvtest::ContainerFolder apps = bvtest::containerFolder(kAppsFolder, 99, QStringLiteral("Apps"));
    apps.mode = 0750;
    bvtest::ContainerFolder deep = bvtest::containerFolder(201, kAppsFolder, QStringLiteral("Deep"));
    deep.mode = 0700;
    bvtest::ContainerFolder other = bvtest::containerFolder(202, 99, QStringLiteral("Other"));
    other.mode = 0755;
    auto c = installed(61, { served(1, "a.txt", verifiedDataOf(1), 0, 201), served(2, "b.txt", verifiedDataOf(2), 0, 202) }, {},
                       { apps, deep, other });
    ASSERT_TRUE(QDir(target("Apps")).removeRecursively());
    // A folder that still exists keeps the access it has.
    ASSERT_EQ(::chmod(QFile::encodeName(target("Other")).constData(), 0711), 0);

    EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);
    EXPECT_EQ(modeOf(target("Apps")), 0750u);
    EXPECT_EQ(modeOf(target("Apps/Deep")), 0700u);
    EXPECT_EQ(modeOf(target("Other")), 0711u);
    EXPECT_EQ(bvtest::readFile(target("Apps/Deep/a.txt")), verifiedDataOf(1));
    EXPECT_EQ(fetched(), (std::vector<std::vector<quint32>> { { 1 } }));
    const QString text = log.text();
    const qsizetype start = text.indexOf("verifyAllFilesAndFolders of");
    const qsizetype made = text.indexOf("About to create new folder: " + target("Apps/Deep"), start);
    const qsizetype failed
        = text.indexOf(QStringLiteral("File ID: 1 - %1 failed verification").arg(target("Apps/Deep/a.txt")), start);
    ASSERT_GE(start, 0);
    ASSERT_GT(made, start);
    EXPECT_GT(failed, made);
}

TEST_F(FilesetVerification, AFailedDownloadLeavesTheRevisionAsItWas)
{
    auto c = installed(62, { served(1, "a.txt", verifiedDataOf(1)), served(2, "b.txt", verifiedDataOf(2)) });
    ASSERT_TRUE(QFile::remove(target("Apps/a.txt")));
    bvtest::FakeManagementServer::FilesetAnswer busy;
    busy.status = -5;
    server.scriptFilesetDownloads({ busy });

    EXPECT_EQ(c->verifyAllFilesAndFolders(), -5);
    EXPECT_EQ(c->status(), 4);
    EXPECT_TRUE(c->isActive());
    EXPECT_FALSE(QFileInfo::exists(target("Apps/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(BV::PathTool::getPassivePathForFile(1)));
    EXPECT_NE(statusText(), "Running..");
    EXPECT_FALSE(log.text().contains("Done checking all files of"));
}

TEST_F(FilesetVerification, DeleteListRunsAgainOnlyWhenAskedAtVerification)
{
    for (const bool again : { true, false }) {
        SCOPED_TRACE(again);
        const quint32 key = again ? 63 : 64;
        auto c = installed(key, { served(key, "f.txt", verifiedDataOf(key)) },
                           propertiesWith({ { deleteActiveKey, true },
                                            { deleteListKey, QVariantList { "/Doomed" } },
                                            { deleteVerifyKey, again } }));
        ASSERT_TRUE(QDir().mkpath(target("Doomed/inner")));

        EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);
        EXPECT_EQ(QFileInfo::exists(target("Doomed")), !again);
        QDir(target("Doomed")).removeRecursively();
    }
}

// A user's copy of an all-users file that is out of date is fetched and replaced; a home whose
// copy is in order keeps it untouched.
TEST_F(FilesetVerification, OutOfDateUserCopiesAreReplacedInTheirHomes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the homes need owners of their own (root)";
    BV::Platform::setSystemFilesRootForTests(bvtest::testPath(QStringLiteral("system")));
    for (const auto& [name, uid] : { std::pair { "alice", 501u }, std::pair { "bob", 502u } }) {
        const QString library = target(QStringLiteral("Users/%1/Library").arg(name));
        ASSERT_TRUE(QDir().mkpath(library));
        for (const QString& folder : { library.chopped(8), library })
            ASSERT_EQ(::lchown(QFile::encodeName(folder).constData(), uid, 20), 0);
    }
    BV::AllUsers* allUsers = BV::BVSingleton<BV::AllUsers>::instance();
    ASSERT_TRUE(allUsers->prepareUserAttributes());
    bvtest::ContainerFolder users = bvtest::containerFolder(201, 99, QStringLiteral("Users"));
    bvtest::ContainerFolder all = bvtest::containerFolder(202, 201, QStringLiteral("All Users"));
    bvtest::ContainerFolder library = bvtest::containerFolder(203, 202, QStringLiteral("Library"));
    for (bvtest::ContainerFolder* folder : { &users, &all, &library })
        folder->mode = 0755;
    auto c = installed(65, { served(1, "settings.txt", verifiedDataOf(1), 0, 203) },
                       propertiesWith({ { fsInternalVersionKey, 1 } }), { users, all, library });
    const QString alice = target("Users/alice/Library/settings.txt");
    const QString bob = target("Users/bob/Library/settings.txt");
    ASSERT_EQ(bvtest::readFile(alice), verifiedDataOf(1));
    // The staging folder goes once installations are done.
    allUsers->deleteAllUsersDir();
    QByteArray stale = verifiedDataOf(1);
    stale[0] = 'S';
    ASSERT_TRUE(bvtest::writeFile(alice, stale));
    const ino_t bobsCopy = statOf(bob).st_ino;

    EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);
    EXPECT_EQ(fetched(), (std::vector<std::vector<quint32>> { { 1 } }));
    EXPECT_EQ(bvtest::readFile(alice), verifiedDataOf(1));
    EXPECT_EQ(statOf(alice).st_uid, 501u);
    EXPECT_EQ(modeOf(alice), 0644u);
    EXPECT_EQ(bvtest::readFile(bob), verifiedDataOf(1));
    EXPECT_EQ(statOf(bob).st_ino, bobsCopy);
    BV::Platform::setSystemFilesRootForTests(QString());
}

// ---- Patch installers ---------------------------------------------------------------------

gpb_installer::InstallerInfoList packages(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    gpb_installer::InstallerInfoList list;
    for (const auto& [identifier, version] : entries) {
        gpb_installer::InstallerInfo* info = list.add_installer_info_list();
        info->set_unique_identifier(identifier);
        info->set_version(version);
    }
    return list;
}

TEST_F(FilesetVerification, PatchInstallerReceiptsDecideTheStatus)
{
    ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("pkgutil")));
    ASSERT_TRUE(bvtest::writePlist(bvtest::testPath(QStringLiteral("var/db/receipts/com.example.tool.plist")),
                                   { { QStringLiteral("PackageIdentifier"), QStringLiteral("com.example.tool") },
                                     { QStringLiteral("PackageVersion"), QStringLiteral("2.0") },
                                     { QStringLiteral("InstallPrefixPath"), QStringLiteral("/") } }));
    const struct {
        const char* name;
        FilesetStatusValue before;
        gpb_installer::InstallerInfoList list;
        QVariantList identifiers;
        FilesetStatusValue after;
        QList<int> sent;
    } rows[] = {
        { "receipt found", 10, packages({ { "com.example.tool", "2.0" } }), {}, 7, { 7 } },
        { "second entry found", 10, packages({ { "com.example.gone", "1.0" }, { "com.example.tool", "1.5" } }), {}, 7,
          { 7 } },
        { "receipt too old: versions compared", 7, packages({ { "com.example.tool", "3.0" } }), {}, 8, { 8 } },
        { "no receipt", 7, packages({ { "com.example.gone", "1.0" } }), { "com.example.tool" }, 8, { 8 } },
        { "already failed", 8, packages({ { "com.example.tool", "2.0" } }), {}, 8, {} },
        { "identifiers read without list, versions not compared", 10, {}, { "com.example.tool" }, 7, { 7 } },
        { "identifiers without receipt", 10, {}, { "com.example.gone" }, 8, { 8 } },
        { "no identifiers anywhere", 10, {}, {}, 10, {} },
        { "only empty identifiers", 10, packages({ { "", "1.0" } }), {}, 10, {} },
    };
    quint32 key = 70;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PListDocument properties = propertiesWith({ { isPatchInstaller, true },
                                                    { patchInstallerName, QStringLiteral("Tool.pkg") },
                                                    { softwareUpdateID, QStringLiteral("SU-%1").arg(key) } });
        if (row.list.installer_info_list_size() > 0)
            properties.insert(patchInstallerInfoList, BV::GPBUtilities::convertToByteArray(row.list));
        if (!row.identifiers.isEmpty())
            properties.insert(patchInstallerIdentifier, row.identifiers);
        auto c = revision(key, key + 1000, row.before, {}, properties);
        c->setActiveFlag(true);
        const qsizetype lines = log.messagesOf("INFO").size();

        EXPECT_EQ(c->verifyAllFilesAndFolders(), 0);
        EXPECT_EQ(c->status(), row.after);
        EXPECT_EQ(statusesSent(key), row.sent);
        const bool failedLine = log.messagesOf("INFO").mid(lines).contains(
            QStringLiteral("pkg installer: Tool.pkg, failed verification, could not find installerIDs: SU-%1").arg(key));
        EXPECT_EQ(failedLine, row.after == 8 && row.before != 8);
        ++key;
    }
}

} // namespace
