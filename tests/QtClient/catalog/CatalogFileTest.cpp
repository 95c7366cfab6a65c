#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/CatalogRecords.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Utilities.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SyscallFault.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <tuple>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using BV::Catalog;
using bvtest::CatalogBytes;
using bvtest::makeAction;
using bvtest::makeContainer;
using bvtest::stored;
using bvtest::StoredEntry;


// What the file keeps of a worklist entry.
struct StoredAction {
    quint32 time, revision, version, filesetId, associationId, rebootDeadline;
    quint32 type;
    QList<std::tuple<quint32, quint32, quint32>> dependencies;
    std::string timeslots;
    bool operator==(const StoredAction&) const = default;
};

QList<StoredAction> stored(const QList<BV::ActionPointer>& worklist)
{
    QList<StoredAction> actions;
    for (const BV::ActionPointer& a : worklist) {
        StoredAction action { a->time, a->revisionId, a->version, a->filesetId, a->associationId, a->rebootDeadline,
                              a->type, {}, a->allowedTimeslots };
        for (const BV::ActionDependency& d : a->dependencies)
            action.dependencies.append({ d.revisionId, d.version, d.filesetId });
        actions.append(action);
    }
    return actions;
}

void expectSameStoredState(const Catalog& read, const Catalog& written)
{
    EXPECT_EQ(read._modelNumber, written._modelNumber);
    EXPECT_EQ(read._userId, written._userId);
    EXPECT_EQ(read._headerWord5, written._headerWord5);
    EXPECT_EQ(stored(read._inventory), stored(written._inventory));
    EXPECT_EQ(stored(read._deferredInventory), stored(written._deferredInventory));
    EXPECT_EQ(stored(read._failedRequirementsInventory), stored(written._failedRequirementsInventory));
    QList<BV::ActionPointer> sorted = written._worklist;
    std::stable_sort(sorted.begin(), sorted.end(), BV::actionContainerLessThan);
    EXPECT_EQ(stored(read._worklist), stored(sorted));
    EXPECT_EQ(read._imagingFolders, written._imagingFolders);
    EXPECT_EQ(read._softwareUpdateFilesets, written._softwareUpdateFilesets);
}

const std::string kTimeslots40 = "DTSTART:20250101T080000\nRRULE:FREQ=DAILY"; // 40 bytes

// A catalog with a bit of everything; the third worklist entry has no dependencies.
void fill(Catalog& catalog, int revisions)
{
    catalog._modelNumber = 77;
    catalog._userId = ucgid_t(0x1'2345'6789ULL);
    catalog._headerWord5 = 5;
    for (int index = 0; index < revisions; ++index) {
        const quint32 revision = 1000 + quint32(index) * 3;
        auto container = makeContainer(catalog, revision, index % 5 + 1, 500 + index, index % 7 == 0 ? 5 : 4,
                                       1'700'000'000 + index);
        container->setRebootDeadline(index % 4 == 0 ? 1'800'000'000 : 0);
        if (index % 7 == 0)
            container->setActiveFlag(true);
        catalog._inventory.insert(revision, container);
    }
    catalog._deferredInventory.insert(9001, makeContainer(catalog, 9001, 2, 91, 2));
    catalog._failedRequirementsInventory.insert(9002, makeContainer(catalog, 9002, 1, 92, 94));
    catalog._worklist = {
        makeAction(1'700'000'100, BV::activateFiles, 1000, 1, 500, { { 1003, 2, 501 }, { 1006, 3, 502 } },
                   kTimeslots40, 31),
        makeAction(0, BV::checkRequirements, 9001, 2, 91, { { 1009, 4, 503 } }, "", 32),
        makeAction(1'700'000'050, BV::downloadFiles, 1003, 2, 501, {}, "X", 33),
        makeAction(1'700'000'200, BV::updateFilesetDependencies, 1006, 3, 502),
    };
    catalog._worklist[0]->rebootDeadline = 1'750'000'000;
    catalog._imagingFolders = { { 1000, "/Volumes/Image A" }, { 1003, "" }, { 1006, QString() } };
    catalog._softwareUpdateFilesets = { 41, 42, 43 };
}

TEST(CatalogFileTest, AnEmptyCatalogIsAHeaderAndAnEmptyTail)
{
    {
        Catalog catalog(false);
        catalog._modelNumber = 12;
        catalog._userId = ucgid_t(0x5'0000'0003ULL);
        ASSERT_TRUE(catalog.saveCatalog());
    }
    const QByteArray bytes = bvtest::savedCatalogBytes();
    CatalogBytes expected;
    expected.header(12, 0, 0).emptyTail();
    QByteArray header = expected.bytes();
    // User id: low half in word 3, high half in word 12.
    qToBigEndian<quint32>(3, header.data() + 12);
    qToBigEndian<quint32>(5, header.data() + 48);
    EXPECT_EQ(bytes.toHex(), header.toHex());

    Catalog read(false);
    EXPECT_EQ(read._modelNumber, 12);
    EXPECT_EQ(read._userId, ucgid_t(0x5'0000'0003ULL));
    EXPECT_TRUE(read._inventory.isEmpty());
    EXPECT_TRUE(read._worklist.isEmpty());
}

TEST(CatalogFileTest, TwoHundredRevisionsReadBackEqual)
{
    bvtest::LogCapture log;
    Catalog written(false);
    fill(written, 200);
    ASSERT_TRUE(written.saveCatalog());
    EXPECT_TRUE(log.has("DEBUG", "Saved 200 inventory records to the disk Catalog"));
    EXPECT_TRUE(log.has("DEBUG", "Saved the catalog (model number: 77)."));

    Catalog read(false);
    expectSameStoredState(read, written);
    EXPECT_TRUE(log.has("DEBUG", "Catalog read (model number: 77)."));
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->modelNumber.load(), 77);

    // The worklist entry with two dependencies and 40 bytes of time slots: 56 + 24 + 40 bytes.
    const BV::ActionPointer first = read.getAllActions(1000, BV::activateFiles).value(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->name.isEmpty());
    EXPECT_TRUE(first->revisionName.isEmpty());
    EXPECT_EQ(first->distanceToTarget, 0u);
    EXPECT_TRUE(first->updateFiles);
    const QByteArray bytes = bvtest::savedCatalogBytes();
    const qsizetype start = 80 + 201 * 52;
    EXPECT_EQ(bytes.mid(start, 4), "BVAL");
    EXPECT_EQ(bytes.mid(start + 56 + 24, 40).toStdString(), kTimeslots40);
    EXPECT_EQ(bytes.mid(start + 56 + 24 + 40, 4), "BVAL");
    // The active flag word is in host order.
    EXPECT_EQ(bytes.mid(80 + 16, 4), QByteArray("\x01\0\0\0", 4));
}

TEST(CatalogFileTest, TheFileIsMadeWithMode0644WhateverTheMask)
{
    const mode_t previous = ::umask(077);
    Catalog catalog(false);
    const bool saved = catalog.saveCatalog();
    ::umask(previous);
    ASSERT_TRUE(saved);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(BV::PathTool::catalogFilePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(CatalogFileTest, ASaveThatDoesNotFitUnderTheFileSizeLimitKeepsTheOldFile)
{
    Catalog catalog(false);
    fill(catalog, 20);
    ASSERT_TRUE(catalog.saveCatalog());
    const QByteArray old = bvtest::savedCatalogBytes();
    ASSERT_GT(old.size(), 100);

    catalog._modelNumber = 78;
    const std::optional<int> saved = bvtest::runWithFileSizeLimit(100, [&catalog] { return catalog.saveCatalog() ? 1 : 0; });
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, 0);
    EXPECT_EQ(bvtest::savedCatalogBytes(), old);
    const QStringList left = QFileInfo(BV::PathTool::catalogFilePath()).dir().entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.filter(QStringLiteral("theCatalog")), QStringList { QFileInfo(BV::PathTool::catalogFilePath()).fileName() });
}

TEST(CatalogFileTest, ReinstallCountersAndStoresAreWrittenWithEachSave)
{
    Catalog catalog(false);
    catalog._filesetReinstallCounters = { { 10, 3 }, { 11, 1 } };
    catalog._filesetsInstalledViaKiosk = { 10 };
    gpb_client::FilesetScriptStatus script;
    script.set_file_id(4);
    catalog._scriptStatus[10] = { script };
    ASSERT_TRUE(catalog.saveCatalog());

    // Read from the file by a store of its own while the catalog still lives.
    QSettings store(catalog.settings()->fileName(), catalog.settings()->format());
    EXPECT_EQ(store.value(Catalog::kFilesetReinstallCountersKey).toMap(), (QVariantMap { { "10", 3 }, { "11", 1 } }));
    EXPECT_EQ(store.value(Catalog::kFilesetsInstalledViaKioskKey).toList().value(0).toUInt(), 10u);
    EXPECT_TRUE(store.value(Catalog::kScriptStatusKey).toMap().contains("10"));
}

// Reads the file as the catalog does at start; the catalog must then be empty with model 0.
void expectReadFails(const char* infoLine)
{
    bvtest::LogCapture log;
    Catalog catalog(false);
    EXPECT_EQ(catalog._modelNumber, 0);
    EXPECT_TRUE(catalog._inventory.isEmpty());
    EXPECT_TRUE(catalog._worklist.isEmpty());
    EXPECT_TRUE(catalog._failedRequirementsInventory.isEmpty());
    EXPECT_TRUE(log.has("INFO", QString::fromLatin1(infoLine).arg(BV::PathTool::catalogFilePath())))
        << log.text().toStdString();
}

TEST(CatalogFileTest, ActiveFlagAndBadSecondMagic)
{
    CatalogBytes file;
    file.header(3, 2, 0).inventory(10, 1, true, 4, 100).inventory(11, 1, true, 5, 101).emptyTail();
    ASSERT_TRUE(bvtest::writeCatalogBytes(file.bytes()));
    {
        Catalog catalog(false);
        ASSERT_EQ(catalog._inventory.size(), 2);
        EXPECT_TRUE(catalog._inventory.value(10)->isActive());
        // Passive by status, active by the stored flag.
        EXPECT_TRUE(catalog._inventory.value(11)->isActive());
    }
    QByteArray damaged = file.bytes();
    damaged[80 + 52 + 48] = 'X';
    ASSERT_TRUE(bvtest::writeCatalogBytes(damaged));
    expectReadFails("Invalid fileset entry when reading catalog file: %1");
}

TEST(CatalogFileTest, ACutInTheThirdWorklistRecordFailsAndTheNextSaveReplacesTheFile)
{
    {
        Catalog catalog(false);
        fill(catalog, 3);
        ASSERT_TRUE(catalog.saveCatalog());
    }
    const QByteArray bytes = bvtest::savedCatalogBytes();
    // Header, 3 + 1 inventory records, two worklist entries with their extras, 20 bytes more.
    const qsizetype third = 80 + 4 * 52 + (56 + 12) + (56 + 24 + 40);
    ASSERT_EQ(bytes.mid(third, 4), "BVAL");
    ASSERT_TRUE(bvtest::writeCatalogBytes(bytes.left(third + 20)));
    expectReadFails("Invalid worklist entry when reading catalog file: %1");

    Catalog catalog(false);
    ASSERT_TRUE(catalog.saveCatalog());
    EXPECT_EQ(bvtest::savedCatalogBytes().size(), 88);
}

TEST(CatalogFileTest, ALittleEndianFileIsRead)
{
    CatalogBytes file(true);
    file.header(9, 1, 2).inventory(10, 2, false, 4, 100);
    file.worklist(1'700'000'000, BV::downloadFiles, 10, 2, 0, 100).worklist(0, BV::deleteFiles, 12, 1, 0, 102);
    file.emptyTail();
    ASSERT_TRUE(bvtest::writeCatalogBytes(file.bytes()));
    Catalog catalog(false);
    EXPECT_EQ(catalog._modelNumber, 9);
    EXPECT_EQ(catalog._userId, ucgid_t(7));
    ASSERT_EQ(catalog._inventory.size(), 1);
    EXPECT_EQ(stored(catalog._inventory).first(), (StoredEntry { 10, 2, 100, 4, 1'700'000'000, 0, true }));
    ASSERT_EQ(catalog._worklist.size(), 2);
    // In worklist order: the immediate entry first.
    EXPECT_EQ(catalog._worklist[0]->revisionId, 12u);
    EXPECT_EQ(catalog._worklist[0]->type, BV::deleteFiles);
    EXPECT_EQ(catalog._worklist[1]->time, 1'700'000'000u);
    EXPECT_EQ(catalog._worklist[1]->filesetId, 100u);
}

TEST(CatalogFileTest, ADeferredRevisionIsTheInventorysContainerAndTheOthersWaitUntilAskedFor)
{
    CatalogBytes file;
    file.header(3, 3, 0, 1).inventory(10, 1, false, 4, 100).inventory(11, 1, false, 2, 110);
    file.inventory(12, 1, false, 4, 120).inventory(11, 1, false, 2, 110).emptyTail();
    ASSERT_TRUE(bvtest::writeCatalogBytes(file.bytes()));
    Catalog catalog(false);
    EXPECT_EQ(catalog._inventory.size(), 3);
    EXPECT_EQ(catalog._inventory.waiting(), 2);
    ASSERT_EQ(catalog._deferredInventory.size(), 1);
    EXPECT_EQ(catalog._deferredInventory.value(11), catalog._inventory.value(11));
    EXPECT_EQ(catalog._inventory.waiting(), 2);
    EXPECT_EQ(stored(catalog._inventory), (QList<StoredEntry> { { 10, 1, 100, 4, 1'700'000'000, 0, true },
                                                               { 11, 1, 110, 2, 1'700'000'000, 0, false },
                                                               { 12, 1, 120, 4, 1'700'000'000, 0, true } }));
}

TEST(CatalogFileTest, BytesAfterTheLastSectionAreIgnored)
{
    Catalog written(false);
    fill(written, 3);
    ASSERT_TRUE(written.saveCatalog());
    ASSERT_TRUE(bvtest::writeCatalogBytes(bvtest::savedCatalogBytes() + QByteArray("BViH and more", 13)));
    Catalog read(false);
    expectSameStoredState(read, written);
}

TEST(CatalogFileTest, AFolderOrAFifoInPlaceOfTheFileIsNoCatalog)
{
    BV::PathTool::getBasePath();
    const QString path = BV::PathTool::catalogFilePath();
    ASSERT_TRUE(QDir().mkdir(path));
    expectReadFails("cannot find the catalog file: %1");
    ASSERT_TRUE(QDir().rmdir(path));
    // Nobody writes into it: opening it to read must not wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    expectReadFails("cannot find the catalog file: %1");
    ASSERT_TRUE(QFile::remove(path));
}

TEST(CatalogFileTest, OlderDependencyEntriesTakeTheRevisionAsFilesetId)
{
    CatalogBytes file;
    file.header(4, 0, 3);
    file.worklist(10, BV::activateFiles, 20, 1, 1, 200).word(30).word(3);
    file.worklist(20, BV::activateFiles, 21, 1, 1, 201).word(31).word(4);
    file.worklist(30, BV::activateFiles, 22, 1, 0, 202, 2).text("ab");
    file.emptyTail();
    ASSERT_TRUE(bvtest::writeCatalogBytes(file.bytes()));
    Catalog catalog(false);
    const QList<StoredAction> actions = stored(catalog._worklist);
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0].dependencies, (QList<std::tuple<quint32, quint32, quint32>> { { 30, 3, 30 } }));
    EXPECT_EQ(actions[1].dependencies, (QList<std::tuple<quint32, quint32, quint32>> { { 31, 4, 31 } }));
    EXPECT_EQ(actions[2].revision, 22u);
    EXPECT_EQ(actions[2].timeslots, "ab");
}

// Refuses the third write of a whole worklist record (the only writes of 56 bytes).
class RefusingSaveFile : public QSaveFile {
public:
    using QSaveFile::QSaveFile;

protected:
    qint64 writeData(const char* data, qint64 size) override
    {
        if (size == 56 && ++m_records == 3)
            return -1;
        return QSaveFile::writeData(data, size);
    }

private:
    int m_records = 0;
};

TEST(CatalogFileTest, ARefusedWriteLeavesTheOldFileByteForByte)
{
    bvtest::LogCapture log;
    Catalog catalog(false);
    fill(catalog, 20);
    ASSERT_TRUE(catalog.saveCatalog());
    const QByteArray before = bvtest::savedCatalogBytes();

    catalog._modelNumber = 78;
    catalog._filesetReinstallCounters = { { 1, 1 } };
    Catalog::setSaveFileFactory([](const QString& path) { return std::make_unique<RefusingSaveFile>(path); });
    const bool saved = catalog.saveCatalog();
    Catalog::setSaveFileFactory(nullptr);
    EXPECT_FALSE(saved);
    EXPECT_EQ(bvtest::savedCatalogBytes(), before);
    EXPECT_FALSE(log.text().contains("model number: 78"));
    // Nothing else of the save happened either.
    EXPECT_FALSE(catalog.settings()->value(Catalog::kFilesetReinstallCountersKey).toMap().contains("1"));
    // No temporary file stays behind.
    EXPECT_EQ(QDir(BV::PathTool::getBasePath()).entryList(QDir::Files), QStringList { "theCatalog" });
}

TEST(CatalogFileTest, AStatusIsSavedWhenAskedAndAResetSaves)
{
    Catalog catalog(false);
    catalog._inventory.insert(5, makeContainer(catalog, 5, 1, 50, 1));
    catalog.setFilesetRevisionStatus(5, 1, 4, false, 0, __FILE__, __LINE__);
    EXPECT_FALSE(QFile::exists(BV::PathTool::catalogFilePath()));
    catalog.setFilesetRevisionStatus(5, 1, 3, true, 0, __FILE__, __LINE__);
    Catalog read(false);
    ASSERT_TRUE(read._inventory.contains(5));
    EXPECT_EQ(read._inventory.value(5)->status(), 3);

    // resetCatalog saves the emptied catalog.
    catalog.resetCatalog();
    EXPECT_EQ(bvtest::savedCatalogBytes().size(), 88);
}

// ---- Damaged files: each read in a child process with 1 GiB of address space ----------------

constexpr rlim_t kAddressSpaceLimit = rlim_t(1) << 30;

// Forks a child that reads the catalog file under the limit; true when it ended normally
// with the catalog empty and model number 0.
bool readInLimitedChild()
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Not under AddressSanitizer, which holds terabytes of address space for its shadow.
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit limit { kAddressSpaceLimit, kAddressSpaceLimit };
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
#endif
        Catalog catalog(false);
        const bool empty = catalog._modelNumber == 0 && catalog._inventory.isEmpty() && catalog._worklist.isEmpty()
            && catalog._deferredInventory.isEmpty() && catalog._failedRequirementsInventory.isEmpty()
            && catalog._imagingFolders.isEmpty() && catalog._softwareUpdateFilesets.empty();
        ::_exit(empty ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class DamagedCatalogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        Catalog catalog(false);
        fill(catalog, 2);
        catalog._imagingFolders = { { 1000, "/Volumes/Image A" } };
        ASSERT_TRUE(catalog.saveCatalog());
        m_bytes = bvtest::savedCatalogBytes();
    }

    // Writes the damaged copy, reads it in a child; exactly one INFO line names the file.
    void expectEmptyStart(const QByteArray& damaged, const std::string& what)
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(bvtest::writeCatalogBytes(damaged));
        bvtest::LogCapture log;
        EXPECT_TRUE(readInLimitedChild());
        const QString path = BV::PathTool::catalogFilePath();
        int naming = 0;
        for (const QByteArray& line : log.text().split('\n'))
            naming += line.contains("|INFO|") && line.contains(path.toUtf8()) ? 1 : 0;
        EXPECT_EQ(naming, 1) << log.text().toStdString();
    }

    QByteArray m_bytes;
};

TEST_F(DamagedCatalogFile, EveryCutStartsAnEmptyCatalog)
{
    for (qsizetype length = 0; length < m_bytes.size(); length += 7)
        expectEmptyStart(m_bytes.left(length), "cut at " + std::to_string(length));
}

TEST_F(DamagedCatalogFile, EveryCountOrLengthWordOfAllOnesStartsAnEmptyCatalog)
{
    // Header counts: inventory, worklist, deferred, failed requirements.
    QList<qsizetype> offsets { 24, 32, 40, 44 };
    // Each worklist record: dependency count and time-slot length.
    qsizetype position = 80 + 3 * 52;
    for (int record = 0; record < 4; ++record) {
        ASSERT_EQ(m_bytes.mid(position, 4), "BVAL");
        offsets << position + 28 << position + 36;
        position += 56 + 12 * qFromBigEndian<quint32>(m_bytes.constData() + position + 28)
            + qFromBigEndian<quint32>(m_bytes.constData() + position + 36);
    }
    // The tail: map size, the one key's string length, then the set's size.
    const qsizetype stringLength = qFromBigEndian<quint32>(m_bytes.constData() + position + 8);
    ASSERT_EQ(stringLength, 32);
    offsets << position << position + 8 << position + 12 + stringLength;
    ASSERT_EQ(qFromBigEndian<quint32>(m_bytes.constData() + position + 12 + stringLength), 3u);

    for (qsizetype offset : std::as_const(offsets)) {
        QByteArray damaged = m_bytes;
        qToBigEndian<quint32>(0xFFFFFFFF, damaged.data() + offset);
        expectEmptyStart(damaged, "all ones at " + std::to_string(offset));
    }
}

// ---- kill -9 while saving -----------------------------------------------------------------

constexpr char kSaveLoopRoot[] = "BV_CATALOG_SAVE_LOOP_ROOT";

QString copyPath(char which)
{
    return BV::Platform::root() + QStringLiteral("/kill-test-") + QLatin1Char(which);
}

void fillVariant(Catalog& catalog, bool second)
{
    // Whatever an earlier round left in the file goes.
    catalog._inventory.clear();
    catalog._deferredInventory.clear();
    catalog._failedRequirementsInventory.clear();
    fill(catalog, 200);
    catalog._modelNumber = second ? 2 : 1;
    for (int index = 0; index < 300; ++index) {
        catalog._worklist.append(makeAction(1'700'001'000 + index, BV::ActionType(index % 7), 20'000 + index, 1,
                                            30'000 + index, { { 1, 2, 3 } }, second ? "second" : ""));
    }
}

// The helper: in the parent's platform root, saves catalog A, keeps a copy, saves B, keeps a
// copy, says "ready" and saves A and B in turn until it is killed.
TEST(CatalogSaveLoopHelper, DISABLED_SaveForever)
{
    const QByteArray root = qgetenv(kSaveLoopRoot);
    if (root.isEmpty())
        GTEST_SKIP() << "run by the kill test";
    ::setenv(BV::Platform::kRootEnvironmentVariable, root.constData(), 1);
    ASSERT_EQ(BV::Platform::root(), QString::fromLocal8Bit(root));
    Catalog a(false);
    fillVariant(a, false);
    Catalog b(false);
    fillVariant(b, true);
    ASSERT_TRUE(a.saveCatalog());
    QFile::remove(copyPath('A'));
    QFile::copy(BV::PathTool::catalogFilePath(), copyPath('A'));
    ASSERT_TRUE(b.saveCatalog());
    QFile::remove(copyPath('B'));
    QFile::copy(BV::PathTool::catalogFilePath(), copyPath('B'));
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        a.saveCatalog();
        b.saveCatalog();
    }
}

TEST(CatalogFileTest, AKilledSaveLeavesTheOldFileOrTheNewOne)
{
    bvtest::LogCapture log(INFO);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSaveLoopRoot), BV::Platform::root());
    environment.insert(QStringLiteral("TMPDIR"), bvtest::testRoot());
    QRandomGenerator random(42);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    { QStringLiteral("--gtest_filter=CatalogSaveLoopHelper.DISABLED_SaveForever"),
                      QStringLiteral("--gtest_also_run_disabled_tests") });
        bool ready = false;
        while (!ready && child.waitForReadyRead(30000)) {
            while (child.canReadLine())
                ready = ready || child.readLine().startsWith("ready");
        }
        ASSERT_TRUE(ready);
        QThread::usleep(random.bounded(40'000));
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));

        const QByteArray file = bvtest::savedCatalogBytes();
        const bool isA = file == bvtest::readFile(copyPath('A'));
        const bool isB = file == bvtest::readFile(copyPath('B'));
        ASSERT_TRUE(isA || isB) << "size " << file.size();
        Catalog read(false);
        EXPECT_EQ(read._modelNumber, isA ? 1 : 2);
        EXPECT_EQ(read._inventory.size(), 200);
    }
    EXPECT_FALSE(log.text().contains("when reading catalog file"));
}

} // namespace
