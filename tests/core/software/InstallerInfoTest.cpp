// Installer items: classification, the packages of flat packages and bundles, the installed
// test and the restart query.

#include "core/software/InstallerInfo.h"
#include "tests/core/software/SoftwareTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Deadline.h"
#include "tests/support/FakeProcessExecutor.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Entries = QList<QPair<QString, QString>>;

Entries entries(const gpb_installer::InstallerInfoList& list)
{
    Entries result;
    for (const gpb_installer::InstallerInfo& info : list.installer_info_list())
        result.append({ QString::fromStdString(info.unique_identifier()), QString::fromStdString(info.version()) });
    return result;
}

std::string describe(const Entries& list)
{
    QStringList parts;
    for (const auto& [identifier, version] : list)
        parts.append(identifier + QLatin1Char('@') + version);
    return parts.join(QStringLiteral(", ")).toStdString();
}

gpb_installer::InstallerInfo wanted(const QString& identifier, const QString& version = {})
{
    gpb_installer::InstallerInfo info;
    info.set_unique_identifier(identifier.toStdString());
    info.set_version(version.toStdString());
    return info;
}

QByteArray pkgInfoPlist(const QVariantMap& values)
{
    PListDocument document;
    for (auto it = values.begin(); it != values.end(); ++it)
        document.insert(it.key(), it.value());
    return document.toData(false);
}

QString folder(const QString& relative)
{
    const QString path = bvtest::testPath(relative);
    QDir().mkpath(path);
    return path;
}

QString file(const QString& relative, const QByteArray& content = "data")
{
    const QString path = bvtest::testPath(relative);
    bvtest::writeFile(path, content);
    return path;
}

TEST(InstallerInfoClassification, SuffixAndKindGiveTheType)
{
    struct Case {
        QString path;
        bool package;
        InstallerInfo::InstallerType type;
    };
    const QList<Case> cases = {
        { folder(QStringLiteral("items/Bundle.pkg")), true, InstallerInfo::kFolderPkg },
        { file(QStringLiteral("items/flat.pkg")), true, InstallerInfo::kPkg },
        { folder(QStringLiteral("items/Suite.mpkg")), true, InstallerInfo::kFolderMpkg },
        { file(QStringLiteral("items/flat.mpkg")), true, InstallerInfo::kUnknown },
        { file(QStringLiteral("items/setup.msi")), true, InstallerInfo::kMsi },
        { folder(QStringLiteral("items/odd.msi")), true, InstallerInfo::kMsi },
        { file(QStringLiteral("items/UPPER.PKG")), false, InstallerInfo::kUnknown },
        { folder(QStringLiteral("items/Mixed.Pkg")), false, InstallerInfo::kUnknown },
        { file(QStringLiteral("items/image.dmg")), false, InstallerInfo::kUnknown },
        { file(QStringLiteral("items/pkg")), false, InstallerInfo::kUnknown },
        { file(QStringLiteral("items/archive.pkg.zip")), false, InstallerInfo::kUnknown },
    };
    for (const Case& c : cases) {
        const InstallerInfo info(c.path);
        EXPECT_EQ(info.isInstallerPackage(), c.package) << c.path.toStdString();
        EXPECT_EQ(info.installerType(), c.type) << c.path.toStdString();
        EXPECT_EQ(info.fileName(), QFileInfo(c.path).fileName());
        EXPECT_EQ(info.path(), c.path);
    }

    const QList<QPair<int, QString>> texts = {
        { 0, QStringLiteral("folder_pkg") }, { 1, QStringLiteral("pkg") },  { 2, QStringLiteral("folder_mpkg") },
        { 3, QStringLiteral("msi") },        { 4, QStringLiteral("folder") }, { 5, QStringLiteral("unknown") },
        { 255, QStringLiteral("unknown") },
    };
    for (const auto& [value, text] : texts)
        EXPECT_EQ(InstallerInfo::installerTypeStr(static_cast<InstallerInfo::InstallerType>(value)), text) << value;
}

TEST(InstallerInfoClassification, TrailingSlashNamesTheSameItem)
{
    const struct {
        QString path;
        InstallerInfo::InstallerType type;
    } table[] = {
        { folder(QStringLiteral("items/Bundle.pkg")), InstallerInfo::kFolderPkg },
        { folder(QStringLiteral("items/Suite.mpkg")), InstallerInfo::kFolderMpkg },
        { file(QStringLiteral("items/flat.pkg")), InstallerInfo::kPkg },
    };
    for (const auto& row : table) {
        for (const QString& suffix : { QStringLiteral("/"), QStringLiteral("//") }) {
            const InstallerInfo info(row.path + suffix);
            EXPECT_TRUE(info.isInstallerPackage()) << row.path.toStdString();
            EXPECT_EQ(info.installerType(), row.type) << row.path.toStdString();
            EXPECT_EQ(info.path(), row.path);
            EXPECT_EQ(info.fileName(), QFileInfo(row.path).fileName());
        }
    }
}

TEST(InstallerInfoClassification, FlatMpkgHasNoPackagesAndNeedsNoRestart)
{
    bvtest::FakeProcessExecutor executor;
    const InstallerInfo info(file(QStringLiteral("items/flat.mpkg")));
    EXPECT_EQ(info.getInstallerInfoList().installer_info_list_size(), 0);
    EXPECT_FALSE(info.requiresReboot());
    EXPECT_TRUE(executor.calls().isEmpty());
}

TEST(FlatPackages, ComponentAndProductArchivesGiveTheirPackageInfos)
{
    const QString component = bvtest::testPath(QStringLiteral("packages/component.pkg"));
    ASSERT_TRUE(bvtest::makeFlatPackage(component, {
        { QStringLiteral("Bom"), "bom" },
        { QStringLiteral("PackageInfo"), bvtest::packageInfoXml(QStringLiteral("com.example.tool"), QStringLiteral("1.4.2")) },
        { QStringLiteral("Payload"), QByteArray(2048, 'p') },
    }));
    EXPECT_EQ(describe(entries(InstallerInfo(component).getInstallerInfoList())), "com.example.tool@1.4.2");

    const QString product = bvtest::testPath(QStringLiteral("packages/product.pkg"));
    ASSERT_TRUE(bvtest::makeFlatPackage(product, {
        { QStringLiteral("Distribution"), "<installer-gui-script minSpecVersion=\"2\"/>" },
        { QStringLiteral("core.pkg/PackageInfo"), bvtest::packageInfoXml(QStringLiteral("com.example.core"), QStringLiteral("3.0")) },
        { QStringLiteral("core.pkg/Payload"), "payload" },
        { QStringLiteral("garbage.pkg/PackageInfo"), "not a <pkg-info" },
        { QStringLiteral("extras.pkg/PackageInfo"), "<pkg-info identifier=\"com.example.extras\"/>" },
    }));
    EXPECT_EQ(extractPackageInfoFromXARFile(product).size(), 3);
    EXPECT_EQ(describe(entries(getInfoListFromPKG(product))), "com.example.core@3.0, com.example.extras@");

    EXPECT_TRUE(extractPackageInfoFromXARFile(file(QStringLiteral("packages/text.pkg"), "plain text")).isEmpty());
    EXPECT_TRUE(extractPackageInfoFromXARFile(bvtest::testPath(QStringLiteral("packages/missing.pkg"))).isEmpty());
}

TEST(FlatPackages, MembersThatCannotBeReadCompletelyAreLeftOut)
{
    // The last member's data is cut off.
    const QString truncated = bvtest::testPath(QStringLiteral("packages/truncated.pkg"));
    QByteArray padding;
    for (int i = 0; padding.size() < 20000; ++i)
        padding += QByteArray::number(i * 7919) + ' ';
    ASSERT_TRUE(bvtest::makeFlatPackage(truncated, {
        { QStringLiteral("first.pkg/PackageInfo"), bvtest::packageInfoXml(QStringLiteral("com.example.first"), QStringLiteral("1")) },
        { QStringLiteral("second.pkg/PackageInfo"),
          bvtest::packageInfoXml(QStringLiteral("com.example.second"), QStringLiteral("2"), QStringLiteral("x=\"") + QString::fromLatin1(padding) + QStringLiteral("\"")) },
    }));
    QFile::resize(truncated, QFileInfo(truncated).size() - 2000);
    EXPECT_EQ(describe(entries(getInfoListFromPKG(truncated))), "com.example.first@1");

    // A member that declares more bytes than it has.
    const QString shortMember = bvtest::testPath(QStringLiteral("packages/short.pkg"));
    const QByteArray shortInfo = bvtest::packageInfoXml(QStringLiteral("com.example.short"), QStringLiteral("1"));
    ASSERT_TRUE(bvtest::makeFlatPackage(shortMember, { { QStringLiteral("PackageInfo"), shortInfo } }));
    ASSERT_TRUE(bvtest::declareMemberSize(shortMember, shortInfo.size(), shortInfo.size() + 100));
    EXPECT_TRUE(extractPackageInfoFromXARFile(shortMember).isEmpty());
}

TEST(FlatPackages, AHugeDeclaredMemberIsSkippedWithoutReadingIt)
{
    bvtest::LogCapture log(WARN);
    const QString crafted = bvtest::testPath(QStringLiteral("packages/crafted.pkg"));
    const QByteArray hugeInfo = bvtest::packageInfoXml(QStringLiteral("com.example.huge"), QStringLiteral("6.6.66"));
    ASSERT_TRUE(bvtest::makeFlatPackage(crafted, {
        { QStringLiteral("huge.pkg/PackageInfo"), hugeInfo },
        { QStringLiteral("fine.pkg/PackageInfo"), bvtest::packageInfoXml(QStringLiteral("com.example.fine"), QStringLiteral("1.0.1")) },
    }));
    constexpr qint64 declared = Q_INT64_C(64) * 1024 * 1024 * 1024;
    ASSERT_TRUE(bvtest::declareMemberSize(crafted, hugeInfo.size(), declared));

    EXPECT_EQ(describe(entries(getInfoListFromPKG(crafted))), "com.example.fine@1.0.1");
    EXPECT_EQ(log.messagesOf(QStringLiteral("WARN")),
              QStringList { QStringLiteral("Skipping member \"huge.pkg/PackageInfo\" of package \"%1\": its size of "
                                           "68719476736 bytes is above the limit of 16777216")
                                .arg(crafted) });
}

// A package cut short keeps its table of contents; libarchive then answers every read of the
// member's data with no bytes at the same offset.
TEST(FlatPackages, TruncatedMemberEndsTheReadAtOnce)
{
    bvtest::LogCapture log(WARN);
    const QString package = bvtest::buildPaths::source(QStringLiteral("tests/core/software/fixtures/truncated-member.xar"));
    const auto members
        = bvtest::resultWithin(std::chrono::seconds(10), [package] { return extractPackageInfoFromXARFile(package); });
    ASSERT_TRUE(members.has_value());
    EXPECT_TRUE(members->isEmpty());
    EXPECT_EQ(log.messagesOf(QStringLiteral("WARN")),
              QStringList { QStringLiteral("Skipping member \"a.pkg/PackageInfo\" of package \"%1\": its data stops "
                                           "before its end")
                                .arg(package) });
}

// Sparse members cost a package a few bytes each and the reader their whole size.
TEST(FlatPackages, MembersKeptTogetherAreCappedToo)
{
    bvtest::LogCapture log(WARN);
    const QString package = bvtest::testPath(QStringLiteral("packages/sparse.pkg"));
    QList<QPair<QString, qint64>> holes;
    for (int i = 0; i < 6; ++i)
        holes.append({ QStringLiteral("s%1.pkg/PackageInfo").arg(i), kMaxPackageInfoMemberSize });
    ASSERT_TRUE(bvtest::makeArchive(QStringLiteral("bsdtar"), { QStringLiteral("--format"), QStringLiteral("pax"), QStringLiteral("-cf") }, package, {}, holes));
    ASSERT_LT(QFileInfo(package).size(), 100 * 1024);

    const QList<QByteArray> members = extractPackageInfoFromXARFile(package);
    qint64 total = 0;
    for (const QByteArray& member : members)
        total += member.size();
    EXPECT_EQ(members.size(), 4);
    EXPECT_LE(total, kMaxPackageInfoTotalSize);
    EXPECT_EQ(log.messagesOf(QStringLiteral("WARN")),
              QStringList { QStringLiteral("Not reading member \"s4.pkg/PackageInfo\" of package \"%1\" and those after "
                                           "it: the members read reach the limit of 67108864 bytes for all members")
                                .arg(package) });
}

TEST(Bundles, BundlePackageReadsItsInfoPlistEvenWhenValuesAreMissing)
{
    const QString bundle = folder(QStringLiteral("bundles/Tool.pkg"));
    bvtest::writePlist(bundle + QStringLiteral("/Contents/Info.plist"),
                       { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.bundle") },
                         { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("5.1") } });
    EXPECT_EQ(describe(entries(InstallerInfo(bundle).getInstallerInfoList())), "com.example.bundle@5.1");

    const QString empty = folder(QStringLiteral("bundles/Empty.pkg"));
    const gpb_installer::InstallerInfoList list = InstallerInfo(empty).getInstallerInfoList();
    ASSERT_EQ(list.installer_info_list_size(), 1);
    EXPECT_TRUE(list.installer_info_list(0).has_unique_identifier());
    EXPECT_TRUE(list.installer_info_list(0).has_version());
    EXPECT_EQ(list.installer_info_list(0).unique_identifier(), "");
}

TEST(Bundles, DistributionBundleFollowsItsPackageListInItsComponentFolder)
{
    const QString suite = folder(QStringLiteral("bundles/Suite.mpkg"));
    const QString components = folder(QStringLiteral("bundles/Suite.mpkg/Contents/Parts"));
    bvtest::writePlist(suite + QStringLiteral("/Contents/Info.plist"),
                       { { QStringLiteral("IFPkgFlagComponentDirectory"), QStringLiteral("Contents/Parts") },
                         { QStringLiteral("IFPkgFlagPackageList"),
                           QVariantList {
                               QVariantMap { { QStringLiteral("IFPkgFlagPackageLocation"), QStringLiteral("second.pkg") } },
                               QVariantMap { { QStringLiteral("IFPkgFlagPackageSelection"), QStringLiteral("selected") } },
                               QVariantMap { { QStringLiteral("IFPkgFlagPackageLocation"), QString() } },
                               QVariantMap { { QStringLiteral("IFPkgFlagPackageLocation"), QStringLiteral("first.pkg") } },
                               QVariantMap { { QStringLiteral("IFPkgFlagPackageLocation"), QStringLiteral("inner.mpkg") } },
                           } } });
    bvtest::writePlist(components + QStringLiteral("/second.pkg/Contents/Info.plist"),
                       { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.second") },
                         { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2") } });
    ASSERT_TRUE(bvtest::makeFlatPackage(components + QStringLiteral("/first.pkg"), {
        { QStringLiteral("PackageInfo"), bvtest::packageInfoXml(QStringLiteral("com.example.first"), QStringLiteral("1")) },
    }));
    // A nested bundle without a list: its default folder, by name.
    const QString inner = components + QStringLiteral("/inner.mpkg");
    bvtest::writePlist(inner + QStringLiteral("/Contents/Info.plist"), {});
    for (const char* name : { "b.pkg", "A.pkg", "c.txt" }) {
        bvtest::writePlist(inner + QStringLiteral("/Contents/Packages/%1/Contents/Info.plist").arg(QLatin1String(name)),
                           { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.inner.%1").arg(QLatin1String(name)) } });
    }
    // A stray package in the default folder is not used while the list names others.
    bvtest::writePlist(suite + QStringLiteral("/Contents/Packages/stray.pkg/Contents/Info.plist"),
                       { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.stray") } });

    EXPECT_EQ(describe(entries(InstallerInfo(suite).getInstallerInfoList())),
              "com.example.second@2, com.example.first@1, com.example.inner.A.pkg@, com.example.inner.b.pkg@");
}

TEST(Bundles, MissingComponentFolderFallsBackToContentsPackages)
{
    const QString suite = folder(QStringLiteral("bundles/Fallback.mpkg"));
    bvtest::writePlist(suite + QStringLiteral("/Contents/Info.plist"),
                       { { QStringLiteral("IFPkgFlagComponentDirectory"), QStringLiteral("Contents/Gone") } });
    bvtest::writePlist(suite + QStringLiteral("/Contents/Packages/only.pkg/Contents/Info.plist"),
                       { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.only") },
                         { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("9") } });
    EXPECT_EQ(describe(entries(InstallerInfo(suite).getInstallerInfoList())), "com.example.only@9");
}

// A bundle whose package list names the bundle itself recursed until the stack ran out.
TEST(Bundles, BundleThatNamesItselfIsReadOnce)
{
    bvtest::LogCapture log(WARN);
    const QString suite = folder(QStringLiteral("bundles/Self.mpkg"));
    bvtest::writePlist(suite + QStringLiteral("/Contents/Info.plist"),
                       { { QStringLiteral("IFPkgFlagPackageList"),
                           QVariantList {
                               QVariantMap { { QStringLiteral("IFPkgFlagPackageLocation"), QStringLiteral("../../../Self.mpkg") } },
                               QVariantMap { { QStringLiteral("IFPkgFlagPackageLocation"), QStringLiteral("a.pkg") } },
                           } } });
    bvtest::writePlist(suite + QStringLiteral("/Contents/Packages/a.pkg/Contents/Info.plist"),
                       { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.a") },
                         { QStringLiteral("IFPkgFlagRestartAction"), QStringLiteral("NoRestart") } });

    EXPECT_EQ(describe(entries(InstallerInfo(suite).getInstallerInfoList())), "com.example.a@");
    EXPECT_FALSE(InstallerInfo(suite).requiresReboot());
    const QString self = suite + QStringLiteral("/Contents/Packages/../../../Self.mpkg");
    const QString warning = QStringLiteral("Distribution bundle \"%1\" was read already: its packages are not read again").arg(self);
    EXPECT_EQ(log.messagesOf(QStringLiteral("WARN")), (QStringList { warning, warning }));
}

TEST(Bundles, NestedBundlesAreReadSixteenDeep)
{
    bvtest::LogCapture log(WARN);
    QString bundle = folder(QStringLiteral("bundles/B0.mpkg"));
    const QString outer = bundle;
    QStringList expected;
    for (int level = 0; level < 20; ++level) {
        const QString package = QStringLiteral("p%1.pkg").arg(level);
        const QString next = QStringLiteral("B%1.mpkg").arg(level + 1);
        bvtest::writePlist(bundle + QStringLiteral("/Contents/Info.plist"),
                           { { QStringLiteral("IFPkgFlagPackageList"),
                               QVariantList { QVariantMap { { QStringLiteral("IFPkgFlagPackageLocation"), package } },
                                              QVariantMap { { QStringLiteral("IFPkgFlagPackageLocation"), next } } } } });
        bvtest::writePlist(bundle + QStringLiteral("/Contents/Packages/") + package + QStringLiteral("/Contents/Info.plist"),
                           { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.p%1").arg(level) } });
        if (level < 16)
            expected.append(QStringLiteral("com.example.p%1@").arg(level));
        bundle += QStringLiteral("/Contents/Packages/") + next;
        QDir().mkpath(bundle);
    }
    EXPECT_EQ(describe(entries(InstallerInfo(outer).getInstallerInfoList())), expected.join(QStringLiteral(", ")).toStdString());
    const QStringList warnings = log.messagesOf(QStringLiteral("WARN"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().endsWith(QStringLiteral("/B16.mpkg\" lies deeper than 16 bundles: its packages are not read")))
        << warnings.first().toStdString();
}

TEST(Restart, BundlesAnswerFromTheirRestartActionAndSuitesFromTheFirstSubPackageThatNeedsOne)
{
    const QList<QPair<QString, bool>> actions = {
        { QStringLiteral("RequiredRestart"), true },
        { QStringLiteral("NoRestart"), false },
        { QStringLiteral("noRestart"), true },
        { QString(), false },
    };
    int n = 0;
    for (const auto& [action, expected] : actions) {
        const QString bundle = folder(QStringLiteral("restart/B%1.pkg").arg(++n));
        if (!action.isEmpty())
            bvtest::writePlist(bundle + QStringLiteral("/Contents/Info.plist"),
                               { { QStringLiteral("IFPkgFlagRestartAction"), action } });
        EXPECT_EQ(InstallerInfo(bundle).requiresReboot(), expected) << action.toStdString();
    }

    bvtest::FakeProcessExecutor executor;
    const QString suite = folder(QStringLiteral("restart/Suite.mpkg"));
    bvtest::writePlist(suite + QStringLiteral("/Contents/Packages/a.pkg/Contents/Info.plist"),
                       { { QStringLiteral("IFPkgFlagRestartAction"), QStringLiteral("NoRestart") } });
    bvtest::writePlist(suite + QStringLiteral("/Contents/Packages/b.pkg/Contents/Info.plist"),
                       { { QStringLiteral("IFPkgFlagRestartAction"), QStringLiteral("RequiredRestart") } });
    file(QStringLiteral("restart/Suite.mpkg/Contents/Packages/c.pkg"), "flat");
    EXPECT_TRUE(InstallerInfo(suite).requiresReboot());
    // The walk ended at b.pkg: the flat c.pkg was never asked.
    EXPECT_TRUE(executor.calls().isEmpty());
    EXPECT_FALSE(InstallerInfo(folder(QStringLiteral("restart/Empty.mpkg"))).requiresReboot());
}

TEST(Restart, FlatPackagesAskTheInstaller)
{
    bvtest::FakeProcessExecutor executor;
    const QString package = file(QStringLiteral("restart/flat.pkg"));
    const QList<QPair<QByteArray, bool>> answers = {
        { "RequireRestart\n", true }, { "None\n", false }, { "NOTHING", false },
        { "no", false },              { "", false },       { "RequireLogout", true },
    };
    for (const auto& [answer, expected] : answers) {
        executor.setOutput(QStringLiteral("/usr/sbin/installer"), answer);
        EXPECT_EQ(InstallerInfo(package).requiresReboot(), expected) << answer.toStdString();
    }
    ASSERT_FALSE(executor.calls().isEmpty());
    const bvtest::FakeProcessExecutor::Call call = executor.calls().first();
    EXPECT_EQ(call.program, QStringLiteral("/usr/sbin/installer"));
    EXPECT_EQ(call.arguments, (QStringList { QStringLiteral("-pkg"), package, QStringLiteral("-query"),
                                             QStringLiteral("RestartAction") }));
    EXPECT_EQ(call.timeoutMs, 20000);
}

TEST(Restart, TheInstallerStandInReadsThePackage)
{
    ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("installer")));
    const QString restart = bvtest::testPath(QStringLiteral("restart/restart.pkg"));
    ASSERT_TRUE(bvtest::makeFlatPackage(restart, {
        { QStringLiteral("PackageInfo"), bvtest::packageInfoXml(QStringLiteral("com.example.kernel"), QStringLiteral("1"),
                                                                QStringLiteral("postinstall-action=\"restart\"")) },
    }));
    const QString plain = bvtest::testPath(QStringLiteral("restart/plain.pkg"));
    ASSERT_TRUE(bvtest::makeFlatPackage(plain, {
        { QStringLiteral("Distribution"), "<installer-gui-script><pkg-ref id=\"a\" onConclusion=\"None\"/></installer-gui-script>" },
        { QStringLiteral("a.pkg/PackageInfo"), bvtest::packageInfoXml(QStringLiteral("com.example.app"), QStringLiteral("1")) },
    }));
    EXPECT_TRUE(InstallerInfo(restart).requiresReboot());
    EXPECT_FALSE(InstallerInfo(plain).requiresReboot());
    EXPECT_FALSE(InstallerInfo(bvtest::testPath(QStringLiteral("restart/missing.pkg"))).requiresReboot());
}

TEST(InstalledPackages, ReceiptsAnswerThroughThePkgutilStandIn)
{
    ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("pkgutil")));
    bvtest::writePlist(bvtest::testPath(QStringLiteral("var/db/receipts/com.example.tool.plist")),
                       { { QStringLiteral("PackageIdentifier"), QStringLiteral("com.example.tool") },
                         { QStringLiteral("PackageVersion"), QStringLiteral("2.0") },
                         { QStringLiteral("InstallPrefixPath"), QStringLiteral("/") } });

    EXPECT_TRUE(InstallerInfo::isInstallerIDInstalled(wanted(QStringLiteral("com.example.tool")), false));
    EXPECT_TRUE(InstallerInfo::isInstallerIDInstalled(wanted(QStringLiteral("com.example.tool"), QStringLiteral("1.9.9")), true));
    EXPECT_TRUE(InstallerInfo::isInstallerIDInstalled(wanted(QStringLiteral("com.example.tool"), QStringLiteral("2.0.0")), true));
    // The update is still wanted.
    EXPECT_FALSE(InstallerInfo::isInstallerIDInstalled(wanted(QStringLiteral("com.example.tool"), QStringLiteral("2.0.5")), true));
    EXPECT_FALSE(InstallerInfo::isInstallerIDInstalled(wanted(QStringLiteral("com.example.other")), false));
    EXPECT_FALSE(InstallerInfo::isInstallerIDInstalled(wanted(QStringLiteral("../receipts/com.example.tool")), false));
}

TEST(InstalledPackages, PkgutilIsAskedForTheIdentifierAndItsAnswerParsed)
{
    bvtest::LogCapture log;
    bvtest::FakeProcessExecutor executor;
    const QString pkgutil = QStringLiteral("/usr/sbin/pkgutil");

    EXPECT_FALSE(InstallerInfo::isInstallerIDInstalled(wanted(QString()), true));
    EXPECT_TRUE(executor.calls().isEmpty());
    EXPECT_EQ(log.messagesOf(QStringLiteral("DEBUG")),
              QStringList { QStringLiteral("Could not check installer because it has no unique identifier") });

    const QByteArray answer = pkgInfoPlist({ { QStringLiteral("pkgid"), QStringLiteral("com.example.other") },
                                             { QStringLiteral("pkg-version"), QStringLiteral("1.0") } });
    executor.setOutput(pkgutil, answer);
    // Any non-empty pkgid counts; it is not compared with the identifier asked for.
    EXPECT_TRUE(InstallerInfo::isInstallerIDInstalled(wanted(QStringLiteral("com.example.tool"), QStringLiteral("1.0")), true));
    ASSERT_EQ(executor.calls().size(), 1);
    EXPECT_EQ(executor.calls().first().program, pkgutil);
    EXPECT_EQ(executor.calls().first().arguments,
              (QStringList { QStringLiteral("--pkg-info-plist"), QStringLiteral("com.example.tool") }));
    EXPECT_EQ(executor.calls().first().timeoutMs, 30000);
    const QStringList traces = log.messagesOf(QStringLiteral("TRACE"));
    ASSERT_EQ(traces.size(), 2);
    EXPECT_EQ(traces[0], QStringLiteral("Checking installer (and version). uid com.example.tool, and version 1.0"));
    EXPECT_EQ(traces[1], QStringLiteral("pkgutil returned:\n------%1\n-----\n").arg(QString::fromUtf8(answer)));

    EXPECT_TRUE(InstallerInfo::isInstallerIDInstalled(wanted(QStringLiteral("com.example.tool")), false));
    EXPECT_EQ(log.messagesOf(QStringLiteral("TRACE"))[2], QStringLiteral("Checking installer. uid com.example.tool"));

    const QList<QByteArray> notInstalled = {
        "No receipt for 'com.example.tool' found at '/'.",
        pkgInfoPlist({ { QStringLiteral("pkgid"), QString() } }),
        pkgInfoPlist({ { QStringLiteral("pkg-version"), QStringLiteral("1.0") } }),
        pkgInfoPlist({ { QStringLiteral("pkgid"), 12 } }),
        QByteArray(),
    };
    for (const QByteArray& output : notInstalled) {
        executor.setOutput(pkgutil, output);
        EXPECT_FALSE(InstallerInfo::isInstallerIDInstalled(wanted(QStringLiteral("com.example.tool")), false))
            << output.toStdString();
    }
}

TEST(InstalledPackages, VersionRuleCountsMissingPartsAsZero)
{
    bvtest::FakeProcessExecutor executor;
    struct Case {
        const char* installed;
        const char* wanted;
        bool newEnough;
    };
    const Case cases[] = {
        { "10.2", "10.10", false },  { "10.10", "10.2", true },    { "2.0", "2.0.5", false },
        { "1.2.1", "1.2", true },    { "1.2", "1.2.1", false },    { "1.0", "1.0.0", true },
        { "1.0.0", "1.0", true },    { "1.a", "1.0", true },       { "1.0", "1.a", true },
        { "3", "2.99.99", true },    { "2.0.1", "2.0.0.9", true }, { "1.0", "1.0.0.1", false },
        { "1..2", "1.0.2", true },   { "", "", true },             { "", "0.1", false },
        { "4.5", "4.5", true },
    };
    for (const Case& c : cases) {
        executor.setOutput(QStringLiteral("/usr/sbin/pkgutil"),
                           pkgInfoPlist({ { QStringLiteral("pkgid"), QStringLiteral("com.example.tool") },
                                          { QStringLiteral("pkg-version"), QString::fromLatin1(c.installed) } }));
        EXPECT_EQ(InstallerInfo::isInstallerIDInstalled(
                      wanted(QStringLiteral("com.example.tool"), QString::fromLatin1(c.wanted)), true),
                  c.newEnough)
            << "installed " << c.installed << " wanted " << c.wanted;
    }
}

} // namespace
