#include "tests/support/ManifestWriter.h"

#include "core/transport/GPBUtilities.h"
#include "tests/support/TestEnvironment.h"

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using BV::GPBUtilities;

GPBUtilities::ReadStatus readBack(const QByteArray& bytes, gpb_client::UserManifest& manifest)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return GPBUtilities::readMessageFromDevice(&buffer, manifest, false, 0);
}

TEST(ManifestWriter, WritesOneFrameTheFramedReaderReadsBack)
{
    bvtest::ManifestWriter writer(17, 4242);
    gpb_client::UserManifestFileset& entry = writer.addEntry(500, 3, 12);
    entry.set_activate_time(1'700'000'000);
    entry.set_association_id(7);
    writer.addDependency(500, bvtest::manifestDependency(50, 2, 5, true));
    writer.addExcludedDeployment(0x1'0000'0001ULL);
    writer.addSingleApplyConfig(bvtest::singleApplyConfig(600, 1, 60, 3, 9, 77));

    const QString path = bvtest::testPath("data/ESF4294967301M");
    ASSERT_TRUE(writer.writeTo(path));
    const QByteArray bytes = bvtest::readFile(path);
    ASSERT_EQ(bytes, writer.bytes());
    EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData()), quint32(bytes.size() - 4));

    gpb_client::UserManifest manifest;
    ASSERT_EQ(readBack(bytes, manifest), GPBUtilities::Ok);
    EXPECT_TRUE(manifest.IsInitialized());
    EXPECT_EQ(manifest.model_number(), 17);
    EXPECT_EQ(manifest.user_id(), 4242u);
    ASSERT_EQ(manifest.filesets_size(), 1);
    EXPECT_EQ(manifest.filesets(0).revision_id(), 500u);
    EXPECT_EQ(manifest.filesets(0).version(), 3u);
    EXPECT_EQ(manifest.filesets(0).id(), 12u);
    EXPECT_EQ(manifest.filesets(0).activate_time(), 1'700'000'000u);
    ASSERT_EQ(manifest.filesets(0).dependencies_size(), 1);
    EXPECT_EQ(manifest.filesets(0).dependencies(0).fileset_revision_id(), 50u);
    EXPECT_TRUE(manifest.filesets(0).dependencies(0).revision_selected_by_default());
    ASSERT_EQ(manifest.excluded_deployments_size(), 1);
    EXPECT_EQ(manifest.excluded_deployments(0), 0x1'0000'0001ULL);
    ASSERT_EQ(manifest.single_apply_configs_size(), 1);
    EXPECT_EQ(manifest.single_apply_configs(0).fileset_revision_id(), 600u);
    EXPECT_EQ(manifest.single_apply_configs(0).distance_to_target(), 3u);
    EXPECT_EQ(manifest.single_apply_configs(0).deployment_id(), 77u);
    EXPECT_THROW(writer.addDependency(501, bvtest::manifestDependency(1, 1, 1)), std::logic_error);
}

TEST(ManifestWriter, IncompleteAndShortForms)
{
    bvtest::ManifestWriter writer(3, 1);
    writer.addEntry(10, 1, 1);
    writer.manifest.clear_model_number();
    gpb_client::UserManifest manifest;
    EXPECT_EQ(readBack(writer.bytes(), manifest), GPBUtilities::Error);

    bvtest::ManifestWriter whole(3, 1);
    whole.addEntry(10, 1, 1);
    const QString path = bvtest::testPath("data/short");
    ASSERT_TRUE(whole.writeTo(path, whole.bytes().size() - 1));
    EXPECT_EQ(bvtest::readFile(path), whole.bytes().left(whole.bytes().size() - 1));
    EXPECT_EQ(readBack(bvtest::readFile(path), manifest), GPBUtilities::Incomplete);
}

} // namespace
