// Updating an installed revision in place from its older version under the test root: what is
// fetched, moved, renamed, removed and kept, which executables (real shell scripts) run again,
// the delete list, the carry-over of a revision that is not installed, and a failed download.

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/FileSystem.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/TestEnvironment.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <unistd.h>

namespace {

using BV::FilesetContainer;
using BV::PathTool;
using bvtest::ContainerFile;
using bvtest::ContainerFolder;

constexpr quint32 kUpdateRevision = 61;
constexpr quint32 kUpdateFilesetId = 610;
constexpr quint32 kOldVersion = 1;
constexpr quint32 kNewVersion = 2;
constexpr quint32 kApps = bvtest::kAppsFolder;
constexpr quint32 kTools = 201;
constexpr quint32 kSub = 202;

enum FileId : quint32 { kA = 1, kB = 2, kScript = 3, kNeverOverwrite = 5, kD = 6 };

using bvtest::containerTarget;

bool exists(const QString& relative)
{
    return QFileInfo::exists(containerTarget(relative));
}

QString runsLog()
{
    return containerTarget(QStringLiteral("runs"));
}

// Notes each run in "runs" at the root. The cases are built before the test root is known, so
// the script finds the file from its own place.
QByteArray scriptData()
{
    return "#!/bin/sh\necho ran >> \"$(dirname \"$0\")/../runs\"\n";
}

// The content of each file id.
QByteArray dataOf(quint32 fileId)
{
    switch (fileId) {
    case kScript:
        return scriptData();
    case kNeverOverwrite:
        return "newer b";
    default:
        return "data of " + QByteArray::number(fileId);
    }
}

ContainerFile file(quint32 fileId, quint32 folderId, const QString& name, quint32 flags = 0)
{
    ContainerFile made = bvtest::appsFile(fileId, name, dataOf(fileId), folderId);
    made.flags = flags;
    if (fileId == kScript) {
        made.flags |= 8;
        made.mode = 0755;
    }
    return made;
}

ContainerFolder folder(quint32 id, quint32 parent, const QString& name)
{
    ContainerFolder made = bvtest::containerFolder(id, parent, name);
    made.mode = 0755;
    return made;
}

const QList<ContainerFolder> kFolders { folder(kApps, 99, "Apps"), folder(kTools, 99, "Tools") };

PListDocument executing(quint32 fileId)
{
    PListDocument properties;
    FilesetPropertyTools::setExecOptionsForFile(fileId, true, 0, {}, {}, false, properties);
    return properties;
}

PListDocument deleting(const QStringList& paths, bool atVerify)
{
    PListDocument properties;
    properties.insert(deleteActiveKey, true);
    properties.insert(deleteListKey, QVariant(paths));
    if (atVerify)
        properties.insert(deleteVerifyKey, true);
    return properties;
}

// What an update left behind.
struct Outcome {
    int result = 0;
    QList<QList<uint>> requests;
    QStringList infoLines;
    FilesetStatusValue status = 0;
    QList<int> statusesSent;
    QByteArray runs;
    QList<quint32> scriptStatusFiles;
};

class FilesetUpdateCases;

struct UpdateCase {
    const char* name;
    QList<ContainerFile> oldFiles;
    QList<ContainerFile> newFiles;
    PListDocument oldProperties = {};
    PListDocument newProperties = {};
    QList<ContainerFolder> oldFolders = kFolders;
    QList<ContainerFolder> newFolders = kFolders;
    // After the old revision is in place.
    std::function<void(FilesetUpdateCases&)> before = {};
    std::function<void(const Outcome&)> check = {};
};

void PrintTo(const UpdateCase& c, std::ostream* out)
{
    *out << c.name;
}

template <class Base>
class UpdateFixture : public bvtest::CatalogActionTestWith<BV::Catalog, bvtest::ScriptedDownloads, Base> {
public:
    // The old revision written, its passive copies in place and activated; no runs noted.
    QSharedPointer<FilesetContainer> installOld(const QList<ContainerFile>& files, const PListDocument& properties,
                                                const QList<ContainerFolder>& folders, bool activate = true)
    {
        for (const ContainerFile& item : files)
            this->writePassive(item.fileId, dataOf(item.fileId));
        EXPECT_TRUE(bvtest::revisionWriter(kUpdateRevision, kOldVersion, kUpdateFilesetId, files, properties, folders)
                        .writeTo(PathTool::getFilesetContainerPathFor(kUpdateRevision, kOldVersion)));
        auto old = bvtest::makeContainer(this->catalog, kUpdateRevision, kOldVersion, kUpdateFilesetId, activate ? 3 : 5);
        EXPECT_EQ(old->processFilesetContainer(), 0);
        if (activate) {
            EXPECT_EQ(old->activateAllFiles(), 0);
        }
        this->catalog._inventory.insert(kUpdateRevision, old);
        QFile::remove(runsLog());
        this->transport.requests.clear();
        return old;
    }

    // The new revision's container, read; the server holds its files.
    QSharedPointer<FilesetContainer> newRevision(const QList<ContainerFile>& files, const PListDocument& properties,
                                                 const QList<ContainerFolder>& folders, FilesetStatusValue status)
    {
        EXPECT_TRUE(bvtest::revisionWriter(kUpdateRevision, kNewVersion, kUpdateFilesetId, files, properties, folders)
                        .writeTo(PathTool::getFilesetContainerPathFor(kUpdateRevision, kNewVersion)));
        auto next = bvtest::makeContainer(this->catalog, kUpdateRevision, kNewVersion, kUpdateFilesetId, status);
        EXPECT_EQ(next->processFilesetContainer(), 0);
        for (const ContainerFile& item : files)
            this->connection->contents.insert(item.fileId, dataOf(item.fileId));
        return next;
    }

    // Another installed revision deploying a file at the path.
    void otherRevisionAt(quint32 folderId, const QString& name)
    {
        this->revision(70, 700, 4, { bvtest::appsFile(71, name, "other", folderId) }, {}, kFolders);
    }

    Outcome update(FilesetContainer& next, const QSharedPointer<FilesetContainer>& old)
    {
        const qsizetype mark = this->log.messagesOf(QStringLiteral("INFO")).size();
        Outcome outcome;
        outcome.result = next.updateFromOldFileset(old);
        outcome.requests = this->connection->requests;
        outcome.infoLines = this->log.messagesOf(QStringLiteral("INFO")).mid(mark);
        outcome.status = next.status();
        outcome.statusesSent = this->statusesSent(kUpdateRevision);
        outcome.runs = bvtest::readFile(runsLog());
        for (const gpb_client::FilesetScriptStatus& status : this->catalog._scriptStatus.value(kUpdateRevision))
            outcome.scriptStatusFiles.append(status.file_id());
        return outcome;
    }
};

class FilesetUpdateCases : public UpdateFixture<::testing::TestWithParam<UpdateCase>> {};
class FilesetUpdate : public UpdateFixture<::testing::Test> {};

bool hasInfo(const Outcome& outcome, const char* line)
{
    return outcome.infoLines.contains(QString::fromUtf8(line));
}

bool anyModificationLine(const Outcome& outcome)
{
    return std::any_of(outcome.infoLines.cbegin(), outcome.infoLines.cend(),
                       [](const QString& line) {
                           return line.startsWith(QLatin1String("Folder modifications:"))
                               || line.startsWith(QLatin1String("File modifications:"));
                       });
}

const QList<uint> kNothing {};

const UpdateCase kCases[] = {
    { "identical revisions", { file(kA, kApps, "a.txt"), file(kB, kTools, "b.txt") },
      { file(kA, kApps, "a.txt"), file(kB, kTools, "b.txt") }, {}, {}, kFolders, kFolders, {},
      [](const Outcome& o) {
          EXPECT_EQ(o.requests, QList<QList<uint>> { kNothing }) << "the new-file list goes out empty";
          EXPECT_FALSE(anyModificationLine(o)) << o.infoLines.join('\n').toStdString();
          EXPECT_EQ(o.status, 4);
          EXPECT_EQ(o.statusesSent, QList<int> { 4 });
          EXPECT_EQ(bvtest::readFile(containerTarget("Tools/b.txt")), dataOf(kB));
      } },
    { "a new executable is fetched, placed and run once", { file(kA, kApps, "a.txt") },
      { file(kA, kApps, "a.txt"), file(kScript, kApps, "run.sh") }, {}, executing(kScript), kFolders, kFolders, {},
      [](const Outcome& o) {
          EXPECT_EQ(o.requests, QList<QList<uint>> { { kScript } });
          EXPECT_EQ(bvtest::readFile(containerTarget("Apps/run.sh")), scriptData());
          EXPECT_EQ(o.runs, "ran\n");
          EXPECT_EQ(o.scriptStatusFiles, QList<quint32> { kScript });
          EXPECT_TRUE(hasInfo(o, 
              "File modifications: 1 (moved: 0, renamed: 0, added 1, attributes: 0, acls: 0)"));
          EXPECT_EQ(o.status, 4);
      } },
    { "a file moved to another folder is moved, not fetched", { file(kA, kApps, "a.txt") },
      { file(kA, kTools, "a.txt") }, {}, {}, kFolders, kFolders, {},
      [](const Outcome& o) {
          EXPECT_EQ(o.requests, QList<QList<uint>> { kNothing });
          EXPECT_EQ(bvtest::readFile(containerTarget("Tools/a.txt")), dataOf(kA));
          EXPECT_FALSE(exists("Apps/a.txt"));
          EXPECT_TRUE(hasInfo(o, 
              "File modifications: 1 (moved: 1, renamed: 0, added 0, attributes: 0, acls: 0)"));
      } },
    { "a file moved and renamed ends at its new name in its new folder", { file(kA, kApps, "a.txt") },
      { file(kA, kTools, "z.txt") }, {}, {}, kFolders, kFolders, {},
      [](const Outcome& o) {
          EXPECT_EQ(bvtest::readFile(containerTarget("Tools/z.txt")), dataOf(kA));
          EXPECT_FALSE(exists("Apps/a.txt"));
          EXPECT_FALSE(exists("Apps/z.txt"));
          EXPECT_FALSE(exists("Tools/a.txt"));
          EXPECT_TRUE(hasInfo(o, 
              "File modifications: 2 (moved: 1, renamed: 1, added 0, attributes: 0, acls: 0)"));
      } },
    { "a renamed folder keeps its files", { file(kB, kTools, "b.txt") }, { file(kB, kTools, "b.txt") }, {}, {},
      kFolders, { folder(kApps, 99, "Apps"), folder(kTools, 99, "Gear") }, {},
      [](const Outcome& o) {
          EXPECT_EQ(bvtest::readFile(containerTarget("Gear/b.txt")), dataOf(kB));
          EXPECT_FALSE(exists("Tools"));
          EXPECT_TRUE(hasInfo(o, 
              "Folder modifications: 1 (moved: 0, renamed: 1, added 0, attributes: 0, acls: 0)"));
      } },
    { "a folder moved to another parent takes its files along", { file(kD, kSub, "d.txt") },
      { file(kD, kSub, "d.txt") }, {}, {}, kFolders + QList<ContainerFolder> { folder(kSub, kApps, "Sub") },
      kFolders + QList<ContainerFolder> { folder(kSub, kTools, "Sub") }, {},
      [](const Outcome& o) {
          EXPECT_EQ(bvtest::readFile(containerTarget("Tools/Sub/d.txt")), dataOf(kD));
          EXPECT_FALSE(exists("Apps/Sub/d.txt"));
          EXPECT_EQ(o.requests, QList<QList<uint>> { kNothing });
      } },
    { "an obsolete file is removed", { file(kA, kApps, "a.txt"), file(kB, kTools, "b.txt") },
      { file(kA, kApps, "a.txt") }, {}, {}, kFolders, kFolders, {},
      [](const Outcome& o) {
          EXPECT_FALSE(exists("Tools/b.txt"));
          EXPECT_TRUE(exists("Apps/a.txt"));
          EXPECT_TRUE(hasInfo(o, "Done deleting 1 obsolete files"));
      } },
    { "an obsolete file another installed revision deploys stays",
      { file(kA, kApps, "a.txt"), file(kB, kTools, "b.txt") }, { file(kA, kApps, "a.txt") }, {}, {}, kFolders,
      kFolders, [](FilesetUpdateCases& t) { t.otherRevisionAt(kTools, "b.txt"); },
      [](const Outcome& o) {
          EXPECT_EQ(bvtest::readFile(containerTarget("Tools/b.txt")), dataOf(kB));
          EXPECT_TRUE(hasInfo(o, "Done deleting 0 obsolete files"));
      } },
    { "an obsolete file where the new revision never overwrites stays",
      { file(kA, kApps, "a.txt"), file(kB, kTools, "b.txt") },
      { file(kA, kApps, "a.txt"), file(kNeverOverwrite, kTools, "b.txt", 0x20) }, {}, {}, kFolders, kFolders, {},
      [](const Outcome& o) {
          EXPECT_EQ(bvtest::readFile(containerTarget("Tools/b.txt")), dataOf(kB));
          EXPECT_TRUE(hasInfo(o, "Done deleting 0 obsolete files"));
      } },
    { "an obsolete file of verification mode 2 stays", { file(kA, kApps, "a.txt"), file(kB, kTools, "b.txt", 2) },
      { file(kA, kApps, "a.txt") }, {}, {}, kFolders, kFolders, {},
      [](const Outcome& o) {
          EXPECT_EQ(bvtest::readFile(containerTarget("Tools/b.txt")), dataOf(kB));
          EXPECT_TRUE(hasInfo(o, "Done deleting 0 obsolete files"));
      } },
    { "an executable the old revision ran does not run again", { file(kScript, kApps, "run.sh") },
      { file(kScript, kApps, "run.sh") }, executing(kScript), executing(kScript), kFolders, kFolders, {},
      [](const Outcome& o) {
          EXPECT_EQ(o.runs, QByteArray());
          EXPECT_EQ(o.status, 4);
      } },
    { "an executable the old revision did not run runs once", { file(kScript, kApps, "run.sh") },
      { file(kScript, kApps, "run.sh") }, {}, executing(kScript), kFolders, kFolders, {},
      [](const Outcome& o) {
          EXPECT_EQ(o.runs, "ran\n");
          EXPECT_EQ(o.scriptStatusFiles, QList<quint32> { kScript });
      } },
    { "an unchanged delete list is not carried out again", { file(kA, kApps, "a.txt") }, { file(kA, kApps, "a.txt") },
      deleting({ "/Trash/x.txt" }, false), deleting({ "/Trash/x.txt" }, false), kFolders, kFolders,
      [](FilesetUpdateCases&) { ASSERT_TRUE(bvtest::writeFile(containerTarget("Trash/x.txt"), "x")); },
      [](const Outcome&) { EXPECT_TRUE(exists("Trash/x.txt")); } },
    { "an unchanged delete list with deleteAtVerify is carried out", { file(kA, kApps, "a.txt") },
      { file(kA, kApps, "a.txt") }, deleting({ "/Trash/x.txt" }, false), deleting({ "/Trash/x.txt" }, true), kFolders,
      kFolders, [](FilesetUpdateCases&) { ASSERT_TRUE(bvtest::writeFile(containerTarget("Trash/x.txt"), "x")); },
      [](const Outcome&) { EXPECT_FALSE(exists("Trash/x.txt")); } },
    { "a changed delete list is carried out", { file(kA, kApps, "a.txt") }, { file(kA, kApps, "a.txt") },
      deleting({ "/Trash/y.txt" }, false), deleting({ "/Trash/x.txt" }, false), kFolders, kFolders,
      [](FilesetUpdateCases&) { ASSERT_TRUE(bvtest::writeFile(containerTarget("Trash/x.txt"), "x")); },
      [](const Outcome&) { EXPECT_FALSE(exists("Trash/x.txt")); } },
};

TEST_P(FilesetUpdateCases, AnInstalledRevisionIsBroughtToTheNewVersionInPlace)
{
    const UpdateCase& c = GetParam();
    auto old = installOld(c.oldFiles, c.oldProperties, c.oldFolders);
    if (c.before)
        c.before(*this);
    auto next = newRevision(c.newFiles, c.newProperties, c.newFolders, old->status());

    const Outcome outcome = update(*next, old);

    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(next->activeFlag());
    c.check(outcome);
}

INSTANTIATE_TEST_SUITE_P(Pairs, FilesetUpdateCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(FilesetUpdate, AMovedFolderWhoseNewPlaceHoldsAFileIsNotMoved)
{
    const QList<ContainerFolder> before = kFolders + QList<ContainerFolder> { folder(kSub, kApps, "Sub") };
    const QList<ContainerFolder> after = kFolders + QList<ContainerFolder> { folder(kSub, kTools, "Sub") };
    auto old = installOld({ file(kD, kSub, "d.txt") }, {}, before);
    auto next = newRevision({ file(kD, kSub, "d.txt") }, {}, after, 4);
    next->buildPathsForAllFilesAndFolders();
    ASSERT_TRUE(bvtest::writeFile(containerTarget("Tools/Sub"), "in the way"));

    EXPECT_FALSE(next->moveFolder(*next->folders().value(kSub), *old->folders().value(kSub), *old));

    EXPECT_TRUE(log.has("INFO", QStringLiteral("Error creating moved folder ID: %1 at new location. A file already "
                                               "exists at this location (%2)")
                                    .arg(kSub)
                                    .arg(QFileInfo(containerTarget("Tools")).absoluteFilePath())));
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/Sub/d.txt")), dataOf(kD));
    EXPECT_EQ(bvtest::readFile(containerTarget("Tools/Sub")), "in the way");
}

TEST_F(FilesetUpdate, APassiveRevisionOnlyGetsItsNewFilesAsPassiveCopies)
{
    auto old = installOld({ file(kA, kApps, "a.txt"), file(kB, kTools, "b.txt") }, {}, kFolders, false);
    auto next = newRevision({ file(kA, kApps, "a.txt"), file(kScript, kTools, "run.sh") }, executing(kScript),
                            kFolders, 5);

    const Outcome outcome = update(*next, old);

    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.requests, QList<QList<uint>> { { kScript } });
    EXPECT_EQ(bvtest::readFile(PathTool::getPassivePathForFile(kScript)), scriptData());
    EXPECT_FALSE(exists("Tools/run.sh")) << "nothing is put in place for a revision that is not";
    EXPECT_FALSE(exists("Apps/a.txt"));
    EXPECT_FALSE(QFileInfo::exists(PathTool::getPassivePathForFile(kB)));
    EXPECT_TRUE(QFileInfo::exists(PathTool::getPassivePathForFile(kA)));
    EXPECT_EQ(outcome.runs, QByteArray());
    EXPECT_EQ(next->status(), 5);
    EXPECT_FALSE(next->activeFlag());
    EXPECT_EQ(outcome.statusesSent, QList<int> { 5 });
    EXPECT_TRUE(log.has("INFO", QStringLiteral("%1, version %2 updated (it is in status: 5)")
                                    .arg(next->getNameOrIdOrBoth(true))
                                    .arg(kNewVersion)));
}

// Flags an update changes are not set on an item in a home that is a second name of root's
// file or belongs to another account; a locked one is not unlocked either.
TEST_F(FilesetUpdate, FlagsAreNotChangedOnAnotherNameOrAnotherAccountsItemInAHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the home needs an owner of its own (root)";
    constexpr quint32 kUsers = 210;
    constexpr quint32 kHome = 211;
    constexpr quint32 kLibrary = 212;
    constexpr quint32 kForeign = 213;
    constexpr quint32 kAlice = 501;
    const auto homeFolders = [&](quint32 foreignFlags) {
        QList<ContainerFolder> folders = kFolders;
        folders.append(folder(kUsers, 99, "Users"));
        for (ContainerFolder made : { folder(kHome, kUsers, "alice"), folder(kLibrary, kHome, "Library") }) {
            made.owner = kAlice;
            made.group = 20;
            folders.append(made);
        }
        ContainerFolder foreign = folder(kForeign, kLibrary, "Foreign");
        foreign.osFlags = foreignFlags;
        folders.append(foreign);
        return folders;
    };
    const auto docFile = [](quint32 osFlags) {
        ContainerFile made = file(kA, kLibrary, "doc.txt");
        made.owner = kAlice;
        made.group = 20;
        made.osFlags = osFlags;
        return made;
    };
    auto old = installOld({ docFile(BVFileMetadata::kFlagLocked) }, {}, homeFolders(0));
    const QString library = containerTarget("Users/alice/Library");
    for (const QString& path : { containerTarget("Users/alice"), library })
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kAlice, 20), 0);
    // The user's second name of a root file of the same content, locked as the file was.
    const QString doc = library + "/doc.txt";
    const QString rootFile = bvtest::testPath(QStringLiteral("outside/doc.txt"));
    ASSERT_TRUE(bvtest::writeFile(rootFile, dataOf(kA)));
    BV::FileSystem::unlockFileAtPath(doc);
    ASSERT_TRUE(QFile::remove(doc));
    ASSERT_EQ(::link(QFile::encodeName(rootFile).constData(), QFile::encodeName(doc).constData()), 0);
    ASSERT_TRUE(BV::FileSystem::lockFileAtPath(doc));
    const QString foreign = library + "/Foreign";
    ASSERT_EQ(::lchown(QFile::encodeName(foreign).constData(), 12345, 12345), 0);
    const auto flagsOf = [](const QString& path) {
        BVFileMetadata item(path);
        item.readBasicData();
        item.readExtendedData();
        return item.flags;
    };
    const quint32 docFlags = flagsOf(doc);
    const quint32 foreignFlags = flagsOf(foreign);
    auto next = newRevision({ docFile(BVFileMetadata::kFlagInvisible) }, {},
                            homeFolders(BVFileMetadata::kFlagInvisible), old->status());

    update(*next, old);

    EXPECT_EQ(flagsOf(doc), docFlags);
    EXPECT_EQ(flagsOf(foreign), foreignFlags);
    for (const QString& path : { doc, foreign })
        EXPECT_FALSE(log.messagesOf(QStringLiteral("WARN")).filter(QStringLiteral("Refusing %1").arg(path)).isEmpty())
            << path.toStdString();
}

TEST_F(FilesetUpdate, AFailedDownloadOfTheNewFilesChangesNothingOnDisk)
{
    auto old = installOld({ file(kA, kApps, "a.txt"), file(kB, kTools, "b.txt") }, {}, kFolders);
    auto next = newRevision({ file(kA, kTools, "a.txt"), file(kScript, kApps, "run.sh") }, executing(kScript),
                            kFolders, 4);
    connection->result = -5;

    const Outcome outcome = update(*next, old);

    EXPECT_EQ(outcome.result, -5);
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/a.txt")), dataOf(kA)) << "not moved";
    EXPECT_EQ(bvtest::readFile(containerTarget("Tools/b.txt")), dataOf(kB)) << "not removed";
    EXPECT_FALSE(exists("Apps/run.sh"));
    EXPECT_EQ(outcome.runs, QByteArray());
    EXPECT_TRUE(outcome.statusesSent.isEmpty());
}

} // namespace
