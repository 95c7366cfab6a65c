// The application bundles of the machine: the bundle finder on fixture bundles, the records
// built from it, cancellation, and the query's failures.

#include "core/filesystem/BVFileMetadata.h"
#include "core/software/ApplicationBundleQuery.h"
#include "core/software/InstallerInfo.h"
#include "core/software/MachOArchitectures.h"
#include "tests/core/software/SoftwareTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFutureWatcher>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <QPromise>

#include <sys/stat.h>

namespace {

using Kind = BVIApplication::EBinary_kind;
using BV::ApplicationBundleQuery;

QVariantMap bundleInfo(const QString& identifier, const QString& executable = QStringLiteral("main"))
{
    return { { QStringLiteral("CFBundleIdentifier"), identifier },
             { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0") },
             { QStringLiteral("CFBundleExecutable"), executable } };
}

class ApplicationBundles : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVariantMap intel = bundleInfo(QStringLiteral("com.example.intel"));
        intel.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("3.2.1"));
        intel.insert(QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("© Example Ltd"));
        m_intel = bvtest::makeBundle(root(QStringLiteral("Applications/Intel.app")), intel,
                                     bvtest::thinMachO(bvtest::kCpuX86_64));
        bvtest::writeFile(m_intel + QStringLiteral("/Contents/Resources/data.bin"), QByteArray(1000, 'r'));
        QFile::link(m_intel + QStringLiteral("/Contents/Resources/data.bin"), m_intel + QStringLiteral("/Contents/link"));

        bvtest::makeBundle(root(QStringLiteral("Applications/Old.app")), bundleInfo(QStringLiteral("com.example.old")),
                           bvtest::thinMachO(bvtest::kCpuI386));
        const QString outer = bvtest::makeBundle(root(QStringLiteral("Applications/Outer.app")),
                                                 bundleInfo(QStringLiteral("com.example.outer")),
                                                 bvtest::thinMachO(bvtest::kCpuArm64));
        bvtest::makeBundle(outer + QStringLiteral("/Contents/Helpers/Inner.app"), bundleInfo(QStringLiteral("com.example.inner")),
                           bvtest::thinMachO(bvtest::kCpuArm64));
        bvtest::makeBundle(root(QStringLiteral("Applications/Universal.app")), bundleInfo(QStringLiteral("com.example.universal")),
                           bvtest::fatMachO({ { bvtest::kCpuX86_64, 3 }, { bvtest::kCpuArm64, bvtest::kSubtypeArm64E } }));
        bvtest::makeBundle(root(QStringLiteral("Applications/Utilities/Silicon.app")),
                           bundleInfo(QStringLiteral("com.example.silicon")), bvtest::thinMachO(bvtest::kCpuArm64));
        bvtest::writeFile(root(QStringLiteral("Applications/Fake.app")), "a file, not a bundle");

        QVariantMap phone = bundleInfo(QStringLiteral("com.example.phone"));
        phone.insert(QStringLiteral("LSRequiresIPhoneOS"), true);
        bvtest::makeBundle(root(QStringLiteral("System/Applications/Phone.app")), phone,
                           bvtest::fatMachO({ { bvtest::kCpuX86_64, 3 }, { bvtest::kCpuArm64, 0 } }));

        QVariantMap noExecutable = bundleInfo(QStringLiteral("com.example.noexec"));
        noExecutable.remove(QStringLiteral("CFBundleExecutable"));
        bvtest::makeBundle(root(QStringLiteral("Users/alice/Applications/NoExec.app")), noExecutable);

        QVariantMap tablet = bundleInfo(QStringLiteral("com.example.tablet"));
        tablet.insert(QStringLiteral("CFBundleSupportedPlatforms"), QVariantList { QStringLiteral("iPhoneOS") });
        bvtest::makeBundle(root(QStringLiteral("Users/bob/Applications/Tablet.app")), tablet,
                           bvtest::thinMachO(bvtest::kCpuArm64));
        QVariantMap simulator = bundleInfo(QStringLiteral("com.example.simulator"));
        simulator.insert(QStringLiteral("DTPlatformName"), QStringLiteral("iphoneos"));
        bvtest::makeBundle(root(QStringLiteral("Users/bob/Applications/Simulator.app")), simulator);
    }

    void TearDown() override { ApplicationBundleQuery::setFactory({}); }

    static QString root(const QString& relative) { return bvtest::testPath(relative); }

    QString m_intel;
};

TEST_F(ApplicationBundles, FinderReportsEveryBundleWithItsKind)
{
    const std::vector<BVIApplication> applications = InstallerInfo::enumerateInstalledProducts(nullptr);
    QStringList names;
    QList<Kind> kinds;
    for (const BVIApplication& application : applications) {
        names.append(application.getName());
        kinds.append(application.getBinary_kind());
    }
    EXPECT_EQ(names, (QStringList { QStringLiteral("Intel.app"), QStringLiteral("Old.app"), QStringLiteral("Outer.app"),
                                    QStringLiteral("Universal.app"), QStringLiteral("Silicon.app"),
                                    QStringLiteral("Phone.app"), QStringLiteral("NoExec.app"),
                                    QStringLiteral("Simulator.app"), QStringLiteral("Tablet.app") }));
    EXPECT_EQ(kinds, (QList<Kind> { Kind::macOS_Intel, Kind::Unknown, Kind::macOS_Apple_Silicon, Kind::macOS_Universal,
                                    Kind::macOS_Apple_Silicon, Kind::iOS_iPadOS, Kind::Unknown, Kind::iOS_iPadOS,
                                    Kind::iOS_iPadOS }));

    const BVIApplication& intel = applications.front();
    EXPECT_EQ(intel.getPath(), m_intel);
    EXPECT_EQ(intel.getVersion(), QStringLiteral("3.2.1"));
    EXPECT_EQ(intel.getVendor(), QStringLiteral("© Example Ltd"));
    EXPECT_EQ(intel.getProduct_id(), QStringLiteral("com.example.intel"));
    // Every file counts once; the link is not followed.
    const qint64 expectedSize = QFileInfo(m_intel + QStringLiteral("/Contents/Info.plist")).size() + 32 + 1000;
    EXPECT_EQ(intel.getInstall_size(), expectedSize);
    BVFileMetadata metadata(m_intel);
    metadata.readBasicData();
    if (metadata.creationDate != 0)
        EXPECT_EQ(intel.getInstall_date(), QDateTime::fromSecsSinceEpoch(metadata.creationDate).date());
    else
        EXPECT_FALSE(intel.hasInstall_date());

    EXPECT_TRUE(InstallerInfo::isAppInstalled(QStringLiteral("com.example.silicon")));
    EXPECT_FALSE(InstallerInfo::isAppInstalled(QStringLiteral("COM.EXAMPLE.SILICON")));
    EXPECT_FALSE(InstallerInfo::isAppInstalled(QStringLiteral("com.example.inner")));
}

TEST_F(ApplicationBundles, ABundleSwappedForALinkAfterTheSearchLeadsNowhereElse)
{
    BV::ApplicationBundleFinder finder;
    ASSERT_TRUE(finder.setSearchScope({ root(QStringLiteral("Applications")) }));
    ASSERT_TRUE(finder.execute({}));
    qsizetype intel = -1;
    qsizetype silicon = -1;
    for (qsizetype index = 0; index < finder.resultCount(); ++index) {
        const QString path = finder.resultAttributes(index, {}).value(BV::kMDItemPath).toString();
        if (path == m_intel)
            intel = index;
        if (path.endsWith(QStringLiteral("/Silicon.app")))
            silicon = index;
    }
    ASSERT_GE(intel, 0);
    ASSERT_GE(silicon, 0);

    // The bundle, and a folder above another, become links to a folder full of data.
    const QString elsewhere = root(QStringLiteral("elsewhere"));
    bvtest::writeFile(elsewhere + QStringLiteral("/data.bin"), QByteArray(5000, 'd'));
    ASSERT_TRUE(QDir().rename(m_intel, root(QStringLiteral("Intel-moved.app"))));
    ASSERT_TRUE(QFile::link(elsewhere, m_intel));
    const QString utilities = root(QStringLiteral("Applications/Utilities"));
    ASSERT_TRUE(QDir().rename(utilities, root(QStringLiteral("Utilities-moved"))));
    bvtest::writeFile(elsewhere + QStringLiteral("/Silicon.app/data.bin"), QByteArray(3000, 'd'));
    ASSERT_TRUE(QFile::link(elsewhere, utilities));

    for (const qsizetype index : { intel, silicon }) {
        const QVariantMap attributes = finder.resultAttributes(index, {});
        SCOPED_TRACE(attributes.value(BV::kMDItemPath).toString().toStdString());
        EXPECT_EQ(attributes.value(BV::kMDItemFSSize), QVariant(qint64(0)));
    }
}

// The bundle finder, cancelling the watcher when a given result is read.
class CancellingQuery : public BV::ApplicationBundleFinder {
public:
    CancellingQuery(QFutureWatcherBase& watcher, qsizetype cancelAt, int& reads)
        : m_watcher(watcher)
        , m_cancelAt(cancelAt)
        , m_reads(reads)
    {
    }
    QVariantMap resultAttributes(qsizetype index, const CancelCheck& cancelled) const override
    {
        ++m_reads;
        if (index == m_cancelAt)
            m_watcher.cancel();
        return ApplicationBundleFinder::resultAttributes(index, cancelled);
    }

private:
    QFutureWatcherBase& m_watcher;
    qsizetype m_cancelAt;
    int& m_reads;
};

TEST_F(ApplicationBundles, CancellingTheWatcherStopsBetweenResults)
{
    QPromise<void> promise;
    promise.start();
    QFutureWatcher<void> watcher;
    watcher.setFuture(promise.future());

    int reads = 0;
    ApplicationBundleQuery::setFactory([&] { return std::make_unique<CancellingQuery>(watcher, 2, reads); });
    const std::vector<BVIApplication> applications = InstallerInfo::enumerateInstalledProducts(&watcher);
    ASSERT_EQ(applications.size(), 2u);
    EXPECT_EQ(applications[1].getName(), QStringLiteral("Old.app"));
    EXPECT_EQ(reads, 3);

    // Cancelled before the first result: nothing.
    EXPECT_TRUE(watcher.isCanceled());
    EXPECT_TRUE(InstallerInfo::enumerateInstalledProducts(&watcher).empty());
}

// A query that fails where it is told to, or hands out fixed results.
class ScriptedQuery : public ApplicationBundleQuery {
public:
    bool scopeFails = false;
    bool executeFails = false;
    QList<QVariantMap> results;
    inline static QStringList lastScope;

    bool setSearchScope(const QStringList& scopes) override
    {
        lastScope = scopes;
        return !scopeFails;
    }
    bool execute(const CancelCheck&) override { return !executeFails; }
    qsizetype resultCount() const override { return results.size(); }
    QVariantMap resultAttributes(qsizetype index, const CancelCheck&) const override { return results.value(index); }
};

TEST_F(ApplicationBundles, QueryFailuresAndOddAttributesAreLogged)
{
    bvtest::LogCapture log(WARN);
    ApplicationBundleQuery::setFactory([] { return std::unique_ptr<ApplicationBundleQuery>(); });
    EXPECT_TRUE(InstallerInfo::enumerateInstalledProducts(nullptr).empty());
    ApplicationBundleQuery::setFactory([] {
        auto query = std::make_unique<ScriptedQuery>();
        query->scopeFails = true;
        return query;
    });
    EXPECT_TRUE(InstallerInfo::enumerateInstalledProducts(nullptr).empty());
    EXPECT_EQ(ScriptedQuery::lastScope, QStringList { BV::kMDQueryScopeComputer });
    ApplicationBundleQuery::setFactory([] {
        auto query = std::make_unique<ScriptedQuery>();
        query->executeFails = true;
        return query;
    });
    EXPECT_TRUE(InstallerInfo::enumerateInstalledProducts(nullptr).empty());
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")),
              (QStringList { QStringLiteral("Could not create query for searching application bundles"),
                             QStringLiteral("Error creating the search query scope"),
                             QStringLiteral("Could not execute query for searching application bundles") }));

    ApplicationBundleQuery::setFactory([] {
        auto query = std::make_unique<ScriptedQuery>();
        query->results = {
            { { BV::kMDItemFSName, QStringLiteral("Odd.app") },
              { BV::kMDItemFSSize, QStringLiteral("12 MB") },
              { BV::kMDItemExecutableArchitectures, QStringLiteral("x86_64") } },
            { { BV::kMDItemFSName, QStringLiteral("Plain.app") },
              { BV::kMDItemFSSize, 4096 },
              { BV::kMDItemExecutableArchitectures, QVariantList { QStringLiteral("arm64e"), QStringLiteral("x86_64") } },
              { BV::kMDItemFSCreationDate, QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 900)) } },
        };
        return query;
    });
    const std::vector<BVIApplication> applications = InstallerInfo::enumerateInstalledProducts(nullptr);
    ASSERT_EQ(applications.size(), 2u);
    EXPECT_FALSE(applications[0].hasInstall_size());
    EXPECT_EQ(applications[0].getBinary_kind(), Kind::Unknown);
    EXPECT_FALSE(applications[0].hasInstall_date());
    EXPECT_EQ(applications[0].getVersion(), QString());
    EXPECT_EQ(applications[1].getInstall_size(), 4096);
    EXPECT_EQ(applications[1].getBinary_kind(), Kind::macOS_Universal);
    EXPECT_EQ(applications[1].getInstall_date(), QDate(2024, 2, 29));
    EXPECT_EQ(log.messagesOf(QStringLiteral("WARN")),
              QStringList { QStringLiteral("Total logical file size of applicaton \"Odd.app\" is not of type CFNumber") });
}

// The start of a class file of format version 52: its constant-pool count and first entries
// stand where a universal table's first entry would.
QByteArray javaClassFile()
{
    return QByteArray::fromHex("cafebabe00000034001d0a0006000f09001000110800120a001300140700150700160100063c696e69"
                               "743e0100032829560100");
}

QByteArray withEntryField(QByteArray table, int entry, int field, quint32 value)
{
    qToBigEndian<quint32>(value, table.data() + 8 + 20 * entry + field);
    return table;
}

TEST(MachOArchitectures, HeadersOfThinAndUniversalFiles)
{
    QByteArray bigEndianPowerPC(12, '\0');
    qToBigEndian<quint32>(0xfeedface, bigEndianPowerPC.data());
    qToBigEndian<quint32>(18, bigEndianPowerPC.data() + 4);
    QByteArray javaClass(16, '\0');
    qToBigEndian<quint32>(0xcafebabe, javaClass.data());
    qToBigEndian<quint32>(52, javaClass.data() + 4);
    const QByteArray universal = bvtest::fatMachO({ { bvtest::kCpuX86_64, 3 }, { bvtest::kCpuArm64, 2 } });

    const QList<QPair<QByteArray, QStringList>> cases = {
        { bvtest::thinMachO(bvtest::kCpuX86_64), { QStringLiteral("x86_64") } },
        { bvtest::thinMachO(bvtest::kCpuArm64), { QStringLiteral("arm64") } },
        { bvtest::thinMachO(bvtest::kCpuArm64, 0x80000002), { QStringLiteral("arm64e") } },
        { bvtest::thinMachO(bvtest::kCpuI386), { QStringLiteral("i386") } },
        { bigEndianPowerPC, { QStringLiteral("ppc") } },
        { universal, { QStringLiteral("x86_64"), QStringLiteral("arm64e") } },
        { bvtest::fatMachO({ { bvtest::kCpuArm64, 0 }, { bvtest::kCpuArm64, 0 }, { 99, 0 } }), { QStringLiteral("arm64") } },
        { universal.left(universal.size() - 20), { QStringLiteral("x86_64") } },
        { javaClass, {} },
        { javaClassFile(), {} },
        // Entries that are no universal table's: a slice inside the table, an alignment past 2^31.
        { withEntryField(universal, 1, 8, 0), {} },
        { withEntryField(universal, 0, 16, 40), {} },
        { QByteArray("#!/bin/sh\necho hello\n"), {} },
        { QByteArray("\xcf\xfa\xed", 3), {} },
    };
    for (const auto& [header, names] : cases)
        EXPECT_EQ(BV::machOArchitecturesFromHeader(header), names) << header.toHex().toStdString();

    const QString path = bvtest::testPath(QStringLiteral("bin/universal"));
    bvtest::writeFile(path, universal + QByteArray(4096, '\0'));
    EXPECT_EQ(BV::machOArchitectures(path),
              std::optional<QStringList>({ QStringLiteral("x86_64"), QStringLiteral("arm64e") }));
    const QString script = bvtest::testPath(QStringLiteral("bin/script"));
    bvtest::writeFile(script, "#!/bin/sh\n");
    EXPECT_EQ(BV::machOArchitectures(script), std::optional<QStringList>(QStringList()));
    // No regular file: no list, and a FIFO does not block the read.
    const QString pipe = bvtest::testPath(QStringLiteral("bin/pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& other : { bvtest::testPath(QStringLiteral("bin/missing")), bvtest::testPath(QStringLiteral("bin")), pipe })
        EXPECT_FALSE(BV::machOArchitectures(other)) << other.toStdString();
}

// A universal table of 31 slices, as many as a class file of Java 1.5 gives its "count": the
// LLVM tools read it as a universal file, and so does the reader. Checked against
// llvm-objdump where it is installed.
TEST(MachOArchitectures, UniversalFileWithThirtyOneSlices)
{
    QList<QPair<quint32, quint32>> slices = { { bvtest::kCpuI386, 3 },   { bvtest::kCpuX86_64, 3 },
                                              { bvtest::kCpuX86_64, 8 }, { 12, 9 },
                                              { bvtest::kCpuArm64, 0 },  { bvtest::kCpuArm64, 2 },
                                              { 18, 0 },                 { 0x01000012, 0 } };
    for (quint32 subtype = 100; slices.size() < 31; ++subtype)
        slices.append({ bvtest::kCpuX86_64, subtype });
    const QByteArray table = bvtest::fatMachO(slices);
    ASSERT_EQ(qFromBigEndian<quint32>(table.constData() + 4), 31u);
    const QStringList expected { "i386", "x86_64", "arm", "arm64", "arm64e", "ppc", "ppc64" };
    EXPECT_EQ(BV::machOArchitecturesFromHeader(table), expected);

    const QString path = bvtest::testPath(QStringLiteral("bin/universal31"));
    QByteArray file = table;
    file.append(QByteArray(4096 * (slices.size() + 1) - file.size(), '\0'));
    ASSERT_TRUE(bvtest::writeFile(path, file));
    EXPECT_EQ(BV::machOArchitectures(path), std::optional<QStringList>(expected));

    const QString objdump = QStandardPaths::findExecutable(QStringLiteral("llvm-objdump"));
    if (objdump.isEmpty())
        GTEST_SKIP() << "llvm-objdump not found (Debian's llvm): the table is not checked against it";
    QProcess llvm;
    llvm.start(objdump, { "--macho", "--universal-headers", path });
    ASSERT_TRUE(llvm.waitForFinished(30000));
    const QString out = QString::fromUtf8(llvm.readAllStandardOutput());
    EXPECT_TRUE(out.contains("nfat_arch 31")) << out.toStdString() << llvm.readAllStandardError().toStdString();
    EXPECT_EQ(out.count(QStringLiteral("\narchitecture ")), 31) << out.toStdString();
}

} // namespace
