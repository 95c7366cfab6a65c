// The kiosk's JSON form through reflection against protobuf's JSON converter itself: the same text
// for every message printed, the same message for every text read, or a decline that leaves the
// work to the converter.

#include "core/transport/GPBUtilities.h"
#include "core/transport/ReflectionJson.h"

#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QString>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>

using BV::GPBUtilities;
namespace pb = google::protobuf;
namespace ReflectionJson = BV::ReflectionJson;

namespace {

// The generated types with required fields made optional, as the kiosk channel reads them.
class Resolver : public pb::util::TypeResolver {
public:
    pb::util::Status ResolveMessageType(const std::string& url, pb::Type* type) override
    {
        const pb::util::Status status = m_pool->ResolveMessageType(url, type);
        for (pb::Field& field : *type->mutable_fields()) {
            if (field.cardinality() == pb::Field::CARDINALITY_REQUIRED)
                field.set_cardinality(pb::Field::CARDINALITY_OPTIONAL);
        }
        return status;
    }
    pb::util::Status ResolveEnumType(const std::string& url, pb::Enum* type) override
    {
        return m_pool->ResolveEnumType(url, type);
    }

private:
    std::unique_ptr<pb::util::TypeResolver> m_pool {
        pb::util::NewTypeResolverForDescriptorPool("type.googleapis.com", pb::DescriptorPool::generated_pool())
    };
};

std::string urlOf(const pb::Message& message)
{
    return "type.googleapis.com/" + message.GetDescriptor()->full_name();
}

// What the converter alone prints, with the kiosk's options (or compact).
std::string converterText(const pb::Message& message, bool whitespace = true)
{
    Resolver resolver;
    pb::util::JsonPrintOptions options;
    options.add_whitespace = whitespace;
    std::string json;
    EXPECT_TRUE(pb::util::BinaryToJsonString(&resolver, urlOf(message), message.SerializePartialAsString(), &json,
                                             options)
                    .ok());
    return json;
}

// What the converter alone reads: the message's bytes, or nothing when it refuses the text.
std::optional<std::string> converterRead(const std::string& json, const pb::Message& type)
{
    Resolver resolver;
    pb::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    std::string binary;
    if (!pb::util::JsonToBinaryString(&resolver, urlOf(type), json, &binary, options).ok())
        return std::nullopt;
    std::unique_ptr<pb::Message> parsed(type.New());
    if (!parsed->ParsePartialFromString(binary))
        return std::nullopt;
    return parsed->SerializePartialAsString();
}

std::optional<std::string> bytesOf(bool parsed, const pb::Message& message)
{
    return parsed ? std::optional<std::string>(message.SerializePartialAsString()) : std::nullopt;
}

std::string utf8(char32_t codePoint)
{
    return QString::fromUcs4(&codePoint, 1).toStdString();
}

// Messages with every kind of field filled from a seed: special and random numbers, texts with
// characters the converter escapes, nested and repeated messages.
class Filler {
public:
    struct Kinds {
        bool bytes = true;       // bytes fields set
        bool unusualReals = true; // NaN, the infinities, -0 and the largest values among the reals
        bool invalidUtf8 = false; // now and then a text that is not UTF-8
    };

    Filler(unsigned seed, Kinds kinds)
        : m_random(seed)
        , m_kinds(kinds)
    {
    }

    void fill(pb::Message* message, int depth = 0)
    {
        const pb::Descriptor* type = message->GetDescriptor();
        const pb::Reflection* reflection = message->GetReflection();
        for (int index = 0; index < type->field_count(); ++index) {
            const pb::FieldDescriptor* field = type->field(index);
            if (!chance(depth == 0 ? 0.8 : 0.6))
                continue;
            if (field->type() == pb::FieldDescriptor::TYPE_BYTES && !m_kinds.bytes)
                continue;
            if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && depth >= 3)
                continue;
            const int count = field->is_repeated() ? pick(0, 3) : 1;
            for (int element = 0; element < count; ++element)
                set(message, reflection, field, depth);
        }
    }

private:
    bool chance(double probability) { return std::uniform_real_distribution<double>(0, 1)(m_random) < probability; }
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    template <class T>
    T integer()
    {
        static const T specials[] = { 0, 1, T(-1), std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), 42 };
        if (chance(0.4))
            return specials[pick(0, 5)];
        return std::uniform_int_distribution<T>(std::numeric_limits<T>::min(), std::numeric_limits<T>::max())(m_random);
    }

    template <class T>
    T real()
    {
        using Limits = std::numeric_limits<T>;
        const T specials[] = { T(0), T(0.1), T(1) / T(3), T(1e21), T(1e-7), T(123456), T(2.5), Limits::min(),
                               Limits::denorm_min() };
        const T unusual[] = { Limits::quiet_NaN(), Limits::infinity(), -Limits::infinity(), -T(0), Limits::max(),
                              -Limits::max() };
        if (m_kinds.unusualReals && chance(0.1))
            return unusual[pick(0, 5)];
        if (chance(0.4))
            return specials[pick(0, 8)];
        for (;;) {
            using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
            const Bits bits = std::uniform_int_distribution<Bits>()(m_random);
            T value;
            std::memcpy(&value, &bits, sizeof value);
            if (std::isfinite(value) && (m_kinds.unusualReals || std::fabs(value) < Limits::max() / 2))
                // Rounded: small negatives round to -0, which is unusual.
                return chance(0.5) || std::fabs(value) > T(1e30) ? value : std::round(value * 1000) / 1000 + T(0);
        }
    }

    std::string text()
    {
        static const char32_t samples[] = { 'a', 'Z', '0', ' ', '"', '\\', '/', '<', '>', '&', '\'', '\n', '\t', '\b',
                                            '\f', '\r', 0x01, 0x1F, 0x7F, 0x80, 0x9F, 0xA0, 0xAD, 0xE9, 0x600, 0x6DD,
                                            0x200B, 0x2028, 0x2029, 0x20AC, 0xFEFF, 0xFFFD, 0xFFFF, 0x1F600, 0x1D173,
                                            0xE0001, 0xE007F, 0x10FFFF };
        std::string text;
        const int length = pick(0, 12);
        for (int index = 0; index < length; ++index)
            text += chance(0.5) ? std::string(1, static_cast<char>(pick('a', 'z'))) : utf8(samples[pick(0, 37)]);
        if (m_kinds.invalidUtf8 && chance(0.2))
            text.insert(static_cast<size_t>(pick(0, static_cast<int>(text.size()))), chance(0.5) ? "\xff" : "\xc3");
        return text;
    }

    void set(pb::Message* message, const pb::Reflection* reflection, const pb::FieldDescriptor* field, int depth)
    {
        const auto store = [&](auto set, auto add, auto value) {
            field->is_repeated() ? (reflection->*add)(message, field, value) : (reflection->*set)(message, field, value);
        };
        switch (field->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32:
            store(&pb::Reflection::SetInt32, &pb::Reflection::AddInt32, integer<int32_t>());
            break;
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            store(&pb::Reflection::SetUInt32, &pb::Reflection::AddUInt32, integer<uint32_t>());
            break;
        case pb::FieldDescriptor::CPPTYPE_INT64:
            store(&pb::Reflection::SetInt64, &pb::Reflection::AddInt64, integer<int64_t>());
            break;
        case pb::FieldDescriptor::CPPTYPE_UINT64:
            store(&pb::Reflection::SetUInt64, &pb::Reflection::AddUInt64, integer<uint64_t>());
            break;
        case pb::FieldDescriptor::CPPTYPE_DOUBLE:
            store(&pb::Reflection::SetDouble, &pb::Reflection::AddDouble, real<double>());
            break;
        case pb::FieldDescriptor::CPPTYPE_FLOAT:
            store(&pb::Reflection::SetFloat, &pb::Reflection::AddFloat, real<float>());
            break;
        case pb::FieldDescriptor::CPPTYPE_BOOL:
            store(&pb::Reflection::SetBool, &pb::Reflection::AddBool, chance(0.5));
            break;
        case pb::FieldDescriptor::CPPTYPE_ENUM: {
            const pb::EnumDescriptor* type = field->enum_type();
            const pb::EnumValueDescriptor* value = type->value(pick(0, type->value_count() - 1));
            store(&pb::Reflection::SetEnum, &pb::Reflection::AddEnum, value);
            break;
        }
        case pb::FieldDescriptor::CPPTYPE_STRING: {
            std::string value = text();
            if (field->type() == pb::FieldDescriptor::TYPE_BYTES)
                value += std::string("\0\xff\x80", 3);
            store(&pb::Reflection::SetString, &pb::Reflection::AddString, std::move(value));
            break;
        }
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
            fill(field->is_repeated() ? reflection->AddMessage(message, field) : reflection->MutableMessage(message, field),
                 depth + 1);
            break;
        }
    }

    std::mt19937_64 m_random;
    Kinds m_kinds;
};

} // namespace

TEST(ReflectionJson, PrintsTheConvertersTextForMessagesOfEveryKind)
{
    int printed = 0;
    for (unsigned seed = 0; seed < 300; ++seed) {
        gpb_kiosk::MsgWrapper message;
        Filler(seed, {}).fill(&message);
        const std::string expected = converterText(message);
        std::string json;
        ASSERT_TRUE(ReflectionJson::print(message, &json)) << "seed " << seed;
        ASSERT_EQ(json, expected) << "seed " << seed;
        ASSERT_TRUE(GPBUtilities::messageToJson(message, &json));
        ASSERT_EQ(json, expected) << "seed " << seed;
        ++printed;
    }
    EXPECT_EQ(printed, 300);

    // Set but empty, at the root and inside.
    gpb_kiosk::MsgWrapper empty;
    std::string json;
    ASSERT_TRUE(ReflectionJson::print(empty, &json));
    EXPECT_EQ(json, converterText(empty));
    empty.mutable_clientstatusreq();
    empty.mutable_controllerstate()->add_fileset();
    ASSERT_TRUE(ReflectionJson::print(empty, &json));
    EXPECT_EQ(json, converterText(empty));
}

TEST(ReflectionJson, EveryCodePointIsWrittenAsTheConverterWritesIt)
{
    std::string all;
    for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        if (codePoint < 0xD800 || codePoint > 0xDFFF)
            all += utf8(codePoint);
    }
    gpb_kiosk::KioskInfo info;
    info.set_title(all);
    std::string json;
    ASSERT_TRUE(ReflectionJson::print(info, &json));
    EXPECT_EQ(json, converterText(info));
}

TEST(ReflectionJson, WhatItDoesNotPrintTheConverterPrints)
{
    gpb_kiosk::MsgWrapper withUnknown;
    // Field 99 of the envelope, and a kind number the schema does not know.
    ASSERT_TRUE(withUnknown.ParsePartialFromString(std::string("\x98\x06\x07\x08\x63", 5)));
    ASSERT_FALSE(withUnknown.GetReflection()->GetUnknownFields(withUnknown).empty());

    gpb_kiosk::KioskInfo notUtf8;
    notUtf8.set_title("caf\xc3");
    notUtf8.set_description("\xed\xa0\x80 surrogate");

    for (const pb::Message* message : std::initializer_list<const pb::Message*> { &withUnknown, &notUtf8 }) {
        std::string json;
        EXPECT_FALSE(ReflectionJson::print(*message, &json)) << message->GetTypeName();
        ASSERT_TRUE(GPBUtilities::messageToJson(*message, &json));
        EXPECT_EQ(json, converterText(*message));
    }
    for (unsigned seed = 0; seed < 100; ++seed) {
        gpb_kiosk::MsgWrapper message;
        Filler(seed, { true, true, true }).fill(&message);
        std::string json;
        ASSERT_TRUE(GPBUtilities::messageToJson(message, &json));
        ASSERT_EQ(json, converterText(message)) << "seed " << seed;
    }
}

TEST(ReflectionJson, ReadsWhatItPrintsAsTheConverterReadsIt)
{
    int taken = 0;
    for (unsigned seed = 0; seed < 300; ++seed) {
        gpb_kiosk::MsgWrapper message;
        Filler(seed, { false, false, false }).fill(&message);
        for (const bool whitespace : { true, false }) {
            const std::string json = converterText(message, whitespace);
            const std::optional<std::string> expected = converterRead(json, message);
            ASSERT_TRUE(expected) << json;
            gpb_kiosk::MsgWrapper read;
            if (ReflectionJson::parse(json, &read)) {
                ++taken;
                ASSERT_EQ(read.SerializePartialAsString(), *expected) << json;
            }
            gpb_kiosk::MsgWrapper throughUtilities;
            ASSERT_TRUE(GPBUtilities::jsonToMessage(json, &throughUtilities));
            ASSERT_EQ(throughUtilities.SerializePartialAsString(), *expected) << json;
        }
    }
    // The rest hold an integral real of more digits than its type holds exactly, which is the
    // converter's to read.
    EXPECT_GT(taken, 550);
}

TEST(ReflectionJson, ReadsEveryTextAsTheConverterDoesOrDeclines)
{
    // `taken`: read here, not left to the converter (the forms the kiosk app and the daemon write).
    const struct {
        const char* json;
        bool taken;
    } cases[] = {
        { R"({"msgType":"clientStatusReq","clientStatusReq":{"requestId":1}})", true },
        { " \n{ \"msgType\" : \"verifyReq\" }\r\n\t", true },
        { R"({"msgType":"installReq","installReq":{"filesets":[{"filesetId":5,"filesetRevisionId":7,"status":"INSTALLED",)"
          R"("statusTime":null,"progress":0.5,"kioskInfo":{"title":"Caf\u00e9 \"x\" \/ \\","rating":4,"size":null},)"
          R"("dependencies":[],"errorMessage":null}]},"verifyReq":null})",
          true },
        { R"({"msgType":"installReq","installReq":{"filesets":[{"filesetId":5,"filesetRevisionId":7,"status":"INSTALLED",)"
          R"("progress":0.5,"kioskInfo":{"title":"Café \"x\" \/ \\ 😀","rating":4,"size":null},"dependencies":[]}]}})",
          true },
        { R"({"msgType":"geoLocationResp","geoLocationResp":{"error":"geoLocationNoError","latitude":52.52,)"
          R"("longitude":-13.4,"altitude":0,"timestamp":"1700000000123","horizontalAccuracy":1e1}})",
          true },
        { R"({"geoLocationResp":{"timestamp":-9223372036854775808,"latitude":-1.5E-3}})", true },
        { R"({"msgType":"filesetReq","filesetReq":{"logged_in_user_name":"anna","has_logged_out":false}})", true },
        { R"({"msgType":"verifyReq","futureMember":{"a":[1,2,{"b":null}],"c":"d"},"clientStatusReq":{}})", true },
        { R"({"verifyReq":{"requestId":null}})", true },
        { R"({})", true },
        // Left to the converter: spellings, duplicates, quoted or converted numbers, other syntax.
        { R"({"msgtype":"verifyReq"})", false },
        { R"({"MsgType":"verifyReq"})", false },
        { R"({"filesetReq":{"loggedInUserName":"a","logged_in_user_name":"b"}})", false },
        { R"({"filesetReq":{"LoggedInUserName":"a"}})", false },
        { R"({"msgType":"verifyReq","msgType":"verifyResp"})", false },
        { R"({"verifyReq":{},"verifyReq":{"requestId":3}})", false },
        { R"({"msgType":"verifyreq"})", false },
        { R"({"msgType":18})", false },
        { R"({"verifyReq":{"requestId":"5"}})", false },
        { R"({"verifyReq":{"requestId":5.0}})", false },
        { R"({"verifyReq":{"requestId":1e2}})", false },
        { R"({"verifyReq":{"requestId":-0}})", false },
        { R"({"verifyReq":{"requestId":2147483648}})", false },
        { R"({"verifyReq":{"requestId":007}})", false },
        { R"({"geoLocationResp":{"latitude":-0}})", false },
        { R"({"geoLocationResp":{"latitude":"1.5"}})", false },
        { R"({"geoLocationResp":{"latitude":"NaN"}})", false },
        { R"({"geoLocationResp":{"latitude":1e400}})", false },
        { R"({"geoLocationResp":{"latitude":12345678901234567}})", false },
        { R"({"geoLocationResp":{"timestamp":"+5"}})", false },
        { R"({"geoLocationResp":{"timestamp":"9223372036854775808"}})", false },
        { R"({"controllerState":{"fileset":[{"progress":3.5e38}]}})", false },
        { R"({"controllerState":{"fileset":[{"progress":1.17549435e-39}]}})", true },
        { R"({"controllerState":{"fileset":[{"fileset_revision_id":-1}]}})", false },
        { R"({"controllerState":{"fileset":[{"kioskInfo":{"iconData":"AAEC"}}]}})", false },
        { R"({"controllerState":{"fileset":[null]}})", false },
        { R"({"controllerState":{"fileset":null,"shouldReboot":"true"}})", false },
        { R"({"controllerState":{"fileset":{}}})", false },
        { R"({"controllerState":{"shouldReboot":true,"should_reboot":true}})", false },
        { R"({"filesetReq":{"loggedInUserName":"\ud83d\ude00"}})", true },
        { R"({"filesetReq":{"loggedInUserName":"\ud83d"}})", false },
        { R"({"filesetReq":{"loggedInUserName":"\ude00\ud83d"}})", false },
        { R"({"filesetReq":{"loggedInUserName":"\ud83d\u0041"}})", false },
        { R"({"\u006dsgType":"verifyReq"})", true },
        { R"({"filesetReq":{"loggedInUserName":"\u0041\u0000"}})", true },
        { "{\"filesetReq\":{\"loggedInUserName\":\"caf\xc3\"}}", false },
        { "{\"filesetReq\":{\"loggedInUserName\":\"tab\there\"}}", false },
        { R"({"filesetReq":{"loggedInUserName":"\x41"}})", false },
        { R"({"msgType":"verifyReq",})", false },
        { R"({"msgType":"verifyReq"} trailing)", false },
        { R"({"msgType":"verifyReq"}{})", false },
        { R"({msgType:"verifyReq"})", false },
        { R"({'msgType':'verifyReq'})", false },
        { "\xef\xbb\xbf{\"msgType\":\"verifyReq\"}", false },
        { "{\"msgType\":\"verifyReq\"}\f", false },
        { R"({"future":1e400})", false },
        { R"({"future":[1,2,)", false },
        { R"({"msgType")", false },
        { R"([])", false },
        { "", false },
        { R"({"verifyReq":{"requestId":1}} )", true },
    };
    for (const auto& c : cases) {
        const std::string json = c.json;
        const gpb_kiosk::MsgWrapper type;
        const std::optional<std::string> expected = converterRead(json, type);
        gpb_kiosk::MsgWrapper read;
        read.set_msgtype(gpb_kiosk::httpGetReq);
        const bool taken = ReflectionJson::parse(json, &read);
        EXPECT_EQ(taken, c.taken) << json;
        if (taken) {
            ASSERT_TRUE(expected) << json;
            EXPECT_EQ(read.SerializePartialAsString(), *expected) << json;
        } else {
            EXPECT_EQ(read.msgtype(), gpb_kiosk::httpGetReq) << "a declined text leaves the message: " << json;
        }
        gpb_kiosk::MsgWrapper throughUtilities;
        const bool parsed = GPBUtilities::jsonToMessage(json, &throughUtilities);
        EXPECT_EQ(bytesOf(parsed, throughUtilities), expected) << json;
    }
}
