// What the catalog answers the server connection about fileset container files.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/PathTool.h"
#include "core/plist/PListDocument.h"
#include "tests/support/FilesetContainerWriter.h"

#include <gtest/gtest.h>

namespace {

TEST(CatalogFilesetContainers, PropertiesComeFromTheContainerFileOnDisk)
{
    BV::Catalog catalog(false);
    PListDocument properties;
    properties.insert(QStringLiteral("name"), QStringLiteral("Editor"));
    properties.insert(QStringLiteral("size"), 12);
    bvtest::FilesetContainerWriter container(31, 2, 310);
    container.properties = properties.toData(true);
    ASSERT_TRUE(container.writeTo(BV::PathTool::getFilesetContainerPathFor(31, 2)));

    QByteArray answer;
    ASSERT_TRUE(catalog.filesetContainerProperties(31, 2, answer));
    EXPECT_EQ(answer, properties.toData(false));
    EXPECT_EQ(catalog.downloadFilesetContainer(31, 2), 0);

    answer = "unchanged";
    EXPECT_FALSE(catalog.filesetContainerProperties(31, 3, answer));
    EXPECT_EQ(answer, "unchanged");
}

} // namespace
