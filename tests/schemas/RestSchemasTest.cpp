// The REST schema BVDjangoRestMessages: the file's frame and declaration order, byte forms,
// required fields, closed enumerations, unpacked lists, maps, malformed bodies, the constants,
// the app-store links, the profile attributes and the device smart groups.

#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>

#include "tests/schemas/SchemaTestSupport.h"
#include "tests/schemas/WireFormatBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace pb = google::protobuf;
using bvtest::wire::hex;
using bvtest::wire::hx;
using bvtest::wire::lf;
using bvtest::wire::tagsOf;
using bvtest::wire::varint;
using bvtest::wire::vf;

using bvtest::schemas::build;
using bvtest::schemas::describe;
using bvtest::schemas::expectPackedAccepted;
using bvtest::schemas::expectRequired;
using bvtest::schemas::expectUnknownEnum;
using bvtest::schemas::expectWire;
using bvtest::schemas::fillEveryField;
using bvtest::schemas::make;
using bvtest::schemas::MessagePtr;
using bvtest::schemas::PackedCase;
using bvtest::schemas::RequiredCase;
using bvtest::schemas::UnknownEnumCase;
using bvtest::schemas::WireCase;

const char kRestFile[] = "brevane/bv_gpb/BVDjangoRestMessages.proto";

const pb::FileDescriptor* restFile()
{
    return pb::DescriptorPool::generated_pool()->FindFileByName(kRestFile);
}

// The field numbers of a message in declaration order.
std::vector<int> declaredNumbers(const pb::Descriptor* message)
{
    std::vector<int> numbers;
    for (int i = 0; i < message->field_count(); ++i)
        numbers.push_back(message->field(i)->number());
    return numbers;
}

// The set fields of a mobile device as its model holds it: device_id "a", ucg_id 1, manifest_id 2.
void fillDevice(bv_rest_server::MobileDevice& device)
{
    device.set_device_id("a");
    device.set_ucg_id(1);
    device.set_manifest_id(2);
}

const std::string kDeviceBytes = hx("0a 01 61 18 01 20 02");

TEST(RestSchemaFile, PackageImportsOptionsAndOrder)
{
    const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName(kRestFile);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
    EXPECT_EQ(file->package(), "bv_rest_server");
    std::vector<std::string> imports;
    for (int i = 0; i < file->dependency_count(); ++i)
        imports.push_back(file->dependency(i)->name());
    EXPECT_EQ(imports, (std::vector<std::string> { "brevane/bv_gpb/KioskProtocol.proto",
                                                   "brevane/bv_gpb/BVGPBModelMessages.proto",
                                                   "brevane/bv_gpb/BVInventoryMessages.proto" }));
    EXPECT_TRUE(file->options().has_cc_generic_services());
    EXPECT_TRUE(file->options().has_py_generic_services());
    EXPECT_FALSE(file->options().has_optimize_for());

    std::vector<std::string> declarations;
    for (int i = 0; i < file->message_type_count(); ++i)
        declarations.push_back(file->message_type(i)->name());
    for (int i = 0; i < file->enum_type_count(); ++i)
        declarations.push_back(file->enum_type(i)->name());
    EXPECT_EQ(declarations,
        (std::vector<std::string> { "StringConstants", "IOSDevice", "IOSDeviceList", "MDMCommandStatus", "MDMProfile",
            "MDMAppLinksInfo", "MDMEnterpriseAppInfo", "MDMHostedMediaInfo", "MDMOSUpdate", "DDMAsset",
            "DDMConfiguration", "MobileDevice", "MDMBVModelManifest", "MDMBVModel", "EMMBVAutoEnrolledDevices",
            "EMMBVModel", "DeviceManifest", "Association", "AppLinksList", "HealthCheck", "ITunesAppVersionHistory",
            "IOSAppLink", "IOSInstalledApp", "IOSInstalledProfile", "IOSInstalledCertificate",
            "AppleManagedCertificate", "IOSManagedApp", "IOSManagedMedia", "IOSUser", "IOSVPPRedemptionCodeAndLink",
            "IOSVPPRedemptionEvent", "IOSVPPManualRedemption", "IOSVPPManualRedemptionRequest", "IOSVPPOrderAndCodes",
            "IOSVPPRedemptionCodeInventory", "IOSVPPExcelSpreadsheetUpload", "IOSVPPManualCodeUpload",
            "IOSVPPExcelSpreadsheetUploadResponse", "IOSIcon", "IOSFileUpload", "IOSEnterpriseApp", "IOSHostedMedia",
            "IOSVPPRedemptionCodeAssignment", "ProfileAttributes", "DeviceSmartGroups", "DeviceSmartGroupsList",
            "NoConcurrentRunKey" }));
    EXPECT_EQ(file->extension_count(), 0);
    EXPECT_EQ(file->service_count(), 0);

    // Our Association is a message of its own beside the server schema's.
    EXPECT_EQ(bv_rest_server::Association::descriptor()->full_name(), "bv_rest_server.Association");
    EXPECT_NE(pb::DescriptorPool::generated_pool()->FindMessageTypeByName("gpb_server.Association"),
              bv_rest_server::Association::descriptor());

    const pb::EnumDescriptor* type = bv_rest_server::IOSAppLink_Type_descriptor();
    std::vector<std::pair<std::string, int>> values;
    for (int i = 0; i < type->value_count(); ++i)
        values.emplace_back(type->value(i)->name(), type->value(i)->number());
    EXPECT_EQ(values, (std::vector<std::pair<std::string, int>> {
                          { "IOS_APP", 1 }, { "OSX_APP", 3 }, { "BOOK", 2 }, { "UNIVERSAL_APP", 4 } }));
}

TEST(RestSchemaAppLinks, ByteForms)
{
    bv_rest_server::IOSAppLink empty;
    EXPECT_EQ(empty.type(), bv_rest_server::IOSAppLink::IOS_APP);
    EXPECT_FALSE(empty.has_type());
    EXPECT_EQ(empty.management_flags(), 0u);
    EXPECT_EQ(empty.SerializeAsString(), "");

    bv_rest_server::IOSAppLink osx;
    osx.set_type(bv_rest_server::IOSAppLink::OSX_APP);
    EXPECT_EQ(hex(osx.SerializeAsString()), "a0 01 03");

    bv_rest_server::IOSAppLink priced;
    priced.set_price(1.5f);
    EXPECT_EQ(hex(priced.SerializeAsString()), "b5 01 00 00 c0 3f");

    bv_rest_server::IOSAppLink versions;
    versions.add_version_list()->set_external_id(9);
    EXPECT_EQ(hex(versions.SerializeAsString()), "aa 02 02 10 09");

    bv_rest_server::AppLinksList list;
    list.add_app_list()->set_pk(4);
    EXPECT_EQ(hex(list.SerializeAsString()), "0a 02 48 04");

    // An unknown type goes to the unknown fields and is written back.
    bv_rest_server::IOSAppLink unknownType;
    ASSERT_TRUE(unknownType.ParseFromString(vf(20, 7)));
    EXPECT_FALSE(unknownType.has_type());
    EXPECT_EQ(unknownType.type(), bv_rest_server::IOSAppLink::IOS_APP);
    EXPECT_EQ(unknownType.GetReflection()->GetUnknownFields(unknownType).field_count(), 1);
    EXPECT_EQ(unknownType.SerializeAsString(), vf(20, 7));

    // A version without its external id makes the list unreadable.
    bv_rest_server::AppLinksList incomplete;
    EXPECT_FALSE(incomplete.ParseFromString(lf(1, lf(37, lf(1, "1.0")))));
    EXPECT_TRUE(incomplete.ParsePartialFromString(lf(1, lf(37, lf(1, "1.0")))));
}

TEST(RestSchemaProfileAttributes, DefaultsAndPresence)
{
    bv_rest_server::ProfileAttributes attributes;
    ASSERT_TRUE(attributes.ParseFromString(""));
    EXPECT_TRUE(attributes.osx());
    EXPECT_TRUE(attributes.ios());
    EXPECT_FALSE(attributes.users());
    EXPECT_TRUE(attributes.system());
    EXPECT_TRUE(attributes.reinstall());
    EXPECT_FALSE(attributes.forcemcx());
    EXPECT_FALSE(attributes.contains_commands());
    EXPECT_FALSE(attributes.has_profile_id());
    EXPECT_NE(bv_rest_server::ProfileAttributes::descriptor()->FindFieldByName("forceMCX"), nullptr);

    attributes.set_system(false);
    attributes.set_reinstall(false);
    EXPECT_EQ(attributes.SerializeAsString(), vf(4, 0) + vf(5, 0));
    bv_rest_server::ProfileAttributes parsed;
    ASSERT_TRUE(parsed.ParseFromString(attributes.SerializeAsString()));
    EXPECT_TRUE(parsed.has_system());
    EXPECT_FALSE(parsed.system());
    EXPECT_FALSE(parsed.reinstall());

    parsed.Clear();
    EXPECT_TRUE(parsed.system());
    EXPECT_TRUE(parsed.reinstall());
}

TEST(RestSchemaSmartGroups, RepeatedIdsAreNotPacked)
{
    bv_rest_server::DeviceSmartGroups groups;
    for (const uint64_t id : { 1, 2, 1 })
        groups.add_smart_group_ids(id);
    EXPECT_EQ(groups.SerializeAsString(), vf(2, 1) + vf(2, 2) + vf(2, 1));

    bv_rest_server::DeviceSmartGroups packed;
    ASSERT_TRUE(packed.ParseFromString(lf(2, "\x01\x02\x01")));
    EXPECT_EQ(std::vector<uint64_t>(packed.smart_group_ids().begin(), packed.smart_group_ids().end()),
              (std::vector<uint64_t> { 1, 2, 1 }));

    bv_rest_server::DeviceSmartGroupsList list;
    list.add_groups()->add_smart_group_ids(5);
    EXPECT_TRUE(list.IsInitialized());
    bv_rest_server::DeviceSmartGroupsList parsed;
    EXPECT_TRUE(parsed.ParseFromString(list.SerializeAsString()));
    EXPECT_FALSE(parsed.groups(0).has_udid());
}

TEST(RestSchemaFile, FieldsKeepTheirDeclarationOrderAndAreWrittenInNumberOrder)
{
    struct DeclarationCase {
        const pb::Descriptor* message;
        std::vector<int> numbers;
    };
    const DeclarationCase cases[] = {
        { bv_rest_server::MDMCommandStatus::descriptor(), { 1, 2, 10, 3, 4, 5, 6, 7, 8, 9, 11, 12 } },
        { bv_rest_server::Association::descriptor(), { 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15 } },
        { bv_rest_server::IOSInstalledApp::descriptor(),
            { 1, 2, 3, 8, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 } },
        { bv_rest_server::IOSInstalledProfile::descriptor(), { 1, 9, 2, 3, 4, 5, 6, 7, 8, 10 } },
        { bv_rest_server::IOSVPPRedemptionEvent::descriptor(), { 1, 3, 2, 8, 9, 6, 5, 4, 11, 7, 10 } },
        { bv_rest_server::IOSVPPOrderAndCodes::descriptor(), { 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        { bv_rest_server::MDMEnterpriseAppInfo::descriptor(), { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 } },
        { bv_rest_server::EMMBVModel::descriptor(), { 1, 13, 14, 15 } },
    };
    for (const DeclarationCase& c : cases)
        EXPECT_EQ(declaredNumbers(c.message), c.numbers) << c.message->name();

    // The device: the first fields as declared, allow_itunes (85) between 40 and 42, the lists of
    // the device's contents together, os_name (144) last.
    const std::vector<int> device = declaredNumbers(bv_rest_server::IOSDevice::descriptor());
    ASSERT_EQ(device.size(), 133u);
    EXPECT_EQ(std::vector<int>(device.begin(), device.begin() + 9), (std::vector<int> { 1, 2, 10, 11, 81, 70, 80, 12, 69 }));
    const auto itunes = std::find(device.begin(), device.end(), 85);
    ASSERT_NE(itunes, device.end());
    EXPECT_EQ(*(itunes - 1), 40);
    EXPECT_EQ(*(itunes + 1), 42);
    const auto lists = std::find(device.begin(), device.end(), 64);
    ASSERT_LE(lists + 9, device.end());
    EXPECT_EQ(std::vector<int>(lists, lists + 9), (std::vector<int> { 64, 65, 67, 142, 71, 115, 143, 117, 66 }));
    EXPECT_EQ(device.back(), 144);

    // Whatever the declaration order, every message of the file writes its fields by number.
    const pb::FileDescriptor* file = restFile();
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < file->message_type_count(); ++i) {
        const pb::Descriptor* descriptor = file->message_type(i);
        SCOPED_TRACE(descriptor->name());
        MessagePtr message = make(descriptor->full_name());
        ASSERT_NE(message, nullptr);
        fillEveryField(*message);
        std::vector<int> numbers = declaredNumbers(descriptor);
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(tagsOf(message->SerializePartialAsString()), numbers);
    }
}

TEST(RestSchemaWire, ByteForms)
{
    using namespace bv_rest_server;
    const std::string minusOne = hx("ff ff ff ff ff ff ff ff ff 01");
    const std::string ddmRequired = hx("08 01 12 00 1a 00"); // fs_id 1, empty payload and type
    const WireCase cases[] = {
        { "empty device", std::make_shared<IOSDevice>(), "" },
        { "empty device list", std::make_shared<IOSDeviceList>(), "" },
        { "empty model", std::make_shared<MDMBVModel>(), "" },
        { "device ucgid 1", build<IOSDevice>([](auto& m) { m.set_ucgid(1); }), hx("90 04 01") },
        { "device battery_level 0.5", build<IOSDevice>([](auto& m) { m.set_battery_level(0.5f); }),
            hx("e5 04 00 00 00 3f") },
        { "device with udid, ip_address and last_mdm_checkin_date",
            build<IOSDevice>([](auto& m) {
                m.set_ip_address("i");
                m.set_last_mdm_checkin_date(3);
                m.set_udid("u");
            }),
            lf(1, "u") + vf(70, 3) + lf(81, "i") },
        { "device managed_apple_id_default_domains, one record each",
            build<IOSDevice>([](auto& m) {
                m.add_managed_apple_id_default_domains("a");
                m.add_managed_apple_id_default_domains("");
            }),
            hx("ba 08 01 61 ba 08 00") },
        { "device list of one device", build<IOSDeviceList>([](auto& m) { m.add_devices()->set_ucgid(1); }),
            hx("0a 03 90 04 01") },
        { "command status SENT", build<MDMCommandStatus>([](auto& m) {
              m.set_user("u");
              m.set_status(MDMCommandStatus::SENT);
          }),
            hx("10 05") + lf(10, "u") },
        { "app link app_pk 5", build<MDMAppLinksInfo>([](auto& m) { m.set_app_pk(5); }), hx("08 05") },
        { "enterprise app app_pk 5", build<MDMEnterpriseAppInfo>([](auto& m) { m.set_app_pk(5); }), hx("08 05") },
        { "hosted media media_pk 5", build<MDMHostedMediaInfo>([](auto& m) { m.set_media_pk(5); }), hx("08 05") },
        { "app link associated domain (field 8)", build<MDMAppLinksInfo>([](auto& m) {
              m.set_app_pk(5);
              m.add_associated_domains("d");
          }),
            hx("08 05 42 01 64") },
        { "enterprise app associated domain (field 7)", build<MDMEnterpriseAppInfo>([](auto& m) {
              m.set_app_pk(5);
              m.add_associated_domains("d");
          }),
            hx("08 05 3a 01 64") },
        { "largest unsigned 32-bit keys", build<MDMHostedMediaInfo>([](auto& m) {
              m.set_media_pk(std::numeric_limits<uint32_t>::max());
              m.set_generic_fileset_pk(std::numeric_limits<uint32_t>::max());
          }),
            hx("08 ff ff ff ff 0f 18 ff ff ff ff 0f") },
        { "profile with its required fields, kiosk_info empty", build<MDMProfile>([](auto& m) {
              m.set_profile_id("p");
              m.set_profile_hash("h");
              m.set_data("d");
              m.mutable_kiosk_info();
          }),
            lf(1, "d") + lf(2, "h") + lf(3, "") + lf(4, "p") },
        { "asset with empty texts", build<DDMAsset>([](auto& m) {
              m.set_fs_id(1);
              m.set_payload("");
              m.set_type("");
          }),
            ddmRequired },
        { "configuration linked_asset_ids 1 and 2, unpacked", build<DDMConfiguration>([](auto& m) {
              m.set_fs_id(1);
              m.set_payload("");
              m.set_type("");
              m.add_linked_asset_ids(1);
              m.add_linked_asset_ids(2);
          }),
            ddmRequired + hx("40 01 40 02") },
        { "OS update", build<MDMOSUpdate>([](auto& m) {
              m.set_update_id("A");
              m.set_fs_id(1);
          }),
            hx("0a 01 41 10 01") },
        { "mobile device", build<MobileDevice>(fillDevice), kDeviceBytes },
        { "mobile device state -1 in ten bytes", build<MobileDevice>([](auto& m) {
              fillDevice(m);
              m.set_state(-1);
          }),
            kDeviceBytes + hx("28") + minusOne },
        { "mobile device manifest_id -1", build<MobileDevice>([](auto& m) {
              fillDevice(m);
              m.set_manifest_id(-1);
          }),
            hx("0a 01 61 18 01 20") + minusOne },
        { "manifest with an empty device manifest", build<MDMBVModelManifest>([](auto& m) {
              m.mutable_manifest();
              m.set_manifest_id(3);
          }),
            hx("0a 00 10 03") },
        { "model version 1", build<MDMBVModel>([](auto& m) { m.set_version("1"); }), hx("8a 01 01 31") },
        { "model: lists, then kiosk_categories, then version", build<MDMBVModel>([](auto& m) {
              m.set_version("1");
              m.mutable_kiosk_categories();
              fillDevice(*m.add_devices());
              m.add_profiles()->set_data("d");
              m.mutable_profiles(0)->set_profile_hash("h");
              m.mutable_profiles(0)->set_profile_id("p");
          }),
            lf(2, lf(1, "d") + lf(2, "h") + lf(4, "p")) + lf(11, kDeviceBytes) + lf(15, "") + hx("8a 01 01 31") },
        { "auto-enrolled devices", build<EMMBVAutoEnrolledDevices>([](auto& m) {
              m.set_enterprise_name("e");
              (*m.mutable_devices())[7] = "x";
          }),
            hx("0a 05 08 07 12 01 78 12 01 65") },
        { "Android enterprise model", build<EMMBVModel>([](auto& m) { fillDevice((*m.mutable_devices())[7]); }),
            hx("0a 0b 08 07 12 07") + kDeviceBytes },
        { "association OS_UPDATE, not in the kiosk", build<Association>([](auto& m) {
              m.set_type(Association::OS_UPDATE);
              m.set_is_kiosk(false);
          }),
            hx("08 06 10 00") },
        { "association with deployment and policy bundle", build<Association>([](auto& m) {
              m.set_type(Association::OS_UPDATE);
              m.set_is_kiosk(false);
              m.set_policy_bundle_id("p");
              m.set_deployment_id(1);
          }),
            hx("08 06 10 00 70 01 7a 01 70") },
        { "association: active_date (4) before profile_id (6)", build<Association>([](auto& m) {
              m.set_type(Association::ITUNES_APP);
              m.set_is_kiosk(true);
              m.set_profile_id("x");
              m.set_active_date(4);
              m.set_license_assignment(gpb_server::kAssignLicenseToDevice);
          }),
            hx("08 01 10 01 20 04 32 01 78 48 02") },
        { "device manifest excluded_deployments 1 and 2", build<DeviceManifest>([](auto& m) {
              m.add_excluded_deployments(1);
              m.add_excluded_deployments(2);
          }),
            hx("18 01 18 02") },
        { "installed app bundle_size 1000", build<IOSInstalledApp>([](auto& m) { m.set_bundle_size(1000); }),
            hx("31 e8 03 00 00 00 00 00 00") },
        { "installed app: bundle_size (6) before short_version (8)", build<IOSInstalledApp>([](auto& m) {
              m.set_short_version("1");
              m.set_dynamic_size(1);
              m.set_bundle_size(2);
          }),
            hx("31 02 00 00 00 00 00 00 00 39 01 00 00 00 00 00 00 00 42 01 31") },
        { "installed app is_app_clip", build<IOSInstalledApp>([](auto& m) { m.set_is_app_clip(true); }),
            hx("88 01 01") },
        { "installed profile user_name", build<IOSInstalledProfile>([](auto& m) { m.set_user_name("u"); }),
            hx("4a 01 75") },
        { "installed certificate serial", build<IOSInstalledCertificate>([](auto& m) { m.set_serial("01"); }),
            hx("82 01 02 30 31") },
        { "managed certificate serial", build<AppleManagedCertificate>([](auto& m) { m.set_serial("01"); }),
            hx("8a 01 02 30 31") },
        { "installed certificate is_ca", build<IOSInstalledCertificate>([](auto& m) { m.set_is_ca(true); }),
            hx("88 01 01") },
        { "managed certificate is_ca", build<AppleManagedCertificate>([](auto& m) { m.set_is_ca(true); }),
            hx("90 01 01") },
        { "managed app: zero values are present, largest flags", build<IOSManagedApp>([](auto& m) {
              m.set_status("");
              m.set_is_validated(false);
              m.set_management_flags(std::numeric_limits<uint32_t>::max());
          }),
            hx("12 00 18 ff ff ff ff 0f 28 00") },
        { "user quota above 32 bits, data_used 0", build<IOSUser>([](auto& m) {
              m.set_is_logged_in(false);
              m.set_data_quota(1ULL << 33);
              m.set_data_used(0);
          }),
            hx("10 00") + vf(4, 1ULL << 33) + hx("28 00") },
        { "order: pk (11) last, codes_remaining -1", build<IOSVPPOrderAndCodes>([](auto& m) {
              m.set_pk(9);
              m.set_order_number("o");
              m.set_product("p");
              m.set_purchaser("b");
              m.set_codes_purchased(1);
              m.set_codes_redeemed(2);
              m.set_codes_remaining(-1);
              m.set_itunes_id(3);
          }),
            lf(1, "o") + lf(2, "p") + lf(3, "b") + hx("20 01 28 02 30") + minusOne + hx("50 03 58 09") },
        { "redemption event with its three required fields", build<IOSVPPRedemptionEvent>([](auto& m) {
              m.set_vpp_code("c");
              m.set_udid("u");
              m.set_itunes_id(5);
          }),
            lf(1, "c") + vf(2, 5) + lf(3, "u") },
        { "upload response mask 5, both named bits", build<IOSVPPExcelSpreadsheetUploadResponse>([](auto& m) {
              m.set_upload_result(true);
              m.set_upload_result_mask(IOSVPPExcelSpreadsheetUploadResponse::UNKNOWN_APPLINK
                  | IOSVPPExcelSpreadsheetUploadResponse::DATA_ERROR);
          }),
            hx("08 01 10 05") },
        { "manual code upload without codes", build<IOSVPPManualCodeUpload>([](auto& m) { m.set_import_filename("f"); }),
            lf(1, "f") },
        { "file upload kind APPLICATION set", build<IOSFileUpload>([](auto& m) {
              m.set_kind(IOSFileUpload::APPLICATION);
          }),
            hx("08 01") },
        { "hosted media id 0", build<IOSHostedMedia>([](auto& m) { m.set_id(0); }), hx("08 00") },
        { "icon with empty data", build<IOSIcon>([](auto& m) {
              m.set_name_and_ext("i.png");
              m.set_data("");
          }),
            lf(1, "i.png") + hx("12 00") },
        { "enterprise app: languages keep order, duplicates and empty texts", build<IOSEnterpriseApp>([](auto& m) {
              m.add_languages("b");
              m.add_languages("");
              m.add_languages("b");
              m.mutable_app_icon()->set_name_and_ext("i");
              m.mutable_app_icon()->set_data("");
          }),
            lf(6, lf(1, "i") + lf(2, "")) + lf(11, "b") + lf(11, "") + lf(11, "b") },
        { "codes to assign", build<IOSVPPRedemptionCodeAssignment>([](auto& m) {
              m.add_vpp_code("a");
              m.add_vpp_code("b");
          }),
            lf(1, "a") + lf(1, "b") },
    };
    for (const WireCase& c : cases)
        expectWire(c);
}

TEST(RestSchemaRequired, IncompleteMessagesFailTheParseButNotThePartialParse)
{
    const pb::LogSilencer quiet; // the runtime logs every failed parse
    const std::string device = kDeviceBytes;
    const std::string order = lf(1, "o") + lf(2, "p") + lf(3, "b") + vf(4, 1) + vf(5, 0) + vf(6, 1);
    const RequiredCase cases[] = {
        { "profile without profile_id", "bv_rest_server.MDMProfile", lf(1, "d") + lf(2, "h"), "profile_id" },
        { "empty profile", "bv_rest_server.MDMProfile", "", "data, profile_hash, profile_id" },
        { "app link with a size lacking display_value", "bv_rest_server.MDMAppLinksInfo",
            vf(1, 5) + lf(2, lf(14, vf(1, 3))), "kiosk_info.size.display_value" },
        { "app link with a complete size", "bv_rest_server.MDMAppLinksInfo",
            vf(1, 5) + lf(2, lf(14, vf(1, 3) + lf(2, "3 B"))), "" },
        { "enterprise app: kiosk_info, no app_pk", "bv_rest_server.MDMEnterpriseAppInfo", lf(2, ""), "app_pk" },
        { "hosted media: kiosk_info with an empty size", "bv_rest_server.MDMHostedMediaInfo", vf(1, 1) + lf(2, lf(14, "")),
            "kiosk_info.size.value, kiosk_info.size.display_value" },
        { "OS update without fs_id", "bv_rest_server.MDMOSUpdate", lf(1, "A"), "fs_id" },
        { "configuration without payload", "bv_rest_server.DDMConfiguration", vf(1, 1) + lf(3, "t"), "payload" },
        { "empty asset", "bv_rest_server.DDMAsset", "", "fs_id, payload, type" },
        { "mobile device without ucg_id", "bv_rest_server.MobileDevice", lf(1, "a") + vf(4, 2), "ucg_id" },
        { "Android enterprise model: device without device_id", "bv_rest_server.EMMBVModel",
            lf(1, vf(1, 7) + lf(2, vf(3, 1) + vf(4, 2))), "devices[0].value.device_id" },
        { "auto-enrolled devices without enterprise_name", "bv_rest_server.EMMBVAutoEnrolledDevices",
            lf(1, vf(1, 7) + lf(2, "x")), "enterprise_name" },
        { "device manifest: association without is_kiosk", "bv_rest_server.DeviceManifest", lf(2, vf(1, 6)),
            "associations[0].is_kiosk" },
        { "model manifest: association without type", "bv_rest_server.MDMBVModelManifest",
            lf(1, lf(2, vf(2, 0))) + vf(2, 3), "manifest.associations[0].type" },
        { "model manifest without its manifest", "bv_rest_server.MDMBVModelManifest", vf(2, 3), "manifest" },
        { "model: device without manifest_id", "bv_rest_server.MDMBVModel", lf(11, lf(1, "a") + vf(3, 1)),
            "devices[0].manifest_id" },
        { "model: kiosk category without name", "bv_rest_server.MDMBVModel", lf(15, lf(1, vf(1, 1) + vf(2, 0))),
            "kiosk_categories.categories[0].name" },
        { "model with a device and no kiosk_categories", "bv_rest_server.MDMBVModel", lf(11, device), "" },
        { "code without redemption_link", "bv_rest_server.IOSVPPRedemptionCodeAndLink", lf(1, "c"), "redemption_link" },
        { "order whose one code lacks redemption_link", "bv_rest_server.IOSVPPOrderAndCodes", order + lf(8, lf(1, "c")),
            "redemption_codes[0].redemption_link" },
        { "inventory: that order", "bv_rest_server.IOSVPPRedemptionCodeInventory", lf(1, order + lf(8, lf(1, "c"))),
            "vpp_orders[0].redemption_codes[0].redemption_link" },
        { "empty order", "bv_rest_server.IOSVPPOrderAndCodes", "",
            "order_number, product, purchaser, codes_purchased, codes_redeemed, codes_remaining" },
        { "redemption event without itunes_id", "bv_rest_server.IOSVPPRedemptionEvent", lf(1, "c") + lf(3, "u"), "itunes_id" },
        { "manual redemption request: entry without vpp_code", "bv_rest_server.IOSVPPManualRedemptionRequest",
            lf(1, lf(2, "u")), "redemption[0].vpp_code" },
        { "spreadsheet without import_filename", "bv_rest_server.IOSVPPExcelSpreadsheetUpload", lf(1, ""),
            "import_filename" },
        { "upload response without upload_result_mask", "bv_rest_server.IOSVPPExcelSpreadsheetUploadResponse",
            vf(1, 1), "upload_result_mask" },
        { "upload response: order without codes_remaining", "bv_rest_server.IOSVPPExcelSpreadsheetUploadResponse",
            vf(1, 1) + vf(2, 0) + lf(3, lf(1, "o") + lf(2, "p") + lf(3, "b") + vf(4, 1) + vf(5, 0)),
            "vpp_orders[0].codes_remaining" },
        { "file upload whose kind is 5 on the wire", "bv_rest_server.IOSFileUpload", vf(1, 5), "kind" },
        { "file upload without kind", "bv_rest_server.IOSFileUpload", lf(2, "t"), "kind" },
        { "enterprise app: icon without data", "bv_rest_server.IOSEnterpriseApp", lf(6, lf(1, "i.png")), "app_icon.data" },
        { "enterprise app without icon", "bv_rest_server.IOSEnterpriseApp", lf(4, "t"), "" },
        { "hosted media without id", "bv_rest_server.IOSHostedMedia", lf(2, "t"), "id" },
        { "device with one element of each list", "bv_rest_server.IOSDevice",
            lf(64, "") + lf(65, "") + lf(67, "") + lf(71, "") + lf(115, "") + lf(117, "") + lf(142, "") + lf(143, ""), "" },
        { "empty device list", "bv_rest_server.IOSDeviceList", "", "" },
        { "empty command status", "bv_rest_server.MDMCommandStatus", "", "" },
    };
    for (const RequiredCase& c : cases)
        expectRequired(c);

    // What a message holds only partially is never written by the full call: the check first.
    bv_rest_server::EMMBVModel model;
    (*model.mutable_devices())[7].set_ucg_id(1);
    EXPECT_FALSE(model.IsInitialized());
    EXPECT_EQ(hex(model.SerializePartialAsString()), "0a 06 08 07 12 02 18 01");
}

TEST(RestSchemaEnums, UnknownNumbersAreKeptAmongUnknownFieldsAndWrittenBack)
{
    const pb::LogSilencer quiet; // the runtime logs every failed parse
    const UnknownEnumCase cases[] = {
        { "bv_rest_server.MDMCommandStatus", "status", lf(1, "r"), 9, 0 },
        { "bv_rest_server.MDMCommandStatus", "status", "", -1, 0 },
        { "bv_rest_server.Association", "type", vf(2, 0), 11, 1 },
        { "bv_rest_server.Association", "type", vf(2, 0), 0, 1 },
        { "bv_rest_server.Association", "license_assignment", vf(1, 6) + vf(2, 0), 4, 1 },
        { "bv_rest_server.IOSVPPRedemptionEvent", "reason_type", lf(1, "c") + vf(2, 5) + lf(3, "u"), 3, 1 },
        { "bv_rest_server.IOSFileUpload", "kind", lf(2, "t"), 5, 1 },
    };
    for (const UnknownEnumCase& c : cases)
        expectUnknownEnum(c);

    // The unknown number travels on inside the list that holds the message.
    bv_rest_server::IOSDevice device;
    ASSERT_TRUE(device.ParseFromString(lf(64, vf(2, 9))));
    ASSERT_EQ(device.command_statuses_size(), 1);
    EXPECT_FALSE(device.command_statuses(0).has_status());
    EXPECT_EQ(device.command_statuses(0).status(), bv_rest_server::MDMCommandStatus::NOT_SENT);
    EXPECT_EQ(hex(device.SerializeAsString()), hex(lf(64, vf(2, 9))));
}

TEST(RestSchemaEnums, RunKeysSkip13AndUploadMasksSkip2)
{
    using bv_rest_server::NoConcurrentRunKey_IsValid;
    for (int number = -1; number <= 17; ++number)
        EXPECT_EQ(NoConcurrentRunKey_IsValid(number), number >= 0 && number <= 16 && number != 13) << number;
    EXPECT_EQ(bv_rest_server::NoConcurrentRunKey_Name(bv_rest_server::MODEL_UPDATE_RUNNING_KEY),
              "MODEL_UPDATE_RUNNING_KEY");
    EXPECT_EQ(bv_rest_server::MODEL_UPDATE_RUNNING_KEY, 14);
    EXPECT_EQ(bv_rest_server::NoConcurrentRunKey_MAX, bv_rest_server::DUPLICATE_FS_SYNC_KEY);
    EXPECT_EQ(bv_rest_server::NoConcurrentRunKey_descriptor()->value_count(), 16);

    using Response = bv_rest_server::IOSVPPExcelSpreadsheetUploadResponse;
    EXPECT_FALSE(Response::UploadResultMask_IsValid(2));
    EXPECT_TRUE(Response::UploadResultMask_IsValid(4));
    // The mask field is a plain number: values the enumeration does not name are kept.
    Response response;
    ASSERT_TRUE(response.ParseFromString(vf(1, 0) + vf(2, 2)));
    EXPECT_EQ(response.upload_result_mask(), 2);
    EXPECT_EQ(response.GetReflection()->GetUnknownFields(response).field_count(), 0);

    EXPECT_EQ(bv_rest_server::IOSDevice::NUM_DEFAULT_INVENTORY_COLUMNS, 8);
}

TEST(RestSchemaLists, UnpackedListsAcceptThePackedForm)
{
    const std::string ddmRequired = vf(1, 1) + lf(2, "") + lf(3, "");
    const PackedCase cases[] = {
        { "bv_rest_server.DDMConfiguration", ddmRequired + lf(8, varint(1) + varint(2)),
            ddmRequired + vf(8, 1) + vf(8, 2) },
        { "bv_rest_server.DeviceManifest", lf(3, varint(1) + varint(1ULL << 40)), vf(3, 1) + vf(3, 1ULL << 40) },
        { "bv_rest_server.DeviceManifest", vf(3, 1) + lf(3, varint(2) + varint(3)), vf(3, 1) + vf(3, 2) + vf(3, 3) },
    };
    for (const PackedCase& c : cases)
        expectPackedAccepted(c);
}

TEST(RestSchemaMaps, TheLaterOfTwoEqualKeysWinsAndDeterministicOutputAscends)
{
    const auto entry = [](uint64_t key, const std::string& value) { return lf(1, vf(1, key) + lf(2, value)); };

    bv_rest_server::EMMBVAutoEnrolledDevices enrolled;
    ASSERT_TRUE(enrolled.ParseFromString(entry(7, "x") + entry(3, "y") + entry(7, "z") + lf(2, "e")));
    ASSERT_EQ(enrolled.devices_size(), 2u);
    EXPECT_EQ(enrolled.devices().at(7), "z");
    EXPECT_EQ(enrolled.devices().at(3), "y");

    // A device replaced by a later entry keeps nothing of the earlier one.
    bv_rest_server::EMMBVModel model;
    ASSERT_TRUE(model.ParseFromString(lf(1, vf(1, 7) + lf(2, kDeviceBytes + lf(2, "old") + vf(5, 4)))
        + lf(1, vf(1, 7) + lf(2, lf(1, "b") + vf(3, 2) + vf(4, 3)))));
    ASSERT_EQ(model.devices_size(), 1u);
    const bv_rest_server::MobileDevice& device = model.devices().at(7);
    EXPECT_EQ(device.device_id(), "b");
    EXPECT_FALSE(device.has_client_name());
    EXPECT_FALSE(device.has_state());

    const auto deterministic = [](const pb::Message& message) {
        std::string out;
        {
            pb::io::StringOutputStream stream(&out);
            pb::io::CodedOutputStream coded(&stream);
            coded.SetSerializationDeterministic(true);
            EXPECT_TRUE(message.SerializeToCodedStream(&coded));
        }
        return out;
    };
    bv_rest_server::EMMBVAutoEnrolledDevices many;
    many.set_enterprise_name("e");
    for (const uint64_t key : { 9ULL, 1ULL << 40, 2ULL, 5ULL })
        (*many.mutable_devices())[key] = std::to_string(key % 10);
    EXPECT_EQ(hex(deterministic(many)),
              hex(entry(2, "2") + entry(5, "5") + entry(9, "9") + entry(1ULL << 40, std::to_string((1ULL << 40) % 10))
                  + lf(2, "e")));

    bv_rest_server::EMMBVModel devices;
    for (const uint64_t key : { 8ULL, 3ULL }) {
        fillDevice((*devices.mutable_devices())[key]);
        (*devices.mutable_devices())[key].set_state(static_cast<int32_t>(key));
    }
    EXPECT_EQ(hex(deterministic(devices)), hex(lf(1, vf(1, 3) + lf(2, kDeviceBytes + vf(5, 3)))
                                               + lf(1, vf(1, 8) + lf(2, kDeviceBytes + vf(5, 8)))));
}

TEST(RestSchemaMalformed, BodiesThatDoNotParseGiveFalse)
{
    const pb::LogSilencer quiet;
    const std::string bodies[] = {
        hx("08"), // a varint cut short
        hx("08 ff ff ff ff ff ff ff ff ff ff 01"), // a varint of eleven bytes
        hx("0a 05 61"), // a length beyond the end
        hx("0a ff ff ff ff 0f"), // a length of 4 GiB
        hx("00 01"), // field number 0
        hx("0f"), // wire type 7
        hx("0c"), // the end of a group that never began
        hx("0b 08 01"), // a group that never ends
    };
    const pb::FileDescriptor* file = restFile();
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < file->message_type_count(); ++i) {
        MessagePtr message = make(file->message_type(i)->full_name());
        ASSERT_NE(message, nullptr);
        for (const std::string& body : bodies) {
            EXPECT_FALSE(message->ParseFromString(body)) << message->GetTypeName() << ": " << hex(body);
            EXPECT_FALSE(message->ParsePartialFromString(body)) << message->GetTypeName() << ": " << hex(body);
        }
    }

    // Deep in a list: a broken element fails the whole device.
    bv_rest_server::IOSDeviceList list;
    EXPECT_FALSE(list.ParseFromString(lf(1, lf(65, hx("0a 05 61")))));
}

TEST(RestSchemaDefaults, UnsetFieldsReadTheirDefaultsWithoutPresence)
{
    bv_rest_server::StringConstants constants;
    EXPECT_FALSE(constants.has_auto_enroll_manifest_udid());
    EXPECT_EQ(constants.auto_enroll_manifest_udid(), "auto_enroll_manifest_udid");
    EXPECT_EQ(constants.SerializeAsString(), "");
    constants.set_auto_enroll_manifest_udid("other");
    constants.Clear();
    EXPECT_FALSE(constants.has_auto_enroll_manifest_udid());
    EXPECT_EQ(constants.auto_enroll_manifest_udid(), "auto_enroll_manifest_udid");
    // Set to its default text, the field is written.
    constants.set_auto_enroll_manifest_udid("auto_enroll_manifest_udid");
    EXPECT_EQ(constants.SerializeAsString(), lf(1, "auto_enroll_manifest_udid"));

    bv_rest_server::Association association;
    EXPECT_EQ(association.type(), bv_rest_server::Association::ITUNES_APP);
    EXPECT_EQ(association.license_assignment(), gpb_server::kAssignLicenseToUser);
    EXPECT_FALSE(association.has_type());
    EXPECT_FALSE(association.has_license_assignment());
    EXPECT_EQ(association.SerializePartialAsString(), "");

    bv_rest_server::MDMProfile profile;
    EXPECT_FALSE(profile.contains_commands());
    EXPECT_FALSE(profile.modified());
    EXPECT_FALSE(profile.has_contains_commands());
    EXPECT_FALSE(profile.has_modified());
    EXPECT_FALSE(profile.reinstall() || profile.system() || profile.users());

    bv_rest_server::IOSFileUpload upload;
    EXPECT_EQ(upload.kind(), bv_rest_server::IOSFileUpload::APPLICATION);
    EXPECT_FALSE(upload.IsInitialized());

    bv_rest_server::IOSVPPRedemptionEvent event;
    ASSERT_TRUE(event.ParseFromString(lf(1, "c") + vf(2, 5) + lf(3, "u")));
    EXPECT_EQ(event.reason_type(), bv_rest_server::IOSVPPRedemptionEvent::PROPER);
    EXPECT_FALSE(event.has_reason_type());

    bv_rest_server::IOSEnterpriseApp app;
    app.set_management_flags(3);
    app.Clear();
    EXPECT_EQ(app.management_flags(), 0u);
    EXPECT_FALSE(app.has_management_flags());

    // Zero bytes parse into every message without a required field of its own, which then
    // writes none; these are the messages that need fields.
    const pb::LogSilencer quiet;
    const pb::FileDescriptor* file = restFile();
    ASSERT_NE(file, nullptr);
    std::vector<std::string> needFields;
    for (int i = 0; i < file->message_type_count(); ++i) {
        MessagePtr message = make(file->message_type(i)->full_name());
        ASSERT_NE(message, nullptr);
        if (!message->ParseFromString(""))
            needFields.push_back(file->message_type(i)->name());
        else
            EXPECT_EQ(message->SerializeAsString(), "") << message->GetTypeName();
    }
    EXPECT_EQ(needFields,
        (std::vector<std::string> { "MDMProfile", "MDMAppLinksInfo", "MDMEnterpriseAppInfo", "MDMHostedMediaInfo",
            "MDMOSUpdate", "DDMAsset", "DDMConfiguration", "MobileDevice", "MDMBVModelManifest",
            "EMMBVAutoEnrolledDevices", "Association", "ITunesAppVersionHistory", "IOSVPPRedemptionCodeAndLink",
            "IOSVPPRedemptionEvent", "IOSVPPManualRedemption", "IOSVPPOrderAndCodes", "IOSVPPExcelSpreadsheetUpload",
            "IOSVPPManualCodeUpload", "IOSVPPExcelSpreadsheetUploadResponse", "IOSIcon", "IOSFileUpload",
            "IOSHostedMedia" }));
}

} // namespace
