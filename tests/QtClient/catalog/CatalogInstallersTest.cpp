// The installer run of patch-install filesets and the script statuses the catalog keeps.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/BVSingleton.h"
#include "core/transport/GPBUtilities.h"
#include "platform/PlatformRoot.h"
#include "tests/core/software/SoftwareTestSupport.h"
#include "tests/support/Archives.h"
#include "tests/support/FakeProcessExecutor.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/TestEnvironment.h"

#include <QFileInfo>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

constexpr quint32 kRevision = 345;
constexpr quint32 kVersion = 3;

using BV::Catalog;
using BV::FilesetContainer;

gpb_installer::InstallerInfoList identifiers(const std::string& identifier)
{
    gpb_installer::InstallerInfoList list;
    gpb_installer::InstallerInfo* info = list.add_installer_info_list();
    info->set_unique_identifier(identifier);
    info->set_version("2.0");
    return list;
}

class CatalogInstallersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bvtest::useLoginRecords({}));
        container->setProcessed(true);
        catalog._inventory.insert(kRevision, container);
    }

    // A flat package of the fileset in the installers folder, as the fileset's folder names it.
    QString addPackage(bool make, const QString& identifier = QStringLiteral("com.example.tool"))
    {
        const QString folderPath = BV::PathTool::getInstallersFolder() + QStringLiteral("/12/FlatPackage-Tool.pkg");
        auto folder = QSharedPointer<BV::Folder>::create(300, 99, QStringLiteral("FlatPackage-Tool.pkg"), 0, 0, 0,
                                                         accessRecord {}, 0, QByteArray(), false);
        folder->path = folderPath;
        container->folders().insert(300, folder);
        container->properties().insert(isPatchInstaller, true);
        const QString package = folderPath + QStringLiteral("/Tool.pkg");
        if (make) {
            EXPECT_TRUE(bvtest::makeFlatPackage(
                package, { { QStringLiteral("PackageInfo"), bvtest::packageInfoXml(identifier, QStringLiteral("1.0")) } }));
        }
        return package;
    }

    qsizetype traceCount() const { return log.messagesOf(QStringLiteral("TRACE")).size(); }

    // The statuses sent to the server after the first trace lines, in order.
    QList<int> sentStatuses(qsizetype after = 0) const
    {
        QList<int> sent;
        const QString prefix = QStringLiteral("sendFilesetStatus : %1 (%2) set status ").arg(kRevision).arg(kVersion);
        for (const QString& line : log.messagesOf(QStringLiteral("TRACE")).mid(after)) {
            if (line.startsWith(prefix))
                sent.append(line.mid(prefix.size()).section(QLatin1Char(' '), 0, 0).toInt());
        }
        return sent;
    }

    std::string kioskText() { return catalog.kioskServer().controller().currentState().status_text(); }
    QString monitorText() const { return BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(); }
    bool receiptFor(const QString& identifier) const
    {
        return QFileInfo::exists(BV::Platform::path(QStringLiteral("/var/db/receipts/%1.plist").arg(identifier)));
    }

    bvtest::LogCapture log { TRACE };
    bvtest::RecordingSleeper sleeper;
    bvtest::FakeProcessExecutor executor;
    Catalog catalog { false };
    QSharedPointer<FilesetContainer> container = QSharedPointer<FilesetContainer>::create(
        &catalog, kRevision, kVersion, 12, QStringLiteral("Tool"), QStringLiteral("r1"), 3, 0);
};

TEST_F(CatalogInstallersTest, NotAPatchInstall)
{
    EXPECT_EQ(catalog.runInstallerWithID(container), 0);
    EXPECT_TRUE(sentStatuses().isEmpty());
    EXPECT_EQ(container->status(), 3);
}

TEST_F(CatalogInstallersTest, MissingPackageFails)
{
    const QString package = addPackage(false);

    EXPECT_EQ(catalog.runInstallerWithID(container), 8);

    EXPECT_EQ(sentStatuses(), (QList<int> { 10, 8 }));
    EXPECT_EQ(container->status(), 8);
    EXPECT_EQ(kioskText(), "Tool.pkg Installation Failed");
    EXPECT_EQ(monitorText(), QStringLiteral("Tool.pkg Installation Failed"));
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("runInstallerWithID : name = Tool.pkg, path = %1").arg(package)));
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("runInstallerWithID : found #1 = 0")));
    EXPECT_TRUE(executor.calls().isEmpty());
}

TEST_F(CatalogInstallersTest, IdentifiersFromThePropertyOrThePackage)
{
    const struct {
        const char* name;
        bool property;
        int installerExit;
        QString receipt;
        QList<int> sent;
        std::string text;
    } cases[] = {
        { "from the package", false, 0, QStringLiteral("com.example.tool"), { 10, 7 },
          "Tool.pkg Installation Successfully" },
        { "from the property", true, 0, QStringLiteral("com.example.listed"), { 10, 7 },
          "Tool.pkg Installation Successfully" },
        { "installer fails", false, 1, QString(), { 10, 8 }, "Tool.pkg Installation Failed" },
    };
    for (const auto& c : cases) {
        const qsizetype before = traceCount();
        executor.setOutput(QStringLiteral("/bin/launchctl"), "installed\n", c.installerExit);
        container->properties().remove(patchInstallerInfoList);
        if (c.property)
            container->properties().insert(
                patchInstallerInfoList,
                BV::GPBUtilities::convertToByteArray(identifiers("com.example.listed")));
        const QString package = addPackage(true);

        EXPECT_EQ(catalog.runInstallerWithID(container), c.installerExit == 0 ? 0 : 8) << c.name;

        EXPECT_EQ(sentStatuses(before), c.sent) << c.name;
        EXPECT_EQ(kioskText(), c.text) << c.name;
        EXPECT_EQ(monitorText(), QString::fromStdString(c.text)) << c.name;
        if (!c.receipt.isEmpty()) {
            EXPECT_TRUE(receiptFor(c.receipt)) << c.name;
        }
        // The installer deletes the package.
        EXPECT_FALSE(QFileInfo::exists(package)) << c.name;
        const auto calls = executor.calls();
        EXPECT_TRUE(std::any_of(calls.cbegin(), calls.cend(), [&](const bvtest::FakeProcessExecutor::Call& call) {
            return call.program == QStringLiteral("/bin/launchctl") && call.arguments.contains(package);
        })) << c.name;
    }
}

TEST_F(CatalogInstallersTest, MacOSUpdateGoesToMDM)
{
    PListDocument& properties = container->properties();
    addPackage(false);
    properties.insert(filesetSubTypeKey, 40);
    FilesetPropertyTools::setSoftwareUpdateID(properties, QStringLiteral("macOS-15.2"));
    properties.insert(patchInstallerInfoList, BV::GPBUtilities::convertToByteArray(identifiers("15.2-24C101")));

    EXPECT_EQ(catalog.runInstallerWithID(container), 0);

    EXPECT_EQ(container->status(), 7);
    EXPECT_TRUE(executor.calls().isEmpty());
    EXPECT_TRUE(log.has("INFO", QStringLiteral("int BV::Catalog::runInstallerWithID(const FilesetContainerPtr &): OS "
                                               "update 15.2-24C101 is sent to MDM for management.")));
    EXPECT_EQ(kioskText(), "Tool.pkg Installation Successfully");
}

TEST_F(CatalogInstallersTest, IdentifierListInTheProperties)
{
    PListDocument properties;
    EXPECT_EQ(Catalog::getInstallerIdentifiersFromProperties(properties).installer_info_list_size(), 0);
    properties.insert(patchInstallerInfoList, QByteArray("\xff\xff not a list"));
    EXPECT_EQ(Catalog::getInstallerIdentifiersFromProperties(properties).installer_info_list_size(), 0);
    EXPECT_FALSE(log.text().contains("Checking package identifier list"));
    properties.insert(patchInstallerInfoList, BV::GPBUtilities::convertToByteArray(identifiers("com.example.a")));
    const gpb_installer::InstallerInfoList list = Catalog::getInstallerIdentifiersFromProperties(properties);
    ASSERT_EQ(list.installer_info_list_size(), 1);
    EXPECT_EQ(list.installer_info_list(0).unique_identifier(), "com.example.a");
}

TEST_F(CatalogInstallersTest, ScriptStatusesOnePerFile)
{
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch(5000));
    const auto status = [](quint32 fileId, int exitCode) {
        gpb_client::FilesetScriptStatus record;
        record.set_file_id(fileId);
        record.set_exit_code(exitCode);
        return record;
    };
    catalog.setScriptStatus(kRevision, status(1, 3));
    catalog.setScriptStatus(kRevision, status(2, 0));
    catalog.setScriptStatus(kRevision, status(1, 4));
    catalog.sendInstallerScriptStatus(kRevision, 9, QStringLiteral("/usr/local/etc/BrevaneInstallers/Tool.pkg"));

    const QList<gpb_client::FilesetScriptStatus> stored = catalog.scriptStatus(kRevision);
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].file_id(), 1u);
    EXPECT_EQ(stored[0].exit_code(), 4);
    EXPECT_EQ(stored[1].file_id(), 2u);
    EXPECT_EQ(stored[2].file_id(), 0u);
    EXPECT_EQ(stored[2].exit_code(), 9);
    EXPECT_EQ(stored[2].activation_state(), 8u);
    EXPECT_EQ(stored[2].execution_date(), 5000u);
    EXPECT_EQ(stored[2].script_type(), gpb_client::FilesetScriptStatus::Installer);
    EXPECT_EQ(stored[2].script_path(), "/usr/local/etc/BrevaneInstallers/Tool.pkg");
}

} // namespace
