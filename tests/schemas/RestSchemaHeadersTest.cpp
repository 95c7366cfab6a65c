// The column headers of the REST schema in a program linked as the daemon is: the schema's
// descriptors and the header_name option are reached by name only, so what is checked is what
// the daemon's link registers, not what a generated header would pull in.

#include "core/transport/GPBUtilities.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>

#include "tests/schemas/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

namespace pb = google::protobuf;
using bvtest::schemas::headerNameOption;
using bvtest::schemas::headerOf;
using bvtest::schemas::pool;

const pb::FieldDescriptor* restField(const std::string& message, const std::string& field)
{
    const pb::Descriptor* type = pool()->FindMessageTypeByName("bv_rest_server." + message);
    return type ? type->FindFieldByName(field) : nullptr;
}

TEST(RestSchemaHeaders, AppConfigStateKeepsItsHyphen)
{
    ASSERT_NE(headerNameOption(), nullptr);
    const pb::FieldDescriptor* field = restField("IOSManagedApp", "app_config_state");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(headerOf(field), "App-Config State");
    // Parsed into the options' extension set, not left among their unknown fields.
    EXPECT_EQ(field->options().unknown_fields().field_count(), 0);
    EXPECT_EQ(BV::GPBUtilities::displayName(field), QStringLiteral("App-Config State"));

    struct HeaderCase {
        const char* message;
        const char* field;
        const char* header;
    };
    const HeaderCase cases[] = {
        { "IOSDevice", "ucgid", "Brevane Client id" },
        { "IOSDevice", "udid", "" },
        { "MDMCommandStatus", "error_msg", "Error Msg" },
        { "MDMCommandStatus", "user", "User" },
        { "IOSInstalledApp", "ad_hoc_code_signed", "Ad Hoc Code Signed" },
        { "IOSInstalledProfile", "payload_removal_disallowed", "Payload Removal Disallowed" },
        { "IOSInstalledCertificate", "is_ca", "Is CA" },
        { "AppleManagedCertificate", "subject_summary", "Subject Summary" },
        { "IOSUser", "has_data_to_sync", "Has Data To Sync" },
        { "Association", "license_assignment", "" },
    };
    for (const HeaderCase& c : cases) {
        const pb::FieldDescriptor* header = restField(c.message, c.field);
        ASSERT_NE(header, nullptr) << c.message << "." << c.field;
        EXPECT_EQ(headerOf(header), c.header) << c.message << "." << c.field;
    }
}

TEST(RestSchemaHeaders, HeadersStandOnTheDeviceReportsOnly)
{
    const pb::FileDescriptor* file = pool()->FindFileByName("brevane/bv_gpb/BVDjangoRestMessages.proto");
    ASSERT_NE(file, nullptr);
    const pb::FieldDescriptor* visible = pool()->FindExtensionByName("model.visible");
    ASSERT_NE(visible, nullptr);
    std::map<std::string, int> headersPerMessage;
    int headers = 0;
    for (int i = 0; i < file->message_type_count(); ++i) {
        const pb::Descriptor* message = file->message_type(i);
        for (int j = 0; j < message->field_count(); ++j) {
            const pb::FieldDescriptor* field = message->field(j);
            EXPECT_FALSE(field->options().GetReflection()->HasField(field->options(), visible)) << field->full_name();
            if (!headerOf(field).empty()) {
                ++headersPerMessage[message->name()];
                ++headers;
            }
        }
    }
    EXPECT_EQ(headers, 100);
    EXPECT_EQ(headersPerMessage,
        (std::map<std::string, int> { { "IOSDevice", 1 }, { "MDMCommandStatus", 12 }, { "IOSInstalledApp", 17 },
            { "IOSInstalledProfile", 10 }, { "IOSInstalledCertificate", 20 }, { "AppleManagedCertificate", 21 },
            { "IOSManagedApp", 8 }, { "IOSManagedMedia", 6 }, { "IOSUser", 5 } }));

    // The managed certificate repeats the installed one's fields from user_name on, one number
    // higher, under the same headers.
    const pb::Descriptor* installed = pool()->FindMessageTypeByName("bv_rest_server.IOSInstalledCertificate");
    const pb::Descriptor* managed = pool()->FindMessageTypeByName("bv_rest_server.AppleManagedCertificate");
    ASSERT_NE(installed, nullptr);
    ASSERT_NE(managed, nullptr);
    ASSERT_EQ(managed->field_count(), installed->field_count() + 1);
    EXPECT_EQ(installed->field(0)->name(), "common_name");
    for (int i = 1; i < installed->field_count(); ++i) {
        const pb::FieldDescriptor* ours = installed->field(i);
        const pb::FieldDescriptor* theirs = managed->field(i + 1);
        EXPECT_EQ(theirs->name(), ours->name());
        EXPECT_EQ(theirs->number(), ours->number() + 1) << ours->name();
        EXPECT_EQ(theirs->type(), ours->type()) << ours->name();
        EXPECT_EQ(headerOf(theirs), headerOf(ours)) << ours->name();
    }
}

} // namespace
