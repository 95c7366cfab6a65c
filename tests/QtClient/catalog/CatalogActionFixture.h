#pragma once

// A catalog under the test root whose server connection has scripted file downloads and whose
// status reports are recorded; revisions are written as container files and put into the
// inventory. The root volume reports plenty of free space unless a test sets it.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/PathTool.h"
#include "core/filesystem/CRC32.h"
#include "core/plist/PListDocument.h"
#include "core/system/ProcessGuard.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/QtClient/connection/RecordingTransport.h"
#include "tests/QtClient/connection/ScriptedDownloads.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace bvtest {

inline constexpr quint32 kAppsFolder = 200;

// Where a fileset's file of this path relative to the container root is activated.
inline QString containerTarget(const QString& relative)
{
    return BV::FilesetContainer::getRootPath() + relative;
}

inline PListDocument propertiesWith(std::initializer_list<std::pair<QString, QVariant>> values)
{
    PListDocument properties;
    for (const auto& [key, value] : values)
        properties.insert(key, value);
    return properties;
}

// A regular file of the folder "Apps" with that content's size and CRC.
inline ContainerFile appsFile(quint32 fileId, const QString& name, const QByteArray& data, quint32 folderId = kAppsFolder)
{
    ContainerFile file = containerFile(fileId, folderId, name);
    file.dataSize = data.size();
    file.dataCrc = BV::CRC32().accumulateDataToCRC32(data);
    file.creationDate = 1'600'000'000;
    file.modificationDate = 1'600'000'000;
    file.mode = 0644;
    return file;
}

// The container file of a revision, with the folder "Apps" under the root unless folders are
// given.
inline FilesetContainerWriter revisionWriter(quint32 revisionId, quint32 version, quint32 filesetId,
                                             const QList<ContainerFile>& files = {},
                                             const PListDocument& properties = {}, QList<ContainerFolder> folders = {})
{
    FilesetContainerWriter writer(revisionId, version, filesetId);
    for (const ContainerFile& file : files)
        writer.addFile(file);
    if (folders.isEmpty()) {
        ContainerFolder apps = containerFolder(kAppsFolder, 99, QStringLiteral("Apps"));
        apps.mode = 0755;
        folders.append(apps);
    }
    for (const ContainerFolder& folder : folders)
        writer.addFolder(folder);
    if (!properties.isEmpty())
        writer.properties = properties.toData(false);
    return writer;
}

// CatalogType is built with false (no kiosk server); Connection is a ScriptedDownloads; Base
// is the test's own base class.
template <class CatalogType, class Connection, class Base = ::testing::Test>
class CatalogActionTestWith : public Base {
protected:
    CatalogActionTestWith()
    {
        BV::PathTool::getBasePath();
        setFreeSpaceOnRootVolumeForTests(qint64(1) << 50);
        connection = new Connection(&catalog);
        catalog._serverConnection = connection;
    }
    ~CatalogActionTestWith() override { setFreeSpaceOnRootVolumeForTests(std::nullopt); }

    // Writes the revision's container file (revisionWriter) and puts its container into the
    // inventory.
    QSharedPointer<BV::FilesetContainer> revision(quint32 revisionId, quint32 filesetId, FilesetStatusValue status,
                                                  const QList<ContainerFile>& files = {},
                                                  const PListDocument& properties = {},
                                                  QList<ContainerFolder> folders = {})
    {
        EXPECT_TRUE(revisionWriter(revisionId, kVersion, filesetId, files, properties, std::move(folders))
                        .writeTo(BV::PathTool::getFilesetContainerPathFor(revisionId, kVersion)));
        auto container = makeContainer(catalog, revisionId, kVersion, filesetId, status);
        catalog._inventory.insert(revisionId, container);
        return container;
    }

    // A container only in memory, in the inventory.
    QSharedPointer<BV::FilesetContainer> bareRevision(quint32 revisionId, quint32 filesetId, FilesetStatusValue status)
    {
        auto container = makeContainer(catalog, revisionId, kVersion, filesetId, status);
        catalog._inventory.insert(revisionId, container);
        return container;
    }

    static void writePassive(quint32 fileId, const QByteArray& data)
    {
        ASSERT_TRUE(writeFile(BV::PathTool::getPassivePathForFile(fileId), data));
    }

    // The statuses the server was sent for the revision, in order.
    QList<int> statusesSent(quint32 revisionId) const
    {
        QList<int> statuses;
        for (const gpb_client::FilesetStatus& status : transport.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS)) {
            if (status.fs_revision_id() == revisionId)
                statuses.append(status.status());
        }
        return statuses;
    }

    static constexpr quint32 kVersion = 1;

    LogCapture log { TRACE };
    RecordingTransport transport;
    CatalogType catalog { false };
    Connection* connection = nullptr;
};

using CatalogActionTest = CatalogActionTestWith<BV::Catalog, ScriptedDownloads>;

} // namespace bvtest
