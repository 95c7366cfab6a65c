#pragma once

// Messages built or looked up for schema tests, and the byte-form check they share.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include "tests/schemas/WireFormatBuilders.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace bvtest::schemas {

using MessagePtr = std::shared_ptr<google::protobuf::Message>;

template <typename M, typename Fill>
MessagePtr build(Fill fill)
{
    auto message = std::make_shared<M>();
    fill(*message);
    return message;
}

inline const google::protobuf::DescriptorPool* pool()
{
    return google::protobuf::DescriptorPool::generated_pool();
}

// A new message of the named type from the generated pool; null when the pool has no such type.
inline MessagePtr make(const std::string& type)
{
    const google::protobuf::Descriptor* descriptor = pool()->FindMessageTypeByName(type);
    if (!descriptor)
        return nullptr;
    return MessagePtr(google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

inline std::string describe(const google::protobuf::Message& message)
{
    return message.GetTypeName() + " { " + message.ShortDebugString() + " }";
}

// The custom option model.header_name, by name: what the link registered, not a generated symbol.
inline const google::protobuf::FieldDescriptor* headerNameOption()
{
    return pool()->FindExtensionByName("model.header_name");
}

// The header_name of a field, empty when the option is not set.
inline std::string headerOf(const google::protobuf::FieldDescriptor* field)
{
    const google::protobuf::FieldOptions& options = field->options();
    const google::protobuf::FieldDescriptor* header = headerNameOption();
    if (!header || !options.GetReflection()->HasField(options, header))
        return {};
    return options.GetReflection()->GetString(options, header);
}

struct WireCase {
    const char* what;
    MessagePtr message;
    std::string bytes;
};

// Serialises to exactly the bytes, and the bytes parse (with the required-field check) back
// to an equal message with no unknown fields.
inline void expectWire(const WireCase& c)
{
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wire::hex(c.message->SerializeAsString()), wire::hex(c.bytes));
    MessagePtr parsed(c.message->New());
    ASSERT_TRUE(parsed->ParseFromString(c.bytes));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*parsed, *c.message)) << describe(*parsed);
    EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(), 0);
}

// Every field set (sub-messages empty), to show the field numbers of the large messages in
// their ascending wire order.
inline void fillEveryField(google::protobuf::Message& message)
{
    using google::protobuf::FieldDescriptor;
    const google::protobuf::Reflection* reflection = message.GetReflection();
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        const bool repeated = field->is_repeated();
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_MESSAGE:
            repeated ? reflection->AddMessage(&message, field) : reflection->MutableMessage(&message, field);
            break;
        case FieldDescriptor::CPPTYPE_STRING:
            repeated ? reflection->AddString(&message, field, "x") : reflection->SetString(&message, field, "x");
            break;
        case FieldDescriptor::CPPTYPE_ENUM:
            repeated ? reflection->AddEnumValue(&message, field, field->enum_type()->value(0)->number())
                     : reflection->SetEnumValue(&message, field, field->enum_type()->value(0)->number());
            break;
        case FieldDescriptor::CPPTYPE_BOOL:
            repeated ? reflection->AddBool(&message, field, true) : reflection->SetBool(&message, field, true);
            break;
        case FieldDescriptor::CPPTYPE_INT32:
            repeated ? reflection->AddInt32(&message, field, 1) : reflection->SetInt32(&message, field, 1);
            break;
        case FieldDescriptor::CPPTYPE_UINT32:
            repeated ? reflection->AddUInt32(&message, field, 1) : reflection->SetUInt32(&message, field, 1);
            break;
        case FieldDescriptor::CPPTYPE_INT64:
            repeated ? reflection->AddInt64(&message, field, 1) : reflection->SetInt64(&message, field, 1);
            break;
        case FieldDescriptor::CPPTYPE_UINT64:
            repeated ? reflection->AddUInt64(&message, field, 1) : reflection->SetUInt64(&message, field, 1);
            break;
        case FieldDescriptor::CPPTYPE_FLOAT:
            repeated ? reflection->AddFloat(&message, field, 1) : reflection->SetFloat(&message, field, 1);
            break;
        case FieldDescriptor::CPPTYPE_DOUBLE:
            repeated ? reflection->AddDouble(&message, field, 1) : reflection->SetDouble(&message, field, 1);
            break;
        }
    }
}

// Bytes that lack a required field somewhere: the parse fails, the partial parse reads them and
// writes them back unchanged. Silence the runtime's log (google::protobuf::LogSilencer) around it.
struct RequiredCase {
    const char* what;
    const char* type;
    std::string bytes;
    const char* missing; // what the initialisation check reports; empty when complete
};

inline void expectRequired(const RequiredCase& c)
{
    SCOPED_TRACE(c.what);
    MessagePtr message = make(c.type);
    ASSERT_NE(message, nullptr);
    const bool complete = *c.missing == '\0';
    EXPECT_EQ(message->ParseFromString(c.bytes), complete);
    MessagePtr partial = make(c.type);
    ASSERT_TRUE(partial->ParsePartialFromString(c.bytes));
    EXPECT_EQ(partial->IsInitialized(), complete);
    EXPECT_EQ(partial->InitializationErrorString(), c.missing);
    EXPECT_EQ(wire::hex(partial->SerializePartialAsString()), wire::hex(c.bytes));
}

// An enumeration number the schema does not declare: kept among the unknown fields, the field
// unset and reading its default, the bytes written back; a required field fails the parse.
struct UnknownEnumCase {
    const char* type;
    const char* field;
    std::string known; // the rest of the message, written before the enum field
    int number;
    int reads; // the default that the unset field reads
};

inline void expectUnknownEnum(const UnknownEnumCase& c)
{
    SCOPED_TRACE(std::string(c.type) + "." + c.field + " = " + std::to_string(c.number));
    MessagePtr message = make(c.type);
    ASSERT_NE(message, nullptr);
    const google::protobuf::FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    const std::string bytes = c.known + wire::vf(field->number(), static_cast<uint64_t>(c.number));

    const bool required = field->is_required();
    EXPECT_EQ(message->ParseFromString(bytes), !required);
    ASSERT_TRUE(message->ParsePartialFromString(bytes));
    const google::protobuf::Reflection* reflection = message->GetReflection();
    EXPECT_FALSE(reflection->HasField(*message, field));
    EXPECT_EQ(reflection->GetEnumValue(*message, field), c.reads);
    const google::protobuf::UnknownFieldSet& unknown = reflection->GetUnknownFields(*message);
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), field->number());
    EXPECT_EQ(unknown.field(0).varint(), static_cast<uint64_t>(c.number));
    EXPECT_EQ(wire::hex(message->SerializePartialAsString()), wire::hex(bytes));
}

// An unpacked list read from its packed form: the same message, written back unpacked.
struct PackedCase {
    const char* type;
    std::string packed;
    std::string unpacked;
};

inline void expectPackedAccepted(const PackedCase& c)
{
    SCOPED_TRACE(c.type);
    MessagePtr fromPacked = make(c.type);
    MessagePtr fromUnpacked = make(c.type);
    ASSERT_NE(fromPacked, nullptr);
    ASSERT_TRUE(fromPacked->ParseFromString(c.packed));
    ASSERT_TRUE(fromUnpacked->ParseFromString(c.unpacked));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*fromPacked, *fromUnpacked))
        << describe(*fromPacked);
    EXPECT_EQ(wire::hex(fromPacked->SerializeAsString()), wire::hex(c.unpacked));
}

} // namespace bvtest::schemas
