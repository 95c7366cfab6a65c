// The server schemas (BVInventoryMessages, BVServerMessages, BVGPBModelMessages): byte forms,
// defaults and presence, required fields, closed enumerations, the identity extensions and the
// custom field options, and the JSON names.
//
// The extensions and the header_name option are reached only through the generated pool and
// reflection, never by their generated symbols, so that what is checked is the registration
// that the schema library's link brings along, as in the daemon.

#include "brevane/bv_gpb/BVInventoryMessages.pb.h"
#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "tests/schemas/SchemaTestSupport.h"
#include "tests/schemas/WireFormatBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace pb = google::protobuf;
using pb::util::MessageDifferencer;

const char kInventoryFile[] = "brevane/bv_gpb/BVInventoryMessages.proto";
const char kServerFile[] = "brevane/bv_gpb/BVServerMessages.proto";
const char kModelFile[] = "brevane/bv_gpb/BVGPBModelMessages.proto";

// ---- Wire-form builders ------------------------------------------------------------------

using bvtest::wire::hex;
using bvtest::wire::hx;
using bvtest::wire::lf;
using bvtest::wire::tagsOf;
using bvtest::wire::varint;
using bvtest::wire::vf;

std::string neg(int field, int64_t value)
{
    return vf(field, static_cast<uint64_t>(value));
}

// ---- Messages by name --------------------------------------------------------------------

using bvtest::schemas::build;
using bvtest::schemas::describe;
using bvtest::schemas::expectPackedAccepted;
using bvtest::schemas::expectRequired;
using bvtest::schemas::expectUnknownEnum;
using bvtest::schemas::expectWire;
using bvtest::schemas::fillEveryField;
using bvtest::schemas::PackedCase;
using bvtest::schemas::RequiredCase;
using bvtest::schemas::UnknownEnumCase;
using bvtest::schemas::headerNameOption;
using bvtest::schemas::headerOf;
using bvtest::schemas::make;
using bvtest::schemas::MessagePtr;
using bvtest::schemas::pool;
using bvtest::schemas::WireCase;

const pb::FieldDescriptor* identityExtension(int number)
{
    return pool()->FindExtensionByNumber(gpb_server::ClientIdentity::descriptor(), number);
}

gpb_server::ClientIdentity identity(const std::string& client, const std::string& user)
{
    gpb_server::ClientIdentity entry;
    entry.set_clientname(client);
    entry.set_shortname(user);
    return entry;
}

// ---- Schema files ------------------------------------------------------------------------

TEST(ServerSchemasFiles, PackagesImportsAndOptions)
{
    struct FileCase {
        const char* file;
        const char* package;
        std::vector<std::string> imports;
        bool speed;
        bool noGenericServices;
    };
    const FileCase cases[] = {
        { kInventoryFile, "gpb_server", {}, true, false },
        { kServerFile, "gpb_server", { kInventoryFile, kModelFile }, true, false },
        { kModelFile, "model", { "google/protobuf/descriptor.proto" }, false, true },
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.file);
        const pb::FileDescriptor* file = pool()->FindFileByName(c.file);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
        EXPECT_EQ(file->package(), c.package);
        std::vector<std::string> imports;
        for (int i = 0; i < file->dependency_count(); ++i)
            imports.push_back(file->dependency(i)->name());
        EXPECT_EQ(imports, c.imports);
        EXPECT_EQ(file->options().has_optimize_for(), c.speed);
        EXPECT_EQ(file->options().optimize_for(), pb::FileOptions::SPEED);
        EXPECT_EQ(file->options().has_cc_generic_services(), c.noGenericServices);
        EXPECT_FALSE(file->options().cc_generic_services());
        EXPECT_FALSE(file->options().py_generic_services());
        EXPECT_EQ(file->service_count(), 0);
    }
}

TEST(ServerSchemasFiles, OnlyIdentityAndFilesetStatusHaveExtensionRanges)
{
    const pb::FileDescriptor* file = pool()->FindFileByName(kServerFile);
    ASSERT_NE(file, nullptr);
    std::vector<std::string> withRange;
    for (int i = 0; i < file->message_type_count(); ++i) {
        const pb::Descriptor* message = file->message_type(i);
        if (message->extension_range_count() == 0)
            continue;
        withRange.push_back(message->name());
        ASSERT_EQ(message->extension_range_count(), 1);
        EXPECT_EQ(message->extension_range(0)->start, 100) << message->name();
        EXPECT_EQ(message->extension_range(0)->end, 201) << message->name(); // exclusive end
    }
    EXPECT_EQ(withRange, (std::vector<std::string> { "ClientIdentity", "FilesetStatusData" }));
}

// ---- Byte forms --------------------------------------------------------------------------

TEST(ServerSchemasInventoryWire, ByteForms)
{
    using gpb_server::DjangoServerData;
    using gpb_server::FeatureFlags;
    using gpb_server::FilesetInfo;
    const WireCase cases[] = {
        { "empty DjangoServerData", std::make_shared<DjangoServerData>(), "" },
        { "host then port",
            build<DjangoServerData>([](auto& m) {
                m.set_server_ssl_port(443);
                m.set_host("10.0.0.5");
            }),
            lf(1, "10.0.0.5") + hx("10 bb 03") },
        { "shared_secret set to the empty text is written",
            build<DjangoServerData>([](auto& m) { m.set_shared_secret(""); }), hx("22 00") },
        { "every DjangoServerData field, number 3 unused",
            build<DjangoServerData>([](auto& m) {
                m.set_machine_id("m");
                m.set_user_data("d");
                m.set_uuid("u");
                m.set_enable_server(false);
                m.set_shared_secret("s");
                m.set_server_ssl_port(1);
                m.set_host("h");
            }),
            lf(1, "h") + vf(2, 1) + lf(4, "s") + vf(5, 0) + lf(6, "u") + lf(7, "d") + lf(8, "m") },
        { "FeatureFlags with only is_http_filesets_enabled",
            build<FeatureFlags>([](auto& m) { m.set_is_http_filesets_enabled(true); }), hx("18 01") },
        { "every FeatureFlags field",
            build<FeatureFlags>([](auto& m) {
                m.set_new_deployments_enabled(false);
                m.set_is_http_filesets_enabled(false);
                m.set_new_client_monitor_enabled(false);
                m.set_kiosk_policy_enabled(false);
            }),
            hx("08 00 10 00 18 00 20 00") },
        { "FilesetInfo",
            build<FilesetInfo>([](auto& m) {
                m.set_app_pk(4);
                m.set_profile_id("p");
                m.set_fs_type(FilesetInfo::DDM_CONFIGURATION);
                m.set_fileset_id(300);
            }),
            hx("08 ac 02 10 09") + lf(3, "p") + vf(4, 4) },
    };
    for (const WireCase& c : cases)
        expectWire(c);
}

TEST(ServerSchemasServerWire, ByteForms)
{
    using namespace gpb_server;
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    const uint64_t high = (uint64_t(1) << 63) + 5;

    auto identityWithExtension = std::make_shared<ClientIdentity>(identity("mac1", "anna"));
    identityWithExtension->set_domainname("corp");
    ASSERT_NE(identityExtension(101), nullptr);
    identityWithExtension->GetReflection()->SetInt32(identityWithExtension.get(), identityExtension(101), -1);

    const WireCase cases[] = {
        // Administration protocol
        { "AdminRequest with BVS_ADMIN_NO_REQUEST set",
            build<AdminRequest>([](auto& m) { m.set_requesttype(BVS_ADMIN_NO_REQUEST); }), hx("10 00") },
        { "AdminAnswer with BVS_ADMIN_NO_REQUEST set",
            build<AdminAnswer>([](auto& m) { m.set_requesttype(BVS_ADMIN_NO_REQUEST); }), hx("08 00") },
        { "AdminRequest: negative additionalBytes, full 64-bit datafield9",
            build<AdminRequest>([=](auto& m) {
                m.set_datafield9(top);
                m.set_additionalbytes(-2);
                m.set_requesttype(BVS_DELETE_FILESET_REVISION);
            }),
            hx("10 7c 18 fe ff ff ff ff ff ff ff ff 01") + vf(12, top) },
        { "AdminAnswer: negative dataSize and result, datafield8",
            build<AdminAnswer>([=](auto& m) {
                m.set_datafield8(high);
                m.set_result(-1);
                m.set_datasize(-7);
                m.set_requesttype(BVS_RESTART_GRAFANA_SERVICE);
            }),
            vf(1, 123) + neg(2, -7) + neg(3, -1) + vf(11, high) },
        // Status and logon data
        { "ServerStatus writes 1, 2, then 5",
            build<ServerStatus>([](auto& m) {
                m.set_known_computer_clients(5);
                m.set_server_name("srv");
                m.set_model_number(12);
            }),
            hx("08 0c") + lf(2, "srv") + hx("28 05") },
        { "LoginAdditionalData with an empty feature_flags",
            build<LoginAdditionalData>([](auto& m) {
                m.mutable_clients_groups_model_settings()->set_inventory_fields_max_size(150000);
                m.mutable_clients_groups_model_settings()->set_inventory_fields_refresh_interval(60);
                m.set_ai_chatbot_id("bot");
                m.mutable_feature_flags();
            }),
            lf(10, "") + lf(11, "bot") + lf(12, vf(1, 60) + vf(2, 150000)) },
        // MDM and message bus
        { "MdmServerConfiguration: field 11 after field 10",
            build<MdmServerConfiguration>([](auto& m) {
                m.set_fast_smart_group_inventory_refresh_period(2);
                m.set_inventory_clear_ldap_custom_field_if_no_match(true);
                m.set_admin_ssl_port(8443);
            }),
            vf(4, 8443) + hx("50 01 58 02") },
        { "NatsConfiguration: both servers in order, before connection_name",
            build<NatsConfiguration>([](auto& m) {
                m.set_expected_hostname("bus");
                m.set_ca("CA");
                m.set_connection_name("Brevane Client c1");
                m.add_servers("tls://a:4222");
                m.add_servers("tls://b:4222");
            }),
            lf(1, "tls://a:4222") + lf(1, "tls://b:4222") + lf(3, "Brevane Client c1") + lf(4, "CA")
                + lf(5, "bus") },
        // Identities
        { "ClientIdentitySet: client entries before ucgId",
            build<ClientIdentitySet>([](auto& m) {
                m.set_ucgid(7);
                *m.add_client() = identity("mac1", "anna");
                *m.add_client() = identity("mac1", "bob");
            }),
            lf(1, lf(1, "mac1") + lf(2, "anna")) + lf(1, lf(1, "mac1") + lf(2, "bob")) + hx("10 07") },
        { "ClientIdentitySet with ucgId alone", build<ClientIdentitySet>([](auto& m) { m.set_ucgid(7); }),
            hx("10 07") },
        { "ClientIdentity extension 101 = -1 after field 3", identityWithExtension,
            lf(1, "mac1") + lf(2, "anna") + lf(3, "corp") + hx("a8 06 ff ff ff ff ff ff ff ff ff 01") },
        // Directory extracts
        { "LDAPExtract writes 1, 6, then 11",
            build<LDAPExtract>([](auto& m) {
                m.set_uidpart("u");
                m.set_rdn("cn=a");
                m.set_id(1);
            }),
            hx("08 01") + lf(6, "cn=a") + lf(11, "u") },
        // Filesets
        { "FilesetStatusData status -3 is a ten-byte varint",
            build<FilesetStatusData>([](auto& m) {
                m.set_status(-3);
                m.set_user_id(high);
                m.set_fs_revision_id(5);
            }),
            hx("08 05") + vf(2, high) + hx("18 fd ff ff ff ff ff ff ff ff 01") },
        { "FilesetRevisionInfo: size above 4 GiB, empty propertiesXML",
            build<FilesetRevisionInfo>([](auto& m) {
                m.set_id(1);
                m.set_name("r");
                m.set_is_default(true);
                m.set_modified(false);
                m.set_filenumber(3);
                m.set_size(5000000000ULL);
                m.set_version(2);
                m.set_propertiesxml("");
                m.add_dependencies()->set_filesetid(8);
                m.mutable_dependencies(0)->set_revisionid(9);
            }),
            vf(1, 1) + lf(2, "r") + vf(3, 1) + vf(4, 0) + vf(5, 3) + vf(6, 5000000000ULL) + vf(7, 2) + lf(8, "")
                + lf(10, hx("08 08 10 09")) },
        { "FilesetData itemPermissions -1",
            build<FilesetData>([](auto& m) {
                m.set_itempermissions(-1);
                m.set_itemid(2);
            }),
            hx("08 02 50 ff ff ff ff ff ff ff ff ff 01") },
        { "UserStatusData: ucgid before the filesetData entry",
            build<UserStatusData>([](auto& m) {
                auto* status = m.add_filesetdata();
                status->set_fs_revision_id(1);
                status->set_user_id(2);
                m.set_ucgid(2);
            }),
            hx("08 02") + lf(13, hx("08 01 10 02")) },
        { "empty MobileClientInfo", std::make_shared<MobileClientInfo>(), "" },
        { "FileFolderInfo: data_size -1, security_descriptor with zero bytes",
            build<FileFolderInfo>([](auto& m) {
                m.set_security_descriptor(std::string("\0\x01\0\xff", 4));
                m.set_data_size(-1);
                m.set_type(1);
                m.set_parent_id(0);
                m.set_name("f");
                m.set_id(4);
            }),
            vf(1, 4) + lf(2, "f") + vf(11, 0) + neg(22, -1) + vf(28, 1) + lf(50, std::string("\0\x01\0\xff", 4)) },
        { "FilesetProperty in request form",
            build<FilesetProperty>([](auto& m) {
                m.set_id(17);
                m.set_version(3);
                m.set_plist_data("0");
                m.set_found(false);
            }),
            hx("08 11 10 03 1a 01 30 20 00") },
        { "empty FilesetPropertiesList", std::make_shared<FilesetPropertiesList>(), "" },
        // Lists written one tag per element
        { "IDList unpacked",
            build<IDList>([=](auto& m) {
                m.add_ids(1);
                m.add_ids(300);
                m.add_ids(top);
            }),
            vf(1, 1) + vf(1, 300) + vf(1, top) },
        { "empty IDList", std::make_shared<IDList>(), "" },
        { "FilesetIDList unpacked, then is_ios",
            build<FilesetIDList>([](auto& m) {
                m.set_is_ios(false);
                m.add_fileset_ids(5);
                m.add_fileset_ids(6);
            }),
            hx("08 05 08 06 10 00") },
        { "Association: id first, repeated fields unpacked",
            build<Association>([](auto& m) {
                m.add_pinned_fileset_revisions(3);
                m.add_pinned_fileset_revisions(4);
                m.add_windrvfsids(9);
                m.add_windrvfsids(10);
                m.set_license_assignment(gpb_server::kAssignLicenseToDeviceIfPossible);
                m.set_user_id(2);
                m.set_fileset_or_group_id(1);
                m.set_id(77);
            }),
            hx("08 4d 10 01 18 02 68 09 68 0a 88 01 03 a8 01 03 a8 01 04") },
        // Audit data and software updates
        { "AuditFiles: three entries in order",
            build<AuditFiles>([](auto& m) {
                m.add_audit_files()->set_day(1);
                m.add_audit_files()->set_byte_size(uint64_t(1) << 32);
                m.add_audit_files()->set_log_data(std::string("a\0b", 3));
            }),
            lf(1, vf(1, 1)) + lf(1, vf(4, uint64_t(1) << 32)) + lf(1, lf(5, std::string("a\0b", 3))) },
        { "empty AuditFileData", std::make_shared<AuditFileData>(), "" },
        { "SoftwareUpdateRequest: top-bit ucgid, locale set to the empty text",
            build<SoftwareUpdateRequest>([=](auto& m) {
                m.set_locale("");
                m.set_identifier("");
                m.set_ucgid(high);
            }),
            vf(1, high) + hx("12 00 1a 00") },
        { "SoftwareUpdateRequest without locale",
            build<SoftwareUpdateRequest>([](auto& m) {
                m.set_identifier("id");
                m.set_ucgid(1);
            }),
            hx("08 01") + lf(2, "id") },
        // Item records
        { "MoveItem with only id", build<MoveItem>([=](auto& m) { m.set_id(high); }), vf(1, high) },
        { "MoveItem with pid",
            build<MoveItem>([=](auto& m) {
                m.set_pid(top);
                m.set_id(1);
            }),
            vf(1, 1) + vf(2, top) },
        { "CloneItem ids of 64 bits",
            build<CloneItem>([=](auto& m) {
                m.set_id(top);
                m.set_parent_id(high);
                m.set_original_id(high + 1);
            }),
            vf(1, high + 1) + vf(2, high) + vf(3, top) },
        { "PermissionsItem perms -1",
            build<PermissionsItem>([](auto& m) {
                m.set_perms(-1);
                m.set_id(1);
            }),
            hx("08 01 10 ff ff ff ff ff ff ff ff ff 01") },
        { "ConvertSmartGroupToStandardResponse with an empty list",
            build<ConvertSmartGroupToStandardResponse>([](auto& m) { m.mutable_items(); }), hx("0a 00") },
        { "AuditScript with wait set to true explicitly",
            build<AuditScript>([](auto& m) {
                m.set_wait(true);
                m.set_id(2);
                m.set_type("sh");
            }),
            lf(1, "sh") + hx("10 02 20 01") },
        { "empty AuditChangePacket", std::make_shared<AuditChangePacket>(), "" },
    };
    for (const WireCase& c : cases)
        expectWire(c);
}

TEST(ServerSchemasServerWire, FullMessagesWriteTheirFieldsInNumberOrder)
{
    struct OrderCase {
        const char* type;
        std::vector<int> numbers;
    };
    const OrderCase cases[] = {
        { "gpb_server.ChangePacket", { 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 20, 21, 22, 23, 24, 25, 26, 30, 32 } },
        { "gpb_server.FileFolderInfo",
            { 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 50 } },
        { "gpb_server.Association", { 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22 } },
        { "gpb_server.AuditChangePacket", { 1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 } },
        { "gpb_server.ServerStatus", { 1, 2, 3, 5, 6, 13, 14, 21, 22, 23, 28, 29, 30 } },
        { "gpb_server.UserStatusData", { 1, 2, 3, 4, 5, 6, 7, 8, 13, 20, 25, 26, 27, 28, 29 } },
        { "gpb_server.Preferences",
            { 1, 2, 3, 7, 8, 9, 10, 13, 14, 15, 16, 17, 18, 19, 24, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37,
                38 } },
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.type);
        MessagePtr message = make(c.type);
        ASSERT_NE(message, nullptr);
        fillEveryField(*message);
        EXPECT_EQ(tagsOf(message->SerializePartialAsString()), c.numbers);
    }
}

TEST(ServerSchemasServerWire, PackedListsAreAcceptedAndWrittenBackUnpacked)
{
    const std::string required = vf(2, 1) + vf(3, 2); // Association's two required fields
    const PackedCase cases[] = {
        { "gpb_server.IDList", lf(1, varint(1) + varint(300) + varint(1ULL << 40)),
            vf(1, 1) + vf(1, 300) + vf(1, 1ULL << 40) },
        { "gpb_server.FilesetIDList", lf(1, varint(5) + varint(6)) + vf(2, 1), vf(1, 5) + vf(1, 6) + vf(2, 1) },
        { "gpb_server.Association", required + lf(13, varint(9) + varint(10)) + lf(21, varint(3) + varint(4)),
            required + vf(13, 9) + vf(13, 10) + vf(21, 3) + vf(21, 4) },
    };
    for (const PackedCase& c : cases)
        expectPackedAccepted(c);
}

TEST(ServerSchemasServerWire, WiderVarintsInto32BitIdsKeepTheLow32Bits)
{
    gpb_server::AuditLockedItem locked;
    ASSERT_TRUE(locked.ParseFromString(vf(1, 0x100000005ULL) + vf(2, 1)));
    EXPECT_EQ(locked.id(), 5u);

    gpb_server::AuditUserClientGroupCloneData item;
    ASSERT_TRUE(item.ParseFromString(vf(1, 0xffffffffULL)));
    EXPECT_EQ(item.id(), 4294967295u);
}

// ---- Defaults and presence ---------------------------------------------------------------

TEST(ServerSchemasDefaults, EmptyDjangoServerDataReadsDefaultsWithoutPresence)
{
    gpb_server::DjangoServerData data;
    ASSERT_TRUE(data.ParseFromString(""));
    EXPECT_EQ(data.host(), "localhost");
    EXPECT_EQ(data.server_ssl_port(), 20445);
    EXPECT_EQ(data.shared_secret(), "");
    EXPECT_TRUE(data.enable_server());
    EXPECT_FALSE(data.has_host());
    EXPECT_FALSE(data.has_server_ssl_port());
    EXPECT_FALSE(data.has_shared_secret());
    EXPECT_FALSE(data.has_enable_server());
    std::vector<const pb::FieldDescriptor*> present;
    data.GetReflection()->ListFields(data, &present);
    EXPECT_TRUE(present.empty());
    EXPECT_EQ(data.ByteSizeLong(), 0u);
}

TEST(ServerSchemasDefaults, AFieldSetToItsDefaultDiffersFromAnAbsentOne)
{
    const gpb_server::DjangoServerData absent;
    struct PresentCase {
        const char* what;
        std::function<void(gpb_server::DjangoServerData&)> set;
    };
    const PresentCase cases[] = {
        { "host", [](auto& m) { m.set_host("localhost"); } },
        { "server_ssl_port", [](auto& m) { m.set_server_ssl_port(20445); } },
        { "shared_secret", [](auto& m) { m.set_shared_secret(""); } },
        { "enable_server", [](auto& m) { m.set_enable_server(true); } },
    };
    for (const PresentCase& c : cases) {
        gpb_server::DjangoServerData present;
        c.set(present);
        EXPECT_FALSE(MessageDifferencer::Equals(present, absent)) << c.what;
        gpb_server::DjangoServerData same;
        c.set(same);
        EXPECT_TRUE(MessageDifferencer::Equals(present, same)) << c.what;
    }

    gpb_server::FeatureFlags flags;
    flags.set_kiosk_policy_enabled(true);
    EXPECT_FALSE(MessageDifferencer::Equals(flags, gpb_server::FeatureFlags()));
}

TEST(ServerSchemasDefaults, UnsetFieldsReadTheirDefaults)
{
    struct DefaultCase {
        const char* type;
        const char* field;
        const char* value; // in text format
    };
    const DefaultCase cases[] = {
        { "gpb_server.DjangoServerData", "host", "\"localhost\"" },
        { "gpb_server.DjangoServerData", "server_ssl_port", "20445" },
        { "gpb_server.DjangoServerData", "shared_secret", "\"\"" },
        { "gpb_server.DjangoServerData", "enable_server", "true" },
        { "gpb_server.FilesetInfo", "fs_type", "ITUNES_APP" },
        { "gpb_server.FeatureFlags", "kiosk_policy_enabled", "true" },
        { "gpb_server.FeatureFlags", "new_client_monitor_enabled", "true" },
        { "gpb_server.FeatureFlags", "is_http_filesets_enabled", "false" },
        { "gpb_server.FeatureFlags", "new_deployments_enabled", "true" },
        { "gpb_server.LoginAdditionalData", "bvxserver_admin_port", "20016" },
        { "gpb_server.LoginAdditionalData", "bvxserver_server_ssl_port", "20017" },
        { "gpb_server.LoginAdditionalData", "emm_android_enabled", "false" },
        { "gpb_server.PreLoginDjangoServerData", "host", "\"\"" },
        { "gpb_server.PreLoginDjangoServerData", "server_ssl_port", "0" },
        { "gpb_server.MdmServerConfiguration", "host", "\"localhost\"" },
        { "gpb_server.MdmServerConfiguration", "server_ssl_port", "20443" },
        { "gpb_server.MdmServerConfiguration", "admin_ssl_port", "20445" },
        { "gpb_server.MdmServerConfiguration", "shared_secret", "\"\"" },
        { "gpb_server.MdmServerConfiguration", "inventory_interval", "24" },
        { "gpb_server.MdmServerConfiguration", "smart_group_inventory_refresh_period", "10" },
        { "gpb_server.MdmServerConfiguration", "fast_smart_group_inventory_refresh_period", "1" },
        { "gpb_server.MdmServerConfiguration", "inventory_clear_ldap_custom_field_if_no_match", "false" },
        { "gpb_server.LDAPServer", "port", "389" },
        { "gpb_server.LDAPServer", "orphanChangeLimit", "50" },
        { "gpb_server.LDAPServer", "serverType", "ActiveDirectory" },
        { "gpb_server.LDAPServer", "protocol", "LDAP" },
        { "gpb_server.LDAPServer", "server_cert_check", "CHECK_VALIDITY" },
        { "gpb_server.LDAPExtract", "type", "LDAPTypeGroup" },
        { "gpb_server.LDAPExtract", "flags", "0" },
        { "gpb_server.CustomPackageConfig", "sync_computer_name", "true" },
        { "gpb_server.CustomPackageConfig", "verify_interval", "120" },
        { "gpb_server.CustomPackageConfig", "booster1_address", "\"no.booster.set\"" },
        { "gpb_server.CustomPackageConfig", "booster5_address", "\"no.booster.set\"" },
        { "gpb_server.Preferences", "ignore_apn_status_notification", "true" },
        { "gpb_server.Preferences", "ignore_fcm_status_notification", "true" },
        { "gpb_server.Preferences", "default_license_assignment", "kAssignLicenseToDeviceIfPossible" },
        { "gpb_server.Preferences", "auto_conflict_resolution_type", "kConflictResolutionNotSet" },
        { "gpb_server.Preferences", "committed_auto_conflict_resolution_type", "kConflictResolutionNotSet" },
        { "gpb_server.Preferences", "default_device_state", "kUntracked" },
        { "gpb_server.Preferences", "enable_ai_chatbot", "true" },
        { "gpb_server.Preferences", "booster_upgrade_deadline", "7" },
        { "gpb_server.Preferences", "client_upgrade_batch_size", "10" },
        { "gpb_server.Preferences", "client_upgrade_error_threshold", "10" },
        { "gpb_server.FilesetScriptStatusData", "script_type", "Executable" },
        { "gpb_server.FilesetStatusData", "is_selected_by_default", "true" },
        { "gpb_server.FileFolderInfo", "fileset_id", "0" },
        { "gpb_server.FileFolderInfo", "fileset_revision", "0" },
        { "gpb_server.Association", "license_assignment", "kAssignLicenseToUser" },
        { "gpb_server.AuditScript", "wait", "true" },
        { "gpb_server.AuditScript", "dos_window", "false" },
        { "gpb_server.AdminRequest", "requestType", "BVS_ADMIN_NO_REQUEST" },
        { "gpb_server.AdminAnswer", "requestType", "BVS_ADMIN_NO_REQUEST" },
    };
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "." + c.field);
        MessagePtr message = make(c.type);
        ASSERT_NE(message, nullptr);
        ASSERT_TRUE(message->ParsePartialFromString(""));
        const pb::FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_FALSE(message->GetReflection()->HasField(*message, field));
        std::string text;
        pb::TextFormat::PrintFieldValueToString(*message, field, -1, &text);
        EXPECT_EQ(text, c.value);
    }
}

// ---- Required fields ---------------------------------------------------------------------

TEST(ServerSchemasRequired, IncompleteMessagesFailTheParseButNotThePartialParse)
{
    const pb::LogSilencer quiet; // the runtime logs every failed parse
    const std::string lockedItem = vf(1, 1) + vf(2, 0);
    const RequiredCase cases[] = {
        { "FilesetInfo without fileset_id", "gpb_server.FilesetInfo", vf(2, 3), "fileset_id" },
        { "FilesetInfo with fileset_id alone", "gpb_server.FilesetInfo", vf(1, 3), "" },
        { "ServerStatus without server_name", "gpb_server.ServerStatus", vf(1, 12), "server_name" },
        { "ServerStatus without model_number", "gpb_server.ServerStatus", lf(2, "s"), "model_number" },
        { "ServerStatus with both", "gpb_server.ServerStatus", vf(1, 12) + lf(2, "s"), "" },
        { "LoginAdditionalData: settings lack a field", "gpb_server.LoginAdditionalData",
            lf(10, "") + lf(11, "b") + lf(12, vf(1, 60)), "clients_groups_model_settings.inventory_fields_max_size" },
        { "LoginAdditionalData: status lacks server_name", "gpb_server.LoginAdditionalData",
            lf(8, vf(1, 1)) + lf(10, "") + lf(11, "b") + lf(12, vf(1, 60) + vf(2, 1)), "bvxserver_status.server_name" },
        { "LoginAdditionalData without feature_flags", "gpb_server.LoginAdditionalData",
            lf(11, "b") + lf(12, vf(1, 60) + vf(2, 1)), "feature_flags" },
        { "NatsConfiguration without ca", "gpb_server.NatsConfiguration", lf(1, "tls://a:1") + lf(5, "h"), "ca" },
        { "NatsConfiguration with ca and hostname, no servers", "gpb_server.NatsConfiguration",
            lf(4, "CA") + lf(5, "h"), "" },
        { "Preferences: ldapServer entry without id", "gpb_server.Preferences", lf(1, "s") + lf(3, lf(2, "h")),
            "ldapServer[0].id" },
        { "Preferences: proxy without password", "gpb_server.Preferences",
            lf(1, "s") + lf(10, lf(1, vf(1, 0) + lf(2, "p") + vf(3, 8080) + lf(4, "u"))), "proxy_server_credentials.authentications[0].password" },
        { "Preferences: mac package without verify_interval", "gpb_server.Preferences",
            lf(1, "s") + lf(37, vf(1, 1) + vf(2, 0) + vf(4, 0) + vf(5, 0)), "mac_custom_client_package.verify_interval" },
        { "Preferences with serverName alone", "gpb_server.Preferences", lf(1, "s"), "" },
        { "empty CustomPackageConfig", "gpb_server.CustomPackageConfig", "", "sync_computer_name, is_tracking, verify_interval, remote_control_enabled, remote_control_prompting" },
        { "VPPv2NotificationsStatus without enabled", "gpb_server.VPPv2NotificationsStatus", lf(2, "e"), "enabled" },
        { "ClientIdentity without shortName, extension 101 set", "gpb_server.ClientIdentity",
            lf(1, "c") + vf(101, 1), "shortName" },
        { "ClientIdentity without domainName", "gpb_server.ClientIdentity", lf(1, "c") + lf(2, "u"), "" },
        { "ClientIdentitySet with an incomplete entry", "gpb_server.ClientIdentitySet",
            lf(1, lf(1, "c")) + vf(2, 7), "client[0].shortName" },
        { "empty ClientIdentitySet", "gpb_server.ClientIdentitySet", "", "" },
        { "LDAPExtractResponse with an entry without id", "gpb_server.LDAPExtractResponse", lf(1, lf(5, "dn")),
            "extract[0].id" },
        { "FilesetRevisionInfo without propertiesXML", "gpb_server.FilesetRevisionInfo",
            vf(1, 1) + lf(2, "r") + vf(3, 1) + vf(4, 0) + vf(5, 3) + vf(6, 9) + vf(7, 2), "propertiesXML" },
        { "FilesetData: revision without its fields", "gpb_server.FilesetData", vf(1, 1) + lf(25, vf(1, 1)), "revisions[0].name, revisions[0].is_default, revisions[0].modified, revisions[0].fileNumber, revisions[0].size, revisions[0].version, revisions[0].propertiesXML" },
        { "FilesetData with itemID alone", "gpb_server.FilesetData", vf(1, 1), "" },
        { "FilesetStatusData: script without file_id", "gpb_server.FilesetStatusData",
            vf(1, 1) + vf(2, 2) + lf(10, lf(2, "p")), "scripts[0].file_id" },
        { "FilesetStatusDataResponse: fileset_info without fileset_id", "gpb_server.FilesetStatusDataResponse",
            lf(1, vf(1, 1) + vf(2, 2) + lf(11, vf(2, 3))), "filesets[0].fileset_info.fileset_id" },
        { "FilesetDependencies: dependency without revisionId", "gpb_server.FilesetDependencies",
            lf(1, vf(1, 1) + vf(2, 2)) + lf(2, vf(1, 3)), "dependencies[0].revisionId" },
        { "FilesetDependencies with no dependencies", "gpb_server.FilesetDependencies", lf(1, vf(1, 1) + vf(2, 2)),
            "" },
        { "FileSearchData without filesetRevisionID", "gpb_server.FileSearchData", vf(1, 1) + vf(2, 2), "filesetRevisionID" },
        { "UserClientGroupCloneData: status_data without ucgid", "gpb_server.UserClientGroupCloneData",
            vf(1, 1) + lf(25, vf(2, 5)), "status_data.ucgid" },
        { "UserStatusData: fileset status without user_id", "gpb_server.UserStatusData",
            vf(1, 1) + lf(13, vf(1, 1)), "filesetData[0].user_id" },
        { "ObjectKey without objectType", "gpb_server.ObjectKey", vf(1, 5), "objectType" },
        { "ChangePacket: tree item without id", "gpb_server.ChangePacket", vf(3, 2) + lf(20, vf(2, 1)), "ucg_data[0].id" },
        { "ChangePacket: moved item without id", "gpb_server.ChangePacket", vf(3, 28) + lf(22, lf(1, vf(2, 1))),
            "moved_item_response.items[0].id" },
        { "ChangePacket: association without user_id", "gpb_server.ChangePacket",
            vf(3, 32) + lf(24, lf(1, vf(2, 1))), "associations.associations[0].user_id" },
        { "FilesetIDList without is_ios", "gpb_server.FilesetIDList", "", "is_ios" },
        { "DuplicateFilesetReply without is_final", "gpb_server.DuplicateFilesetReply", vf(1, 0) + vf(2, 0), "is_final" },
        { "DuplicateFilesetReply with is_final false", "gpb_server.DuplicateFilesetReply",
            vf(1, 0) + vf(2, 0) + vf(3, 0), "" },
        { "DuplicateFilesetFileInfoList: entry without resource_size", "gpb_server.DuplicateFilesetFileInfoList",
            lf(1, vf(1, 1) + vf(2, 2) + vf(3, 3)), "file_list[0].resource_size" },
        { "FilesetPropertiesList: entry without found", "gpb_server.FilesetPropertiesList",
            lf(1, vf(1, 1) + vf(2, 2)), "fs_property[0].found" },
        { "SoftwareUpdateRequestResponse: entry without identifier", "gpb_server.SoftwareUpdateRequestResponse",
            lf(1, vf(1, 1)), "requests[0].identifier" },
        { "ConvertSmartGroupToStandardResponse without items", "gpb_server.ConvertSmartGroupToStandardResponse",
            "", "items" },
        { "AuditChangePacket: script without type", "gpb_server.AuditChangePacket",
            lf(14, lf(1, vf(2, 1))), "script_items.audit_script[0].type" },
        { "AuditChangePacket: newPrefs without prefs", "gpb_server.AuditChangePacket", lf(16, lf(2, "g")), "newPrefs.prefs" },
        { "AuditChangePacket: packet without change_type", "gpb_server.AuditChangePacket", lf(1, lf(11, "n")),
            "packet.change_type" },
        { "AuditChangePacket: locked items complete", "gpb_server.AuditChangePacket", lf(11, lf(1, lockedItem)),
            "" },
        { "AuditAssociation: association without fileset", "gpb_server.AuditAssociation", lf(1, vf(3, 1)), "association.fileset_or_group_id" },
        // Every required field of the messages with several.
        { "empty ClientsGroupsModelSettings", "gpb_server.ClientsGroupsModelSettings", "", "inventory_fields_refresh_interval, inventory_fields_max_size" },
        { "empty LoginAdditionalData", "gpb_server.LoginAdditionalData", "", "feature_flags, ai_chatbot_id, clients_groups_model_settings" },
        { "empty ProxyAuthentication", "gpb_server.ProxyAuthentication", "", "protocol, hostname, port, username, password" },
        { "empty NatsConfiguration", "gpb_server.NatsConfiguration", "", "ca, expected_hostname" },
        { "empty ClientIdentity", "gpb_server.ClientIdentity", "", "clientName, shortName" },
        { "empty FilesetAndRevisionId", "gpb_server.FilesetAndRevisionId", "", "filesetId, revisionId" },
        { "empty FilesetRevisionInfo", "gpb_server.FilesetRevisionInfo", "", "id, name, is_default, modified, fileNumber, size, version, propertiesXML" },
        { "empty FilesetStatusData", "gpb_server.FilesetStatusData", "", "fs_revision_id, user_id" },
        { "empty FileSearchData", "gpb_server.FileSearchData", "", "filesetID, fileID, filesetRevisionID" },
        { "empty FileFolderInfo", "gpb_server.FileFolderInfo", "", "id, name, parent_id, type" },
        { "empty DuplicateFilesetFileInfo", "gpb_server.DuplicateFilesetFileInfo", "", "original_file_id, copy_file_id, data_size, resource_size" },
        { "empty DuplicateFilesetReply", "gpb_server.DuplicateFilesetReply", "", "bytes_copied, error, is_final" },
        { "empty FilesetProperty", "gpb_server.FilesetProperty", "", "id, version, found" },
        { "empty Association", "gpb_server.Association", "", "fileset_or_group_id, user_id" },
        { "empty SoftwareUpdateRequest", "gpb_server.SoftwareUpdateRequest", "", "ucgid, identifier" },
        { "empty DeleteItem", "gpb_server.DeleteItem", "", "id, type" },
        { "empty CloneItem", "gpb_server.CloneItem", "", "original_id, parent_id" },
        { "empty PermissionsItem", "gpb_server.PermissionsItem", "", "id, perms" },
        { "empty AuditLockedItem", "gpb_server.AuditLockedItem", "", "id, locked" },
        { "empty AuditScript", "gpb_server.AuditScript", "", "type, id" },
        { "AdminRequest from zero bytes", "gpb_server.AdminRequest", "", "requestType" },
        { "AdminAnswer without requestType", "gpb_server.AdminAnswer", vf(2, 5), "requestType" },
    };
    for (const RequiredCase& c : cases)
        expectRequired(c);
}

// ---- Closed enumerations -----------------------------------------------------------------

TEST(ServerSchemasEnums, UnknownNumbersAreKeptAmongUnknownFieldsAndWrittenBack)
{
    const pb::LogSilencer quiet; // the runtime logs every failed parse
    const UnknownEnumCase cases[] = {
        { "gpb_server.FilesetInfo", "fs_type", vf(1, 9), 42, 1 },
        { "gpb_server.Association", "license_assignment", vf(2, 1) + vf(3, 2), 7, 1 },
        { "gpb_server.Association", "license_assignment", vf(2, 1) + vf(3, 2), 4, 1 },
        { "gpb_server.Preferences", "default_device_state", lf(1, "s"), 1, 3 },
        { "gpb_server.FilesetScriptStatusData", "script_type", vf(1, 1), 2, 0 },
        { "gpb_server.LDAPExtract", "type", vf(1, 1), 0, 1 },
        { "gpb_server.ProxyAuthentication", "protocol", lf(2, "h") + vf(3, 1) + lf(4, "u") + lf(5, "p"), 5, 0 },
    };
    for (const UnknownEnumCase& c : cases)
        expectUnknownEnum(c);
}

TEST(ServerSchemasEnums, AnUndefinedRequestTypeLeavesTheRequiredFieldMissing)
{
    const pb::LogSilencer quiet; // the runtime logs every failed parse
    struct RequestTypeCase {
        const char* type;
        std::string bytes;
    };
    const RequestTypeCase cases[] = {
        { "gpb_server.AdminRequest", lf(1, "key") + vf(2, 13) },
        { "gpb_server.AdminAnswer", vf(1, 13) },
        { "gpb_server.ChangePacket", vf(3, 13) },
        { "gpb_server.AdminRequest", lf(1, "key") + vf(2, 125) },
    };
    for (const RequestTypeCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + hex(c.bytes));
        MessagePtr message = make(c.type);
        ASSERT_NE(message, nullptr);
        EXPECT_FALSE(message->ParseFromString(c.bytes));
        ASSERT_TRUE(message->ParsePartialFromString(c.bytes));
        EXPECT_FALSE(message->IsInitialized());
        EXPECT_EQ(message->GetReflection()->GetUnknownFields(*message).field_count(), 1);
        EXPECT_EQ(hex(message->SerializePartialAsString()), hex(c.bytes));
    }

    gpb_server::AdminRequest defined;
    EXPECT_TRUE(defined.ParseFromString(vf(2, 124)));
    EXPECT_EQ(defined.requesttype(), gpb_server::BVS_DELETE_FILESET_REVISION);
}

TEST(ServerSchemasEnums, AdminRequestTypeValues)
{
    const pb::EnumDescriptor* type = gpb_server::AdminRequestType_descriptor();
    EXPECT_EQ(type->value_count(), 105);
    int largest = 0;
    for (int i = 0; i < type->value_count(); ++i)
        largest = std::max(largest, type->value(i)->number());
    EXPECT_EQ(largest, 124);
    EXPECT_EQ(type->value(0)->name(), "BVS_ADMIN_NO_REQUEST");
    EXPECT_EQ(type->value(0)->number(), 0);

    // Declared between 62 and 63.
    const pb::EnumValueDescriptor* revision = type->FindValueByNumber(124);
    ASSERT_NE(revision, nullptr);
    EXPECT_EQ(revision->name(), "BVS_DELETE_FILESET_REVISION");
    ASSERT_GT(revision->index(), 0);
    EXPECT_EQ(type->value(revision->index() - 1)->number(), 62);
    EXPECT_EQ(type->value(revision->index() + 1)->number(), 63);

    struct NameCase {
        int number;
        const char* name; // empty: not a value
    };
    const NameCase names[] = {
        { 7, "BVS_ADMIN_REMOTE_WIPE" }, { 8, "" }, { 12, "BVS_ADMIN_TEXT_SEARCH" }, { 13, "" },
        { 35, "" }, { 109, "BVS_CONVERT_SG_TO_STANDARD" }, { 110, "" }, { 123, "BVS_RESTART_GRAFANA_SERVICE" },
        { 125, "" }, { -1, "" },
    };
    for (const NameCase& n : names) {
        const pb::EnumValueDescriptor* value = type->FindValueByNumber(n.number);
        EXPECT_EQ(value ? value->name() : std::string(), n.name) << n.number;
        EXPECT_EQ(gpb_server::AdminRequestType_IsValid(n.number), *n.name != '\0') << n.number;
    }

    EXPECT_EQ(gpb_server::DeploymentID_descriptor()->value_count(), 1);
    EXPECT_EQ(gpb_server::DeploymentID_descriptor()->value(0)->name(), "NO_DEPLOYMENT");
}

TEST(ServerSchemasEnums, EnumerationsWhoseFirstValueIsNotZero)
{
    // An unset field reads the first declared value.
    EXPECT_EQ(gpb_server::LDAPExtract().type(), gpb_server::LDAPTypeGroup);
    EXPECT_EQ(gpb_server::LDAPExtractType_descriptor()->FindValueByNumber(0), nullptr);
    EXPECT_EQ(gpb_server::FilesetInfo().fs_type(), gpb_server::FilesetInfo::ITUNES_APP);
    EXPECT_EQ(gpb_server::DeviceState_descriptor()->FindValueByNumber(1), nullptr);
    EXPECT_EQ(gpb_server::DeviceState_descriptor()->FindValueByNumber(2), nullptr);
    EXPECT_EQ(gpb_server::ClientsGroupsModelSettings::kDefaultCgmIfMaxSize, 150000);
    EXPECT_EQ(gpb_server::ClientsGroupsModelSettings::kDefaultCgmIfRefreshInterval, 60);
}

// ---- Extensions and custom options -------------------------------------------------------

TEST(ServerSchemasExtensions, IdentityExtensionsAreRegisteredAtFileScope)
{
    struct ExtensionCase {
        int number;
        const char* name;
        pb::FieldDescriptor::Type type;
        const char* header;
    };
    const ExtensionCase cases[] = {
        { 101, "gpb_server.test_field_int", pb::FieldDescriptor::TYPE_INT32, "Test Field Integer" },
        { 102, "gpb_server.test_field_string", pb::FieldDescriptor::TYPE_STRING, "" },
    };
    ASSERT_NE(headerNameOption(), nullptr);
    for (const ExtensionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const pb::FieldDescriptor* extension = identityExtension(c.number);
        ASSERT_NE(extension, nullptr);
        EXPECT_EQ(extension->full_name(), c.name);
        EXPECT_EQ(extension->type(), c.type);
        EXPECT_EQ(extension->label(), pb::FieldDescriptor::LABEL_OPTIONAL);
        EXPECT_EQ(extension->extension_scope(), nullptr);
        EXPECT_EQ(extension->file()->name(), kServerFile);
        EXPECT_EQ(pool()->FindExtensionByName(c.name), extension);
        EXPECT_EQ(headerOf(extension), c.header);
    }
}

TEST(ServerSchemasExtensions, Field101ParsesIntoTheExtensionSetAndUnknownsFollow)
{
    const pb::FieldDescriptor* testInt = identityExtension(101);
    const pb::FieldDescriptor* testString = identityExtension(102);
    ASSERT_NE(testInt, nullptr);
    ASSERT_NE(testString, nullptr);

    // Out of order on input; written back with the extensions among the fields by number and
    // the unknown field 150 last.
    const std::string input = lf(1, "mac1") + vf(150, 9) + neg(101, -1) + lf(2, "anna") + lf(102, "t") + lf(3, "corp");
    gpb_server::ClientIdentity parsed;
    ASSERT_TRUE(parsed.ParseFromString(input));
    const pb::Reflection* reflection = parsed.GetReflection();
    ASSERT_TRUE(reflection->HasField(parsed, testInt));
    EXPECT_EQ(reflection->GetInt32(parsed, testInt), -1);
    EXPECT_EQ(reflection->GetString(parsed, testString), "t");
    const pb::UnknownFieldSet& unknown = reflection->GetUnknownFields(parsed);
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), 150);

    EXPECT_EQ(hex(parsed.SerializeAsString()),
        hex(lf(1, "mac1") + lf(2, "anna") + lf(3, "corp") + neg(101, -1) + lf(102, "t") + vf(150, 9)));
    EXPECT_NE(parsed.DebugString().find("[gpb_server.test_field_int]: -1"), std::string::npos)
        << parsed.DebugString();

    // A copy carries the extension too.
    gpb_server::ClientIdentitySet set;
    *set.add_client() = parsed;
    gpb_server::ClientIdentitySet reparsed;
    ASSERT_TRUE(reparsed.ParseFromString(set.SerializeAsString()));
    EXPECT_TRUE(MessageDifferencer::Equals(reparsed, set));
    EXPECT_EQ(reflection->GetInt32(reparsed.client(0), testInt), -1);
}

TEST(ServerSchemasExtensions, FilesetStatusRangeHoldsOnlyUnknownFields)
{
    for (int number : { 100, 150, 200 })
        EXPECT_EQ(pool()->FindExtensionByNumber(gpb_server::FilesetStatusData::descriptor(), number), nullptr)
            << number;

    const std::string required = vf(1, 5) + vf(2, 6);
    gpb_server::FilesetStatusData status;
    ASSERT_TRUE(status.ParseFromString(required + vf(150, 1) + lf(17, "d") + vf(201, 2)));
    EXPECT_EQ(status.install_date(), "d");
    EXPECT_EQ(status.unknown_fields().field_count(), 2);
    EXPECT_EQ(hex(status.SerializeAsString()), hex(required + lf(17, "d") + vf(150, 1) + vf(201, 2)));

    // Unknown numbers of messages without a range are kept the same way.
    gpb_server::PartialFileData partial;
    ASSERT_TRUE(partial.ParseFromString(lf(1, "old") + lf(2, "h") + lf(3, std::string("\0d", 2))));
    EXPECT_EQ(partial.hash(), "h");
    EXPECT_EQ(partial.data(), std::string("\0d", 2));
    EXPECT_EQ(hex(partial.SerializeAsString()), hex(lf(2, "h") + lf(3, std::string("\0d", 2)) + lf(1, "old")));

    gpb_server::AdminAnswer answer;
    ASSERT_TRUE(answer.ParseFromString(vf(1, 2) + vf(12, 99)));
    EXPECT_EQ(hex(answer.SerializeAsString()), hex(vf(1, 2) + vf(12, 99)));
}

TEST(ServerSchemasExtensions, CustomOptionsAreRegisteredAndSetOnTheHeaderFields)
{
    const pb::FieldDescriptor* header = headerNameOption();
    const pb::FieldDescriptor* visible = pool()->FindExtensionByName("model.visible");
    ASSERT_NE(header, nullptr);
    ASSERT_NE(visible, nullptr);
    EXPECT_EQ(header->number(), 52001);
    EXPECT_EQ(header->type(), pb::FieldDescriptor::TYPE_STRING);
    EXPECT_EQ(visible->number(), 52002);
    EXPECT_EQ(visible->type(), pb::FieldDescriptor::TYPE_BOOL);
    for (const pb::FieldDescriptor* option : { header, visible }) {
        EXPECT_EQ(option->containing_type(), pb::FieldOptions::descriptor());
        EXPECT_EQ(option->file()->name(), kModelFile);
        EXPECT_EQ(pool()->FindExtensionByNumber(pb::FieldOptions::descriptor(), option->number()), option);
    }

    // The option is parsed into the options' extension set, not left as an unknown field:
    // proof that the runtime knows it.
    const pb::FieldOptions& options = identityExtension(101)->options();
    EXPECT_TRUE(options.GetReflection()->HasField(options, header));
    EXPECT_EQ(options.GetReflection()->GetString(options, header), "Test Field Integer");
    EXPECT_EQ(options.unknown_fields().field_count(), 0);

    // Where the header texts stand: 21 fields in the server schema, none elsewhere; visible
    // is never set.
    std::vector<std::string> headers;
    std::function<void(const pb::Descriptor*)> collect = [&](const pb::Descriptor* message) {
        for (int i = 0; i < message->field_count(); ++i) {
            const pb::FieldDescriptor* field = message->field(i);
            EXPECT_FALSE(field->options().GetReflection()->HasField(field->options(), visible)) << field->full_name();
            EXPECT_EQ(field->options().unknown_fields().field_count(), 0) << field->full_name();
            if (!headerOf(field).empty())
                headers.push_back(field->full_name() + "=" + headerOf(field));
        }
        for (int i = 0; i < message->nested_type_count(); ++i)
            collect(message->nested_type(i));
    };
    for (const char* name : { kInventoryFile, kServerFile }) {
        const pb::FileDescriptor* file = pool()->FindFileByName(name);
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < file->message_type_count(); ++i)
            collect(file->message_type(i));
        for (int i = 0; i < file->extension_count(); ++i)
            if (!headerOf(file->extension(i)).empty())
                headers.push_back(file->extension(i)->full_name() + "=" + headerOf(file->extension(i)));
    }
    EXPECT_EQ(headers.size(), 21u);
    const std::vector<std::string> samples = {
        "gpb_server.FilesetStatusData.fs_revision_id=Fileset Revision ID",
        "gpb_server.FilesetStatusData.status_date=When",
        "gpb_server.FilesetStatusData.name=Client Name",
        "gpb_server.Association.user_id=Client/Group/Clone",
        "gpb_server.Association.license_assignment=License Assignment",
        "gpb_server.Association.pinned_fileset_revisions=Revision",
        "gpb_server.Association.user_name=Fake Column Client/Group/Clone Name",
        "gpb_server.test_field_int=Test Field Integer",
    };
    for (const std::string& sample : samples)
        EXPECT_NE(std::find(headers.begin(), headers.end(), sample), headers.end()) << sample;
}

// ---- JSON --------------------------------------------------------------------------------

QJsonObject jsonOf(const pb::Message& message)
{
    std::string json;
    EXPECT_TRUE(pb::util::MessageToJsonString(message, &json).ok());
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

TEST(ServerSchemasJson, DjangoServerDataNames)
{
    gpb_server::DjangoServerData data;
    data.set_host("mdm.example");
    data.set_server_ssl_port(8443);
    data.set_shared_secret("s");
    data.set_enable_server(false);
    data.set_uuid("u");
    data.set_user_data("d");
    data.set_machine_id("m");
    const QJsonObject json = jsonOf(data);
    QStringList keys = json.keys();
    keys.sort();
    EXPECT_EQ(keys.join(',').toStdString(), "enableServer,host,machineId,serverSslPort,sharedSecret,userData,uuid");
    EXPECT_EQ(json.value("serverSslPort").toInt(), 8443);
    EXPECT_FALSE(json.value("enableServer").toBool(true));

    gpb_server::DjangoServerData back;
    ASSERT_TRUE(pb::util::JsonStringToMessage(QJsonDocument(json).toJson().toStdString(), &back).ok());
    EXPECT_TRUE(MessageDifferencer::Equals(back, data));

    EXPECT_TRUE(jsonOf(gpb_server::DjangoServerData()).isEmpty());
}

TEST(ServerSchemasJson, CamelCaseNamesStayAndEnumsAndLongsAreText)
{
    gpb_server::ClientIdentitySet set;
    set.set_ucgid(7);
    *set.add_client() = identity("mac1", "anna");
    const QJsonObject identities = jsonOf(set);
    EXPECT_EQ(identities.value("ucgId").toString().toStdString(), "7");
    const QJsonObject entry = identities.value("client").toArray().at(0).toObject();
    EXPECT_EQ(entry.value("clientName").toString().toStdString(), "mac1");
    EXPECT_EQ(entry.value("shortName").toString().toStdString(), "anna");

    gpb_server::Association association;
    association.set_fileset_or_group_id(1);
    association.set_user_id(2);
    association.set_license_assignment(gpb_server::kAssignLicenseToDeviceIfPossible);
    const QJsonObject json = jsonOf(association);
    EXPECT_EQ(json.value("licenseAssignment").toString().toStdString(), "kAssignLicenseToDeviceIfPossible");
    EXPECT_EQ(json.value("userId").toString().toStdString(), "2");
    EXPECT_EQ(json.value("filesetOrGroupId").toInt(), 1);
}

} // namespace
