// The REST schema BVDjangoRestMessages: the file's frame, the app-store links, the profile
// attributes and the device smart groups.

#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>

#include "tests/schemas/WireFormatBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace pb = google::protobuf;
using bvtest::wire::hex;
using bvtest::wire::lf;
using bvtest::wire::vf;

const char kRestFile[] = "brevane/bv_gpb/BVDjangoRestMessages.proto";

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

    // These messages in the file's order, whatever stands between them.
    const std::vector<std::string> ours { "AppLinksList", "ITunesAppVersionHistory", "IOSAppLink",
                                          "ProfileAttributes", "DeviceSmartGroups", "DeviceSmartGroupsList" };
    std::vector<std::string> messages;
    for (int i = 0; i < file->message_type_count(); ++i) {
        if (std::find(ours.begin(), ours.end(), file->message_type(i)->name()) != ours.end())
            messages.push_back(file->message_type(i)->name());
    }
    EXPECT_EQ(messages, ours);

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

} // namespace
