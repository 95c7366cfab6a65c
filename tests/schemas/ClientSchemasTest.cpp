// The client, kiosk and fileset schemas: the encoding rules the daemon relies on, the byte forms
// of the messages it builds, the kiosk JSON form and the HTTPS fileset index.

#include "core/transport/GPBUtilities.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "brevane/bv_gpb/BVPolicyMessages.pb.h"
#include "brevane/bv_gpb/HttpsFilesets.pb.h"
#include "brevane/bv_gpb/InstallersInfo.pb.h"
#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "tests/schemas/SchemaTestSupport.h"
#include "tests/schemas/WireFormatBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace pb = google::protobuf;
using pb::util::MessageDifferencer;

// ---- Wire-form builders ------------------------------------------------------------------

using bvtest::wire::hex;
using bvtest::wire::lf;
using bvtest::wire::varint;
using bvtest::wire::vf;

// A negative int32 or int64 as the varint the wire carries.
uint64_t neg(int64_t value)
{
    return static_cast<uint64_t>(value);
}

using bvtest::schemas::build;
using bvtest::schemas::describe;
using bvtest::schemas::expectWire;
using bvtest::schemas::MessagePtr;
using bvtest::schemas::WireCase;

template <typename M>
MessagePtr empty()
{
    return std::make_shared<M>();
}

// ---- Schema files ------------------------------------------------------------------------

struct FileCase {
    const char* file;
    const char* package;
    pb::FileDescriptor::Syntax syntax;
    std::vector<std::string> imports;
    int messages;
    std::vector<std::string> enums;
};

TEST(ClientSchemaFiles, PackagesSyntaxImportsAndContent)
{
    const FileCase cases[] = {
        { "brevane/bv_gpb/BVClientMessages.proto", "gpb_client", pb::FileDescriptor::SYNTAX_PROTO2,
          { "brevane/bv_gpb/BVInventoryMessages.proto" }, 28, {} },
        { "brevane/bv_gpb/InstallersInfo.proto", "gpb_installer", pb::FileDescriptor::SYNTAX_PROTO2,
          {}, 2, { "InstallerType", "Severity", "Platform" } },
        { "brevane/bv_gpb/BVPolicyMessages.proto", "gpb_policies", pb::FileDescriptor::SYNTAX_PROTO2,
          {}, 2, {} },
        { "brevane/bv_gpb/KioskProtocol.proto", "gpb_kiosk", pb::FileDescriptor::SYNTAX_PROTO2,
          { "brevane/bv_gpb/BVInventoryMessages.proto" }, 27, { "MsgType", "GeoLocationError" } },
        { "brevane/bv_gpb/HttpsFilesets.proto", "gpb_https_filesets", pb::FileDescriptor::SYNTAX_PROTO3,
          {}, 7, { "Status" } },
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.file);
        const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName(c.file);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->package(), c.package);
        EXPECT_EQ(file->syntax(), c.syntax);
        std::vector<std::string> imports;
        for (int i = 0; i < file->dependency_count(); ++i)
            imports.push_back(file->dependency(i)->name());
        EXPECT_EQ(imports, c.imports);
        EXPECT_EQ(file->message_type_count(), c.messages);
        std::vector<std::string> enums;
        for (int i = 0; i < file->enum_type_count(); ++i)
            enums.push_back(file->enum_type(i)->name());
        EXPECT_EQ(enums, c.enums);
        EXPECT_EQ(file->service_count(), 0);
        EXPECT_EQ(file->extension_count(), 0);
        EXPECT_EQ(file->options().optimize_for(), pb::FileOptions::SPEED);

        // No oneofs anywhere; the only map field is the data file addresses.
        std::vector<const pb::Descriptor*> pending;
        for (int i = 0; i < file->message_type_count(); ++i)
            pending.push_back(file->message_type(i));
        while (!pending.empty()) {
            const pb::Descriptor* message = pending.back();
            pending.pop_back();
            EXPECT_EQ(message->oneof_decl_count(), 0) << message->full_name();
            for (int i = 0; i < message->field_count(); ++i) {
                if (message->field(i)->is_map()) {
                    EXPECT_EQ(message->field(i)->full_name(), "gpb_https_filesets.RevisionMetadata.data_url");
                }
            }
            for (int i = 0; i < message->nested_type_count(); ++i)
                pending.push_back(message->nested_type(i));
        }
    }
    const pb::FileDescriptor* kiosk = gpb_kiosk::MsgWrapper::descriptor()->file();
    EXPECT_TRUE(kiosk->options().has_cc_generic_services());
    EXPECT_FALSE(kiosk->options().cc_generic_services());
    EXPECT_TRUE(gpb_https_filesets::Index::descriptor()->file()->options().cc_enable_arenas());
}

// ---- Required fields ---------------------------------------------------------------------

TEST(ClientSchemaEncoding, MissingRequiredFieldIsWrittenButFailsTheParse)
{
    // The partial serialisers write such a message as it is; the checked ones (SerializeToString,
    // SerializeAsString, SerializeToArray) refuse it with a fatal error in this protobuf build.
    gpb_client::Tickle tickle;
    tickle.set_user_id(42);
    EXPECT_FALSE(tickle.IsInitialized());
    const std::string bytes = tickle.SerializePartialAsString();
    EXPECT_EQ(hex(bytes), hex(vf(1, 42)));

    gpb_client::Tickle strict;
    EXPECT_FALSE(strict.ParseFromString(bytes));

    gpb_client::Tickle partial;
    ASSERT_TRUE(partial.ParsePartialFromString(bytes));
    EXPECT_EQ(partial.user_id(), 42u);
    EXPECT_FALSE(partial.has_model_version());
}

struct EmptyInputCase {
    MessagePtr message;
    bool parses;
};

TEST(ClientSchemaEncoding, ZeroBytesParseOnlyWithoutRequiredFields)
{
    const EmptyInputCase cases[] = {
        { empty<gpb_client::Tickle>(), false },
        { empty<gpb_client::LoginResponse>(), false },
        { empty<gpb_client::TickleResponse>(), false },
        { empty<gpb_client::UserManifest>(), false },
        { empty<gpb_installer::InstallerInfo>(), false },
        { empty<gpb_kiosk::MsgWrapper>(), false },
        { empty<gpb_client::FileToExecuteArray>(), true },
        { empty<gpb_client::FilesetStatus>(), true },
        { empty<gpb_client::KioskFilesetInfoList>(), true },
        { empty<gpb_installer::InstallerInfoList>(), true },
        { empty<gpb_policies::CupsPrinterOption>(), true },
        { empty<gpb_kiosk::ControllerState>(), true },
        { empty<gpb_https_filesets::Index>(), true },
        { empty<gpb_https_filesets::RevisionMetadataList>(), true },
    };
    for (const EmptyInputCase& c : cases) {
        EXPECT_EQ(c.message->ParseFromString(std::string()), c.parses) << c.message->GetTypeName();
        EXPECT_TRUE(c.message->ParsePartialFromString(std::string())) << c.message->GetTypeName();
    }
    gpb_client::FileToExecuteArray array;
    ASSERT_TRUE(array.ParseFromString(std::string()));
    EXPECT_EQ(array.filestoexecute_size(), 0);
}

struct NestedCase {
    const char* what;
    MessagePtr broken;  // one nested element lacks a required field
    MessagePtr repaired;  // the same with that field set
};

TEST(ClientSchemaEncoding, NestedElementLackingARequiredFieldFailsTheOuterParse)
{
    const NestedCase cases[] = {
        { "run option without id",
          build<gpb_client::FileToExecuteArray>([](auto& m) { m.add_filestoexecute()->set_wait(true); }),
          build<gpb_client::FileToExecuteArray>([](auto& m) {
              m.add_filestoexecute()->set_wait(true);
              m.mutable_filestoexecute(0)->set_id(0);
          }) },
        { "manifest dependency without version",
          build<gpb_client::UserManifest>([](auto& m) {
              m.set_model_number(1);
              m.set_user_id(101);
              auto* entry = m.add_filesets();
              entry->set_revision_id(500);
              entry->add_dependencies()->set_fileset_revision_id(7);
          }),
          build<gpb_client::UserManifest>([](auto& m) {
              m.set_model_number(1);
              m.set_user_id(101);
              auto* entry = m.add_filesets();
              entry->set_revision_id(500);
              auto* dependency = entry->add_dependencies();
              dependency->set_fileset_revision_id(7);
              dependency->set_version(2);
          }) },
        { "reinstall order without top fileset",
          build<gpb_client::TickleResponse>([](auto& m) {
              m.set_last_model_version(3);
              m.set_user_locked(false);
              m.add_reinstall_filesets_with_dependencies_list()->add_dependencies(9);
          }),
          build<gpb_client::TickleResponse>([](auto& m) {
              m.set_last_model_version(3);
              m.set_user_locked(false);
              m.add_reinstall_filesets_with_dependencies_list()->add_dependencies(9);
              m.mutable_reinstall_filesets_with_dependencies_list(0)->set_top_fs(8);
          }) },
        { "second package without identifier",
          build<gpb_installer::InstallerInfoList>([](auto& m) {
              m.add_installer_info_list()->set_unique_identifier("com.example.a");
              m.add_installer_info_list()->set_version("1.0");
          }),
          build<gpb_installer::InstallerInfoList>([](auto& m) {
              m.add_installer_info_list()->set_unique_identifier("com.example.a");
              m.add_installer_info_list()->set_version("1.0");
              m.mutable_installer_info_list(1)->set_unique_identifier("com.example.b");
          }) },
        { "category without name",
          build<gpb_kiosk::KioskCategoryResponse>([](auto& m) {
              auto* category = m.add_categories();
              category->set_id(1);
              category->set_parent_id(0);
          }),
          build<gpb_kiosk::KioskCategoryResponse>([](auto& m) {
              auto* category = m.add_categories();
              category->set_id(1);
              category->set_parent_id(0);
              category->set_name("Tools");
          }) },
        { "state item without revision id",
          build<gpb_kiosk::ControllerState>([](auto& m) { m.add_fileset()->set_fileset_id(4); }),
          build<gpb_kiosk::ControllerState>([](auto& m) {
              m.add_fileset()->set_fileset_id(4);
              m.mutable_fileset(0)->set_fileset_revision_id(5);
          }) },
    };
    for (const NestedCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.broken->IsInitialized());
        const std::string bytes = c.broken->SerializePartialAsString();
        std::unique_ptr<pb::Message> parsed(c.broken->New());
        EXPECT_FALSE(parsed->ParseFromString(bytes));
        ASSERT_TRUE(parsed->ParsePartialFromString(bytes));
        EXPECT_TRUE(MessageDifferencer::Equals(*parsed, *c.broken));

        EXPECT_TRUE(c.repaired->IsInitialized());
        std::unique_ptr<pb::Message> good(c.repaired->New());
        EXPECT_TRUE(good->ParseFromString(c.repaired->SerializeAsString()));
    }
}

// ---- Closed enums and unknown fields -----------------------------------------------------

struct ClosedEnumCase {
    MessagePtr message;
    std::string input;
    int field;
    uint64_t number;  // not declared by the field's enum
    bool required;
    std::string rewritten;
};

TEST(ClientSchemaEncoding, UndeclaredEnumNumbersStayUnknownAndAreWrittenBack)
{
    const ClosedEnumCase cases[] = {
        { empty<gpb_installer::InstallerInfo>(), vf(6, 9) + lf(1, "com.example.pkg"), 6, 9, false,
          lf(1, "com.example.pkg") + vf(6, 9) },
        { empty<gpb_client::FilesetScriptStatus>(), vf(6, 5) + vf(1, 3), 6, 5, false, vf(1, 3) + vf(6, 5) },
        // The licence enum declares no 0.
        { empty<gpb_client::UserManifestFileset>(), vf(11, 0) + vf(1, 500), 11, 0, false,
          vf(1, 500) + vf(11, 0) },
        { empty<gpb_kiosk::KioskFileset>(), vf(3, 22) + vf(1, 7), 3, 22, false, vf(1, 7) + vf(3, 22) },
        { empty<gpb_kiosk::ControllerState>(), vf(25, 3), 25, 3, false, vf(25, 3) },
        // Where the enum field is required, an undeclared number fails the whole parse.
        { empty<gpb_client::Platform>(), vf(1, 120) + vf(2, 5) + lf(3, "macOS"), 2, 5, true,
          vf(1, 120) + lf(3, "macOS") + vf(2, 5) },
        { empty<gpb_kiosk::MsgWrapper>(), lf(20, vf(1, 1)) + vf(1, 11), 1, 11, true,
          lf(20, vf(1, 1)) + vf(1, 11) },
        { empty<gpb_kiosk::GeoLocationResp>(), vf(1, 4), 1, 4, true, vf(1, 4) },
    };
    for (const ClosedEnumCase& c : cases) {
        SCOPED_TRACE(c.message->GetTypeName());
        EXPECT_EQ(c.message->ParseFromString(c.input), !c.required);
        ASSERT_TRUE(c.message->ParsePartialFromString(c.input));

        const pb::FieldDescriptor* field = c.message->GetDescriptor()->FindFieldByNumber(c.field);
        ASSERT_NE(field, nullptr);
        const pb::Reflection* reflection = c.message->GetReflection();
        EXPECT_FALSE(reflection->HasField(*c.message, field));
        EXPECT_EQ(reflection->GetEnum(*c.message, field), field->default_value_enum());

        const pb::UnknownFieldSet& unknown = reflection->GetUnknownFields(*c.message);
        ASSERT_EQ(unknown.field_count(), 1);
        EXPECT_EQ(unknown.field(0).number(), c.field);
        EXPECT_EQ(unknown.field(0).varint(), c.number);

        EXPECT_EQ(hex(c.message->SerializePartialAsString()), hex(c.rewritten));
    }

    // The installer kind the server did not fill, or filled with a number unknown here.
    gpb_installer::InstallerInfo info;
    ASSERT_TRUE(info.ParseFromString(vf(6, 9) + lf(1, "com.example.pkg")));
    EXPECT_EQ(info.installer_type(), gpb_installer::MacOSX_PKG);
}

TEST(ClientSchemaEncoding, UnknownFieldsSurviveCopiesAndMergesUntilCleared)
{
    // Field 6 is an unused number of the manifest; 99 is declared nowhere.
    const std::string input = vf(6, 5) + vf(1, 3) + vf(2, 101) + lf(10, vf(1, 500) + lf(99, "x"))
        + lf(99, "zz");
    const std::string rewritten = vf(1, 3) + vf(2, 101) + lf(10, vf(1, 500) + lf(99, "x")) + vf(6, 5)
        + lf(99, "zz");

    gpb_client::UserManifest manifest;
    ASSERT_TRUE(manifest.ParseFromString(input));
    EXPECT_EQ(hex(manifest.SerializeAsString()), hex(rewritten));

    gpb_client::UserManifest copy(manifest);
    EXPECT_EQ(hex(copy.SerializeAsString()), hex(rewritten));
    gpb_client::UserManifest assigned;
    assigned.CopyFrom(manifest);
    EXPECT_TRUE(MessageDifferencer::Equals(assigned, manifest));

    gpb_client::UserManifest merged(manifest);
    merged.MergeFrom(manifest);
    EXPECT_EQ(merged.unknown_fields().field_count(), 4);
    EXPECT_EQ(merged.filesets_size(), 2);

    manifest.Clear();
    EXPECT_EQ(manifest.unknown_fields().field_count(), 0);
    EXPECT_EQ(manifest.SerializePartialAsString(), std::string());
}

// ---- Merge, packed lists, equality -------------------------------------------------------

TEST(ClientSchemaEncoding, MergeOverwritesScalarsMergesMessagesAndAppendsLists)
{
    gpb_client::FileToExecute target;
    target.set_id(4);
    target.add_arguments("b");
    target.set_wait_seconds(10);
    gpb_client::FileToExecute source;
    source.set_id(4);
    source.add_arguments("a");
    source.set_wait_seconds(30);
    source.set_wait(false);
    auto* variable = source.add_env_variables();
    variable->set_name("LANG");
    variable->set_value("C");

    target.MergeFrom(source);
    ASSERT_EQ(target.arguments_size(), 2);
    EXPECT_EQ(target.arguments(0), "b");
    EXPECT_EQ(target.arguments(1), "a");
    EXPECT_EQ(target.wait_seconds(), 30u);
    EXPECT_TRUE(target.has_wait());
    EXPECT_FALSE(target.wait());
    EXPECT_EQ(target.env_variables_size(), 1);

    gpb_client::TickleResponse reply;
    reply.mutable_inventory_settings()->set_host("inventory.example");
    gpb_client::TickleResponse update;
    update.mutable_inventory_settings()->set_server_ssl_port(443);
    update.set_user_archived(false);
    update.mutable_feature_flags()->set_is_http_filesets_enabled(true);
    reply.MergeFrom(update);
    EXPECT_EQ(reply.inventory_settings().host(), "inventory.example");
    EXPECT_EQ(reply.inventory_settings().server_ssl_port(), 443);
    EXPECT_TRUE(reply.has_user_archived());
    EXPECT_TRUE(reply.feature_flags().is_http_filesets_enabled());
    EXPECT_TRUE(reply.feature_flags().kiosk_policy_enabled());
}

struct PackedCase {
    MessagePtr message;
    std::string required;  // the message's required fields
    int field;
    std::vector<uint64_t> values;
};

TEST(ClientSchemaEncoding, PackedListsAreReadAndWrittenBackUnpacked)
{
    const PackedCase cases[] = {
        { empty<gpb_client::UserManifest>(), vf(1, 1) + vf(2, 101), 14, { 1, 300, uint64_t(1) << 40 } },
        { empty<gpb_client::FilesetIdList>(), vf(1, 7), 2, { 3, 4 } },
        { empty<gpb_client::TickleResponse>(), vf(1, 1) + vf(2, 0), 5, { 10, 20 } },
    };
    for (const PackedCase& c : cases) {
        SCOPED_TRACE(c.message->GetTypeName());
        std::string packedValues;
        std::string unpacked = c.required;
        for (uint64_t v : c.values) {
            packedValues += varint(v);
            unpacked += vf(c.field, v);
        }
        std::unique_ptr<pb::Message> fromPacked(c.message->New());
        std::unique_ptr<pb::Message> fromUnpacked(c.message->New());
        ASSERT_TRUE(fromPacked->ParseFromString(c.required + lf(c.field, packedValues)));
        ASSERT_TRUE(fromUnpacked->ParseFromString(unpacked));
        EXPECT_TRUE(MessageDifferencer::Equals(*fromPacked, *fromUnpacked));
        EXPECT_EQ(hex(fromPacked->SerializeAsString()), hex(unpacked));

        // A packed run and single elements in one input form one list, in wire order.
        std::unique_ptr<pb::Message> mixed(c.message->New());
        ASSERT_TRUE(mixed->ParseFromString(c.required + vf(c.field, 77) + lf(c.field, packedValues)));
        EXPECT_EQ(hex(mixed->SerializeAsString()), hex(c.required + vf(c.field, 77) + unpacked.substr(c.required.size())));
    }
}

struct EqualityCase {
    const char* what;
    MessagePtr a;
    MessagePtr b;
    bool equal;
};

TEST(ClientSchemaEncoding, EqualityTellsSetDefaultsFromUnsetFields)
{
    const EqualityCase cases[] = {
        { "is_unique set to its default",
          build<gpb_client::UserManifestRestriction>([](auto& m) {
              m.set_bundle_id("com.example");
              m.set_is_unique(true);
          }),
          build<gpb_client::UserManifestRestriction>([](auto& m) { m.set_bundle_id("com.example"); }), false },
        { "default selection set to its default",
          build<gpb_client::FilesetStatus>([](auto& m) { m.set_is_selected_by_default(true); }),
          empty<gpb_client::FilesetStatus>(), false },
        { "settings present but empty",
          build<gpb_client::TickleResponse>([](auto& m) { m.mutable_inventory_settings(); }),
          empty<gpb_client::TickleResponse>(), false },
        { "feature flag set to its default",
          build<gpb_server::FeatureFlags>([](auto& m) { m.set_kiosk_policy_enabled(true); }),
          empty<gpb_server::FeatureFlags>(), false },
        { "list order",
          build<gpb_client::FilesetIdList>([](auto& m) {
              m.set_top_fs(1);
              m.add_dependencies(2);
              m.add_dependencies(3);
          }),
          build<gpb_client::FilesetIdList>([](auto& m) {
              m.set_top_fs(1);
              m.add_dependencies(3);
              m.add_dependencies(2);
          }),
          false },
        { "nested difference",
          build<gpb_kiosk::ControllerState>([](auto& m) { m.add_fileset()->set_fileset_revision_id(1); }),
          build<gpb_kiosk::ControllerState>([](auto& m) {
              m.add_fileset()->set_fileset_revision_id(1);
              m.mutable_fileset(0)->set_status(gpb_kiosk::KioskFileset::NOT_INSTALLED);
          }),
          false },
        { "same fields, set in another order",
          build<gpb_kiosk::ControllerState>([](auto& m) {
              m.set_connected(true);
              m.set_status_text("Installing Software...");
          }),
          build<gpb_kiosk::ControllerState>([](auto& m) {
              m.set_status_text("Installing Software...");
              m.set_connected(true);
          }),
          true },
    };
    for (const EqualityCase& c : cases)
        EXPECT_EQ(MessageDifferencer::Equals(*c.a, *c.b), c.equal) << c.what;

    gpb_client::UserManifestRestriction restriction;
    restriction.set_bundle_id("com.example");
    EXPECT_TRUE(restriction.is_unique());

    gpb_client::FileToExecute self;
    self.set_id(3);
    self.add_arguments("-v");
    const gpb_client::FileToExecute before(self);
    self.CopyFrom(self);
    EXPECT_TRUE(MessageDifferencer::Equals(self, before));
}

// ---- Defaults ----------------------------------------------------------------------------

struct DefaultCase {
    const pb::Message* prototype;
    const char* field;
    const char* value;
};

TEST(ClientSchemaDefaults, UnsetFieldsReadAsTheirDeclaredDefaults)
{
    const DefaultCase cases[] = {
        { &gpb_client::TickleResponse::default_instance(), "allow_user_data_collection", "true" },
        { &gpb_client::Platform::default_instance(), "type", "UNKNOWN" },
        { &gpb_client::UserManifestFileset::default_instance(), "license_assignment", "kAssignLicenseToUser" },
        { &gpb_client::UserManifestRestriction::default_instance(), "is_unique", "true" },
        { &gpb_client::FileToExecute::default_instance(), "wait", "true" },
        { &gpb_client::FilesetScriptStatus::default_instance(), "script_type", "Executable" },
        { &gpb_client::FilesetStatus::default_instance(), "is_selected_by_default", "true" },
        { &gpb_installer::InstallerInfo::default_instance(), "installer_type", "MacOSX_PKG" },
        { &gpb_kiosk::MsgWrapper::default_instance(), "msgType", "controllerState" },
        { &gpb_kiosk::ControllerState::default_instance(), "allow_user_data_collection", "true" },
        { &gpb_kiosk::ControllerState::default_instance(), "ignoreProfilesInfo", "true" },
        { &gpb_kiosk::ControllerState::default_instance(), "connected", "false" },
        { &gpb_kiosk::ControllerState::default_instance(), "tracking_state", "Untracked" },
        { &gpb_kiosk::KioskFileset::default_instance(), "installability", "Installable" },
        { &gpb_kiosk::KioskFileset::default_instance(), "uninstallability", "Uninstallable" },
        { &gpb_kiosk::KioskFileset::default_instance(), "reinstallability", "Reinstallable" },
        { &gpb_kiosk::KioskFileset::default_instance(), "reboot_mode", "None" },
        { &gpb_kiosk::KioskFileset::default_instance(), "license_assignment", "kAssignLicenseToUser" },
        { &gpb_kiosk::KioskInfo::default_instance(), "fileset_type", "TypeNormalFileset" },
        { &gpb_kiosk::ModelProfile::default_instance(), "reinstall", "true" },
        { &gpb_kiosk::GeoLocationResp::default_instance(), "error", "geoLocationAccessError" },
        { &gpb_https_filesets::RevisionMetadata::default_instance(), "status", "Success" },
    };
    for (const DefaultCase& c : cases) {
        const pb::FieldDescriptor* field = c.prototype->GetDescriptor()->FindFieldByName(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        std::unique_ptr<pb::Message> fresh(c.prototype->New());
        std::string value;
        pb::TextFormat::PrintFieldValueToString(*fresh, field, -1, &value);
        EXPECT_EQ(value, c.value) << field->full_name();
        if (field->has_presence()) {
            EXPECT_FALSE(fresh->GetReflection()->HasField(*fresh, field)) << field->full_name();
        }
    }

    // Read from the wire: a status without field 8, a check-in reply without settings.
    gpb_client::FilesetStatus status;
    ASSERT_TRUE(status.ParseFromString(vf(1, 500) + vf(2, 4)));
    EXPECT_TRUE(status.is_selected_by_default());
    EXPECT_FALSE(status.has_is_selected_by_default());

    gpb_client::TickleResponse reply;
    ASSERT_TRUE(reply.ParseFromString(vf(1, 12) + vf(2, 0)));
    EXPECT_FALSE(reply.has_inventory_settings());
    EXPECT_EQ(reply.inventory_settings().host(), "localhost");
    EXPECT_EQ(reply.inventory_settings().server_ssl_port(), 20445);
    EXPECT_TRUE(reply.inventory_settings().enable_server());
    EXPECT_TRUE(reply.allow_user_data_collection());
    EXPECT_FALSE(reply.has_state());
}

// ---- Byte forms --------------------------------------------------------------------------

TEST(ClientSchemaWire, BuiltMessagesHaveTheseByteFormsAndParseBack)
{
    const WireCase cases[] = {
        { "check-in of a normal client writes imaging_client false",
          build<gpb_client::Tickle>([](auto& m) {
              m.set_user_id(7);
              m.set_model_version(3);
              m.set_imaging_client(false);
          }),
          vf(1, 7) + vf(2, 3) + vf(3, 0) },
        { "check-in of an imaging client",
          build<gpb_client::Tickle>([](auto& m) {
              m.set_user_id(7);
              m.set_model_version(3);
              m.set_imaging_client(true);
              m.set_ipaddress("10.0.0.2");
          }),
          vf(1, 7) + vf(2, 3) + vf(3, 1) + lf(4, "10.0.0.2") },
        { "logon skips the unused number 4",
          build<gpb_client::Login>([](auto& m) {
              m.set_client_name("mac-01");
              m.set_fingerprint("F1");
              m.set_root_free_space(uint64_t(5) << 32);
              m.set_client_version("16.4.0");
          }),
          lf(1, "mac-01") + lf(2, "F1") + vf(3, uint64_t(5) << 32) + lf(6, "16.4.0") },
        { "software update list: field 1 before field 2",
          build<gpb_client::SoftwareUpdateList>([](auto& m) {
              m.set_ucgid(9);
              auto* update = m.add_updates();
              update->set_identifier("a");
              update->add_locale("en");
          }),
          lf(1, lf(1, "a") + lf(2, "en")) + vf(2, 9) },
        { "fileset status as the daemon builds it",
          build<gpb_client::FilesetStatus>([](auto& m) {
              m.set_fs_revision_id(500);
              m.set_status(-1);
              m.set_percentage(0);
              m.set_version(2);
              m.set_installtype(1);
              auto* script = m.add_scripts();
              script->set_file_id(3);
              script->set_exit_code(-1001);
              script->set_script_type(gpb_client::FilesetScriptStatus::Installer);
              m.set_is_selected_by_default(false);
              m.set_trigger_association_id(9);
          }),
          vf(1, 500) + vf(2, neg(-1)) + vf(3, 0) + vf(5, 2) + vf(6, 1)
              + lf(7, vf(1, 3) + vf(5, neg(-1001)) + vf(6, 1)) + vf(8, 0) + vf(9, 9) },
        { "full status without elements still carries the id",
          build<gpb_client::FilesetStatusList>([](auto& m) { m.set_ucgid(12); }), vf(2, 12) },
        { "manifest: wipe entry and unpacked exclusions",
          build<gpb_client::UserManifest>([](auto& m) {
              m.set_model_number(3);
              m.set_user_id(101);
              m.add_filesets()->set_revision_id(66);
              m.add_excluded_deployments(1);
              m.add_excluded_deployments(2);
          }),
          vf(1, 3) + vf(2, 101) + lf(10, vf(1, 66)) + vf(14, 1) + vf(14, 2) },
        { "platform row",
          build<gpb_client::Platform>([](auto& m) {
              m.set_constant('x');
              m.set_type(gpb_client::Platform::MAC);
              m.set_description("macOS");
              m.set_is_abstract(true);
              m.set_smartgroup_order(-1);
          }),
          vf(1, 120) + vf(2, 2) + lf(3, "macOS") + vf(5, 1) + vf(7, neg(-1)) },
        { "restrictions reply with empty contents",
          build<gpb_client::RestrictionsResponse>([](auto& m) { m.set_contents(""); }), lf(1, "") },
        { "embedded script",
          build<gpb_client::EmbeddedScript>([](auto& m) {
              m.set_path("/tmp/run.sh");
              m.set_contents(std::string("#!/bin/sh\n\0", 11));
          }),
          lf(1, "/tmp/run.sh") + lf(2, std::string("#!/bin/sh\n\0", 11)) },
        { "printer option without fields", empty<gpb_policies::CupsPrinterOption>(), "" },
        { "printer",
          build<gpb_policies::CupsPrinter>([](auto& m) {
              m.set_name("lp");
              m.set_is_default(true);
              m.set_num_options(1);
              auto* option = m.add_options();
              option->set_name("Duplex");
              option->set_value("None");
          }),
          lf(1, "lp") + vf(3, 1) + vf(4, 1) + lf(10, lf(1, "Duplex") + lf(2, "None")) },
        { "installer package list",
          build<gpb_installer::InstallerInfoList>([](auto& m) {
              auto* first = m.add_installer_info_list();
              first->set_unique_identifier("com.example.a");
              first->set_version("1.0");
              m.add_installer_info_list()->set_unique_identifier("com.example.b");
          }),
          lf(1, lf(1, "com.example.a") + lf(2, "1.0")) + lf(1, lf(1, "com.example.b")) },
        { "kiosk item: defaults set explicitly are written, in number order",
          build<gpb_kiosk::KioskFileset>([](auto& m) {
              m.set_fileset_revision_id(1);
              m.set_installability(gpb_kiosk::KioskFileset::Installable);
              m.set_reinstallability(gpb_kiosk::KioskFileset::VPPNotReinstallable);
              m.set_reboot_mode(gpb_kiosk::KioskFileset::Hard);
          }),
          vf(1, 1) + vf(45, 0) + vf(47, 2) + vf(48, 9) },
        { "state: connected is declared before 12 but written after 14",
          build<gpb_kiosk::ControllerState>([](auto& m) {
              m.add_fileset()->set_fileset_revision_id(1);
              m.set_connected(true);
              m.mutable_inventory_settings()->set_host("i");
              m.set_vpp_organization_name("Org");
          }),
          lf(1, vf(1, 1)) + lf(12, lf(1, "i")) + lf(14, "Org") + vf(15, 1) },
        { "verify answer with request id 0",
          build<gpb_kiosk::MsgWrapper>([](auto& m) {
              m.set_msgtype(gpb_kiosk::verifyResp);
              m.mutable_verifyresp()->set_requestid(0);
          }),
          vf(1, 19) + lf(21, vf(1, 0)) },
        { "location fix",
          build<gpb_kiosk::GeoLocationResp>([](auto& m) {
              m.set_error(gpb_kiosk::geoLocationNoError);
              m.set_timestamp(-2);
          }),
          vf(1, 3) + vf(5, neg(-2)) },
    };
    for (const WireCase& c : cases)
        expectWire(c);
}

// ---- Kiosk JSON --------------------------------------------------------------------------

// The kiosk JSON route of the framing helpers: partial binary write and read, required fields
// reported as optional to the JSON transcoder.
std::string printKiosk(const pb::Message& message)
{
    std::string json;
    EXPECT_TRUE(BV::GPBUtilities::messageToJson(message, &json));
    return json;
}

bool parseKiosk(const std::string& json, pb::Message* message)
{
    return BV::GPBUtilities::jsonToMessage(json, message);
}

QJsonDocument jsonDocument(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text));
}

struct PrintCase {
    const char* what;
    MessagePtr message;
    const char* json;  // compact; compared as a JSON value, not as text
};

TEST(KioskJson, PrintsWithTheDaemonsOptions)
{
    const PrintCase cases[] = {
        { "64-bit size as a string",
          build<gpb_kiosk::Size>([](auto& m) {
              m.set_value(5);
              m.set_display_value("5 B");
          }),
          R"({"value":"5","displayValue":"5 B"})" },
        { "status by name",
          build<gpb_kiosk::KioskFileset>([](auto& m) {
              m.set_fileset_revision_id(1);
              m.set_status(gpb_kiosk::KioskFileset::INSTALLED);
          }),
          R"({"filesetRevisionId":1,"status":"INSTALLED"})" },
        { "status 66",
          build<gpb_kiosk::KioskFileset>([](auto& m) {
              m.set_fileset_revision_id(1);
              m.set_status(gpb_kiosk::KioskFileset::INVALID);
          }),
          R"({"filesetRevisionId":1,"status":"INVALID"})" },
        { "unset defaults are left out",
          build<gpb_kiosk::KioskFileset>([](auto& m) { m.set_fileset_revision_id(1); }),
          R"({"filesetRevisionId":1})" },
        { "defaults that are set are printed",
          build<gpb_kiosk::KioskFileset>([](auto& m) {
              m.set_fileset_revision_id(1);
              m.set_download_count(0);
              m.set_installability(gpb_kiosk::KioskFileset::Installable);
              m.set_progress(0.5f);
              m.set_license_assignment(gpb_server::kAssignLicenseToDevice);
          }),
          R"({"filesetRevisionId":1,"downloadCount":0,"installability":"Installable","progress":0.5,
              "licenseAssignment":"kAssignLicenseToDevice"})" },
        { "empty state", empty<gpb_kiosk::ControllerState>(), "{}" },
        { "state members by their JSON names",
          build<gpb_kiosk::ControllerState>([](auto& m) {
              m.set_ignoreprofilesinfo(false);
              m.set_itunes_vpp_url("https://vpp.example/invite");
              m.set_tracking_state(gpb_kiosk::ControllerState::Missing);
              m.set_progress(0.25);
              m.set_soft_reboot_deadline(1700000000);
              m.mutable_inventory_settings()->set_host("inventory.example");
          }),
          R"({"ignoreProfilesInfo":false,"itunesVppUrl":"https://vpp.example/invite","trackingState":"Missing",
              "progress":0.25,"softRebootDeadline":1700000000,"inventorySettings":{"host":"inventory.example"}})" },
        { "no notifications member when there are none",
          build<gpb_kiosk::GetUserNotificationsResp>([](auto& m) { m.set_requestid(3); }),
          R"({"requestId":3})" },
        { "location: 64-bit time as a string, non-numbers as strings",
          build<gpb_kiosk::GeoLocationResp>([](auto& m) {
              m.set_error(gpb_kiosk::geoLocationNoError);
              m.set_timestamp(1700000000123);
              m.set_horizontalaccuracy(std::numeric_limits<double>::quiet_NaN());
              m.set_verticalaccuracy(-std::numeric_limits<double>::infinity());
          }),
          R"({"error":"geoLocationNoError","timestamp":"1700000000123","horizontalAccuracy":"NaN",
              "verticalAccuracy":"-Infinity"})" },
        { "bytes as base64",
          build<gpb_kiosk::KioskInfo>([](auto& m) {
              m.set_icon_data(std::string("\x00\xff\x10", 3));
              m.set_fileset_type(gpb_kiosk::KioskInfo::TypeProfile);
              m.mutable_size()->set_value(1048576);
              m.mutable_size()->set_display_value("1 MB");
          }),
          R"({"iconData":"AP8Q","filesetType":"TypeProfile","size":{"value":"1048576","displayValue":"1 MB"}})" },
        { "empty payload prints as an empty object",
          build<gpb_kiosk::MsgWrapper>([](auto& m) {
              m.set_msgtype(gpb_kiosk::newUserNotifications);
              m.mutable_newusernotifications();
          }),
          R"({"msgType":"newUserNotifications","newUserNotifications":{}})" },
        { "kind 0 by name",
          build<gpb_kiosk::MsgWrapper>([](auto& m) { m.set_msgtype(gpb_kiosk::controllerState); }),
          R"({"msgType":"controllerState"})" },
        { "profile",
          build<gpb_kiosk::ModelProfile>([](auto& m) {
              m.set_profile_id("com.example.wifi");
              m.set_fs_id(2);
              m.set_version(3);
          }),
          R"({"profileId":"com.example.wifi","fsId":2,"version":3})" },
        { "change request",
          build<gpb_kiosk::Request>([](auto& m) {
              auto* item = m.add_filesets_to_modify();
              item->set_fileset_revision_id(2);
              item->set_status(gpb_kiosk::KioskFileset::REINSTALL);
              m.set_has_logged_out(true);
              m.set_logged_in_user_name("anna");
          }),
          R"({"filesetsToModify":[{"filesetRevisionId":2,"status":"REINSTALL"}],"hasLoggedOut":true,
              "loggedInUserName":"anna"})" },
    };
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string printed = printKiosk(*c.message);
        const QJsonDocument expected = jsonDocument(c.json);
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(jsonDocument(printed), expected) << printed;
    }

    // Whitespace is on: members on lines of their own.
    gpb_kiosk::VerifyResp answer;
    answer.set_requestid(4);
    EXPECT_NE(printKiosk(answer).find('\n'), std::string::npos);
}

struct KindCase {
    gpb_kiosk::MsgType kind;
    const char* payload;
    int number;
};

TEST(KioskJson, EveryKindTravelsWithItsPayloadField)
{
    const KindCase cases[] = {
        { gpb_kiosk::controllerState, "controllerState", 2 },
        { gpb_kiosk::filesetReq, "filesetReq", 3 },
        { gpb_kiosk::geoLocationReq, "geoLocationReq", 7 },
        { gpb_kiosk::geoLocationResp, "geoLocationResp", 8 },
        { gpb_kiosk::startTvSessionRequest, "startTvSessionReq", 9 },
        { gpb_kiosk::uninstallReq, "uninstallReq", 10 },
        { gpb_kiosk::installReq, "installReq", 11 },
        { gpb_kiosk::reinstallReq, "reinstallReq", 12 },
        { gpb_kiosk::getUserNotificationsReq, "getUserNotificationsReq", 14 },
        { gpb_kiosk::getUserNotificationsResp, "getUserNotificationsResp", 15 },
        { gpb_kiosk::ackUserNotificationReq, "ackUserNotificationReq", 16 },
        { gpb_kiosk::newUserNotifications, "newUserNotifications", 17 },
        { gpb_kiosk::clientStatusReq, "clientStatusReq", 18 },
        { gpb_kiosk::clientStatusResp, "clientStatusResp", 19 },
        { gpb_kiosk::verifyReq, "verifyReq", 20 },
        { gpb_kiosk::verifyResp, "verifyResp", 21 },
        { gpb_kiosk::httpGetReq, "httpGetReq", 22 },
        { gpb_kiosk::httpGetResp, "httpGetResp", 23 },
    };
    EXPECT_EQ(gpb_kiosk::MsgType_descriptor()->value_count(), static_cast<int>(std::size(cases)));
    for (const KindCase& c : cases) {
        const std::string name = gpb_kiosk::MsgType_Name(c.kind);
        SCOPED_TRACE(name);
        const pb::FieldDescriptor* field = gpb_kiosk::MsgWrapper::descriptor()->FindFieldByName(c.payload);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->number(), c.number);
        EXPECT_EQ(field->json_name(), c.payload);

        // The sender sets the kind and an empty payload; the receiver gets both back.
        gpb_kiosk::MsgWrapper envelope;
        envelope.set_msgtype(c.kind);
        envelope.GetReflection()->MutableMessage(&envelope, field);
        const QJsonDocument printed = jsonDocument(printKiosk(envelope));
        EXPECT_EQ(printed.object().value("msgType").toString().toStdString(), name);
        EXPECT_TRUE(printed.object().value(c.payload).isObject());

        gpb_kiosk::MsgWrapper back;
        ASSERT_TRUE(parseKiosk(printKiosk(envelope), &back));
        EXPECT_TRUE(MessageDifferencer::Equals(back, envelope)) << describe(back);
    }
}

TEST(KioskJson, StateRoundTripsThroughJson)
{
    gpb_kiosk::MsgWrapper envelope;
    envelope.set_msgtype(gpb_kiosk::controllerState);
    gpb_kiosk::ControllerState* state = envelope.mutable_controllerstate();
    gpb_kiosk::KioskFileset* item = state->add_fileset();
    item->set_fileset_revision_id(501);
    item->set_fileset_id(40);
    item->set_status(gpb_kiosk::KioskFileset::DOWNLOADING);
    item->set_progress(0.25f);
    item->set_uninstallability(gpb_kiosk::KioskFileset::NotUninstallable);
    item->set_reboot_mode(gpb_kiosk::KioskFileset::Soft);
    auto* dependency = item->add_dependencies();
    dependency->set_fileset_revision_id(400);
    dependency->set_version(2);
    gpb_kiosk::KioskInfo* info = item->mutable_kiosk_info();
    info->set_title("Editor");
    info->set_icon_data(std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    info->set_rating(4.5);
    info->mutable_size()->set_value(uint64_t(1) << 40);
    info->mutable_size()->set_display_value("1 TB");
    auto* category = state->mutable_category_response()->add_categories();
    category->set_id(3);
    category->set_parent_id(0);
    category->set_name("Tools");
    auto* profile = state->add_profiles();
    profile->set_profile_id("com.example.vpn");
    profile->set_fs_id(77);
    profile->set_version(1);
    profile->set_reinstall(false);
    state->mutable_mdm_settings()->set_server_ssl_port(8443);
    state->set_should_reboot(true);
    state->set_message("Please quit your applications.");
    state->set_locked_status(false);

    const std::string json = printKiosk(envelope);
    EXPECT_NE(json.find("\"filesetRevisionId\""), std::string::npos);
    EXPECT_EQ(json.find("\"fileset_revision_id\""), std::string::npos);

    gpb_kiosk::MsgWrapper back;
    ASSERT_TRUE(parseKiosk(json, &back));
    EXPECT_TRUE(MessageDifferencer::Equals(back, envelope)) << describe(back);
    EXPECT_TRUE(back.IsInitialized());
}

struct ParseCase {
    const char* what;
    const char* json;
    MessagePtr expected;
};

TEST(KioskJson, ReadsWhatTheKioskAppAndTheAgentsSend)
{
    const ParseCase cases[] = {
        { "verification request without payload", R"({"msgType":"verifyReq"})",
          build<gpb_kiosk::MsgWrapper>([](auto& m) { m.set_msgtype(gpb_kiosk::verifyReq); }) },
        { "items with null for every member but the two ids",
          R"({"msgType":"installReq","installReq":{"filesets":[{"filesetRevisionId":5,"filesetId":4,
              "status":null,"statusTime":null,"progress":null,"version":null,"downloadCount":null,"package":null,
              "kioskInfo":null,"errorMessage":null,"dependencies":null,"licenseAssignment":null,
              "installability":null,"rebootMode":null,"isVpp":null,"updateAvailable":null}]}})",
          build<gpb_kiosk::MsgWrapper>([](auto& m) {
              m.set_msgtype(gpb_kiosk::installReq);
              auto* item = m.mutable_installreq()->add_filesets();
              item->set_fileset_revision_id(5);
              item->set_fileset_id(4);
          }) },
        { "members the schema does not declare",
          R"({"msgType":"clientStatusReq","clientStatusReq":{"requestId":9,"extra":"x"},"other":{"a":[1,2]}})",
          build<gpb_kiosk::MsgWrapper>([](auto& m) {
              m.set_msgtype(gpb_kiosk::clientStatusReq);
              m.mutable_clientstatusreq()->set_requestid(9);
          }) },
        { "schema names instead of JSON names",
          R"({"msgType":"filesetReq","filesetReq":{"filesets_to_modify":[{"fileset_revision_id":3,
              "error_message":"failed"}],"logged_in_user_name":"anna","has_logged_out":true}})",
          build<gpb_kiosk::MsgWrapper>([](auto& m) {
              m.set_msgtype(gpb_kiosk::filesetReq);
              auto* request = m.mutable_filesetreq();
              auto* item = request->add_filesets_to_modify();
              item->set_fileset_revision_id(3);
              item->set_error_message("failed");
              request->set_logged_in_user_name("anna");
              request->set_has_logged_out(true);
          }) },
        { "64-bit values as numbers or strings",
          R"({"msgType":"geoLocationResp","geoLocationResp":{"error":"geoLocationNoError","timestamp":1700000000123,
              "latitude":47.5,"longitude":"8.25"}})",
          build<gpb_kiosk::MsgWrapper>([](auto& m) {
              m.set_msgtype(gpb_kiosk::geoLocationResp);
              auto* fix = m.mutable_geolocationresp();
              fix->set_error(gpb_kiosk::geoLocationNoError);
              fix->set_timestamp(1700000000123);
              fix->set_latitude(47.5);
              fix->set_longitude(8.25);
          }) },
        { "size as a string",
          R"({"fileset":[{"filesetRevisionId":1,"kioskInfo":{"size":{"value":"1048576"}}}]})",
          build<gpb_kiosk::ControllerState>([](auto& m) {
              auto* item = m.add_fileset();
              item->set_fileset_revision_id(1);
              item->mutable_kiosk_info()->mutable_size()->set_value(1048576);
          }) },
        { "no kind, payload lacking a required field",
          R"({"getUserNotificationsReq":{"requestId":4}})",
          build<gpb_kiosk::MsgWrapper>([](auto& m) { m.mutable_getusernotificationsreq()->set_requestid(4); }) },
        { "null kind and null payload", R"({"msgType":null,"verifyReq":null})", empty<gpb_kiosk::MsgWrapper>() },
        { "an enum name in other letter case matches nothing",
          R"({"msgType":"VerifyReq","verifyReq":{"requestId":2}})",
          build<gpb_kiosk::MsgWrapper>([](auto& m) { m.mutable_verifyreq()->set_requestid(2); }) },
        { "an item status in other letter case matches nothing",
          R"({"filesets":[{"filesetRevisionId":8,"status":"installed"}]})",
          build<gpb_kiosk::UninstallRequest>([](auto& m) { m.add_filesets()->set_fileset_revision_id(8); }) },
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<pb::Message> parsed(c.expected->New());
        ASSERT_TRUE(parseKiosk(c.json, parsed.get()));
        EXPECT_TRUE(MessageDifferencer::Equals(*parsed, *c.expected)) << describe(*parsed);
    }

    // An envelope without a kind reads as kind 0.
    gpb_kiosk::MsgWrapper envelope;
    ASSERT_TRUE(parseKiosk(R"({"getUserNotificationsReq":{"requestId":4}})", &envelope));
    EXPECT_FALSE(envelope.has_msgtype());
    EXPECT_EQ(envelope.msgtype(), gpb_kiosk::controllerState);
    EXPECT_FALSE(envelope.IsInitialized());
}

TEST(KioskJson, UndeclaredKindNumberReadsAsUnsetKind)
{
    // 11 is not a kind: the field stays unset (reading as controllerState), the number is kept.
    gpb_kiosk::MsgWrapper envelope;
    ASSERT_TRUE(parseKiosk(R"({"msgType":11})", &envelope));
    EXPECT_FALSE(envelope.has_msgtype());
    EXPECT_EQ(envelope.msgtype(), gpb_kiosk::controllerState);
    ASSERT_EQ(envelope.unknown_fields().field_count(), 1);
    EXPECT_EQ(envelope.unknown_fields().field(0).varint(), 11u);

    gpb_kiosk::MsgWrapper declared;
    ASSERT_TRUE(parseKiosk(R"({"msgType":18})", &declared));
    EXPECT_EQ(declared.msgtype(), gpb_kiosk::verifyReq);
}

TEST(KioskJson, NotANumberSurvivesTheRoundTrip)
{
    gpb_kiosk::GeoLocationResp fix;
    fix.set_error(gpb_kiosk::geoLocationNoError);
    fix.set_latitude(1.5);
    fix.set_horizontalaccuracy(std::numeric_limits<double>::quiet_NaN());
    fix.set_verticalaccuracy(std::numeric_limits<double>::infinity());

    gpb_kiosk::GeoLocationResp back;
    ASSERT_TRUE(parseKiosk(printKiosk(fix), &back));
    EXPECT_EQ(back.latitude(), 1.5);
    ASSERT_TRUE(back.has_horizontalaccuracy());
    EXPECT_TRUE(std::isnan(back.horizontalaccuracy()));
    EXPECT_EQ(back.verticalaccuracy(), std::numeric_limits<double>::infinity());
}

TEST(KioskJson, PlainParsersEnforceRequiredFieldsTheKioskProtocolLeavesOpen)
{
    // What the kiosk app may send: a verification request whose payload lacks requestId.
    const std::string json = R"({"msgType":"verifyReq","verifyReq":{}})";
    pb::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;

    gpb_kiosk::MsgWrapper strict;
    EXPECT_FALSE(pb::util::JsonStringToMessage(json, &strict, options).ok());

    // The transcoder with the pool's own types refuses it as well, before any binary parse.
    const std::unique_ptr<pb::util::TypeResolver> plain(
        pb::util::NewTypeResolverForDescriptorPool("type.googleapis.com", pb::DescriptorPool::generated_pool()));
    std::string binary;
    EXPECT_FALSE(pb::util::JsonToBinaryString(plain.get(), "type.googleapis.com/gpb_kiosk.MsgWrapper", json,
                                              &binary, options)
                     .ok());

    gpb_kiosk::MsgWrapper envelope;
    ASSERT_TRUE(parseKiosk(json, &envelope));
    EXPECT_FALSE(envelope.IsInitialized());
    EXPECT_EQ(envelope.msgtype(), gpb_kiosk::verifyReq);
    EXPECT_TRUE(envelope.has_verifyreq());
    EXPECT_FALSE(envelope.verifyreq().has_requestid());
    EXPECT_EQ(envelope.verifyreq().requestid(), 0);
}

TEST(KioskJson, RejectsMalformedText)
{
    const char* cases[] = {
        R"({"msgType":"verifyReq"} trailing)",
        R"({"msgType":"verifyReq"}{})",
        "not json",
        "",
        "[]",
        "null",
        R"({"msgType":"verifyReq","verifyReq":{"requestId":"abc"}})",
        R"({"msgType":"verifyReq","verifyReq":{"requestId":4294967296}})",
        R"({"msgType":"verifyReq","verifyReq":{"requestId":true}})",
        R"({"msgType":"geoLocationResp","geoLocationResp":{"latitude":1e400}})",
        R"({"msgType":"verifyReq")",
    };
    for (const char* json : cases) {
        gpb_kiosk::MsgWrapper envelope;
        EXPECT_FALSE(parseKiosk(json, &envelope)) << json;
    }
}

// ---- HTTPS filesets ----------------------------------------------------------------------

TEST(HttpsFilesets, ZeroValuesAreNotWrittenAndReadBackAsZero)
{
    const WireCase cases[] = {
        { "metadata without status", build<gpb_https_filesets::RevisionMetadata>([](auto& m) {
              m.set_status(gpb_https_filesets::Success);
          }),
          "" },
        { "request item with version 0", build<gpb_https_filesets::RevisionMetadataRequestItem>([](auto& m) {
              m.set_revision_id(5);
              m.set_version(0);
          }),
          vf(1, 5) },
        { "file without resource fork", build<gpb_https_filesets::FileIndexEntry>([](auto& m) {
              m.set_file_id(9);
              m.set_compressed_data_size(100);
              m.set_compressed_resource_size(0);
          }),
          vf(1, 9) + vf(2, 100) },
        { "metadata of a queued revision", build<gpb_https_filesets::RevisionMetadata>([](auto& m) {
              m.set_status(gpb_https_filesets::Queued);
              m.set_revision_id(5);
              m.set_fileset_version(2);
              m.set_index_url("https://files.example/5-2.index.zst");
              (*m.mutable_data_url())[1] = "https://files.example/5-2.1";
          }),
          vf(1, 3) + vf(2, 5) + vf(3, 2) + lf(5, "https://files.example/5-2.index.zst")
              + lf(6, vf(1, 1) + lf(2, "https://files.example/5-2.1")) },
        { "index with one data file", build<gpb_https_filesets::Index>([](auto& m) {
              auto* data = m.add_entries();
              data->set_data_suffix(1);
              auto* file = data->add_entries();
              file->set_file_id(9);
              file->set_compressed_data_size(100);
              file->set_compressed_resource_size(20);
              data->add_entries()->set_file_id(10);
          }),
          lf(1, lf(1, vf(1, 9) + vf(2, 100) + vf(3, 20)) + lf(1, vf(1, 10)) + vf(2, 1)) },
    };
    for (const WireCase& c : cases)
        expectWire(c);

    gpb_https_filesets::RevisionMetadata metadata;
    ASSERT_TRUE(metadata.ParseFromString(vf(2, 5) + vf(3, 2)));
    EXPECT_EQ(metadata.status(), gpb_https_filesets::Success);

    gpb_https_filesets::Index index;
    ASSERT_TRUE(index.ParseFromString(std::string()));
    EXPECT_EQ(index.entries_size(), 0);
}

TEST(HttpsFilesets, StatusIsAnOpenEnum)
{
    // Unlike the proto2 enums, an undeclared status is kept as the field's value: it is not Success.
    gpb_https_filesets::RevisionMetadata metadata;
    ASSERT_TRUE(metadata.ParseFromString(vf(1, 7) + vf(2, 5)));
    EXPECT_EQ(static_cast<int>(metadata.status()), 7);
    EXPECT_NE(metadata.status(), gpb_https_filesets::Success);
    EXPECT_EQ(metadata.GetReflection()->GetUnknownFields(metadata).field_count(), 0);
    EXPECT_EQ(hex(metadata.SerializeAsString()), hex(vf(1, 7) + vf(2, 5)));
}

TEST(HttpsFilesets, DataAddressesInAnyOrderAndTheLastOfARepeatedKeyWins)
{
    auto entry = [](uint32_t key, const std::string& value) { return lf(6, vf(1, key) + lf(2, value)); };
    const std::string reply = lf(1, vf(2, 5) + vf(3, 2) + entry(2, "b") + entry(1, "a") + entry(2, "c"))
        + lf(1, vf(1, 1) + vf(2, 6));

    gpb_https_filesets::RevisionMetadataList list;
    ASSERT_TRUE(list.ParseFromString(reply));
    ASSERT_EQ(list.items_size(), 2);
    const gpb_https_filesets::RevisionMetadata& first = list.items(0);
    EXPECT_EQ(first.status(), gpb_https_filesets::Success);
    EXPECT_EQ(first.revision_id(), 5u);
    EXPECT_EQ(first.fileset_version(), 2u);
    ASSERT_EQ(first.data_url_size(), 2u);
    EXPECT_EQ(first.data_url().at(1), "a");
    EXPECT_EQ(first.data_url().at(2), "c");
    EXPECT_EQ(list.items(1).status(), gpb_https_filesets::NotFound);
    EXPECT_TRUE(list.items(1).data_url().empty());

    // A map entry without key or value stands for key 0 or the empty address.
    gpb_https_filesets::RevisionMetadata bare;
    ASSERT_TRUE(bare.ParseFromString(lf(6, lf(2, "z")) + lf(6, vf(1, 3))));
    EXPECT_EQ(bare.data_url().at(0), "z");
    EXPECT_EQ(bare.data_url().at(3), "");
}

} // namespace
