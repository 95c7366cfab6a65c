#include "core/http/JsonHelpers.h"

#include "core/bus/Message.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "brevane/bv_gpb/BVInventoryMessages.pb.h"
#include "brevane/bv_gpb/HttpsFilesets.pb.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Protobuf's own JSON reader accepts the text and gives the message back unchanged.
void expectReadsBack(const QByteArray& json, const google::protobuf::Message& original)
{
    std::unique_ptr<google::protobuf::Message> parsed(original.New());
    const auto status = google::protobuf::util::JsonStringToMessage(json.toStdString(), parsed.get());
    ASSERT_TRUE(status.ok()) << status.ToString() << "\n" << json.constData();
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*parsed, original)) << json.constData();
}

} // namespace

TEST(JsonHelpers, SerializeValues)
{
    const struct {
        const char* name;
        QVariant value;
        QByteArray expected;
    } cases[] = {
        { "invalid", QVariant(), "" },
        { "double", 3.5, "3.5" },
        { "true", true, "true" },
        { "false", false, "false" },
        { "int", -12, "-12" },
        { "unsigned", 12u, "12" },
        { "64-bit", QVariant(qlonglong(-9007199254740993)), "-9007199254740993" },
        { "unsigned 64-bit", QVariant(std::numeric_limits<qulonglong>::max()), "18446744073709551615" },
        { "short", QVariant::fromValue<short>(-3), "-3" },
        { "unsigned short", QVariant::fromValue<ushort>(65535), "65535" },
        { "float", QVariant::fromValue<float>(0.25f), "0.25" },
        { "text", QStringLiteral("plain"), "\"plain\"" },
        { "empty text", QString(), "\"\"" },
        { "map", QVariantMap { { "b", 1 }, { "a", QVariantList { "x", true } } }, "{\"a\":[\"x\",true],\"b\":1}" },
        { "list", QVariantList { 1, "two", QVariant() }, "[1,\"two\",null]" },
        { "string list", QStringList { "a", "b" }, "[\"a\",\"b\"]" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonSerialize(c.value), c.expected) << c.name;

    EXPECT_EQ(jsonSerialize(QJsonObject { { "k", "v" }, { "n", 2 } }), QByteArray("{\"k\":\"v\",\"n\":2}"));
    EXPECT_EQ(jsonSerialize(QJsonObject()), QByteArray("{}"));
}

TEST(JsonHelpers, MapsAreWrittenAsQtsJsonDocumentWritesThem)
{
    const QVariantMap cases[] = {
        {},
        // Key order: upper case before lower, a prefix first, non-ASCII last.
        { { "b", 1 }, { "B", 2 }, { "ab", 3 }, { "a", 4 }, { QString::fromUtf8("\xc3\x84"), 5 }, { "", 6 } },
        { { "int", -12 }, { "uint", 4000000000u }, { "min", std::numeric_limits<qlonglong>::min() },
          { "max", std::numeric_limits<qlonglong>::max() },
          { "unsigned max signed", qulonglong(std::numeric_limits<qlonglong>::max()) },
          { "short", QVariant::fromValue<short>(-3) }, { "unsigned short", QVariant::fromValue<ushort>(65535) },
          { "true", true }, { "false", false }, { "invalid", QVariant() } },
        { { "empty", QString() }, { "null text", QVariant(QMetaType::fromType<QString>()) },
          { "quote", "say \"hi\"" }, { "backslash", "C:\\x" }, { "controls", "\x01\b\f\n\r\t\x1f" },
          { "delete", "\x7f" }, { "slash", "a/b" }, { "accent", QString::fromUtf8("\xc3\xa9t\xc3\xa9") },
          { "emoji", QString::fromUtf8("\xf0\x9f\x98\x80") }, { "lone surrogate", QString(QChar(0xd800)) },
          { "quoted \"key\"\n", "v" } },
        // Values the document converts in ways of its own.
        { { "unsigned 64-bit", std::numeric_limits<qulonglong>::max() }, { "n", 1 } },
        { { "double", 2.0 }, { "fraction", 0.1 }, { "n", 1 } },
        { { "float", QVariant::fromValue<float>(0.25f) } },
        { { "nested", QVariantMap { { "a", 1 } } }, { "list", QVariantList { 1, "x" } } },
        { { "bytes", QByteArray("raw") }, { "list", QStringList { "a" } } },
    };
    for (const QVariantMap& map : cases)
        EXPECT_EQ(jsonSerialize(map), QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact));
}

TEST(JsonHelpers, TextLiteralsReadBackUnchanged)
{
    const QString texts[] = {
        QStringLiteral("say \"hi\""),
        QStringLiteral("C:\\path\\"),
        QStringLiteral("line one\nline two\ttab\r"),
        QString::fromUtf8("\x01 control, \xc3\xa9 accent, \xf0\x9f\x98\x80 emoji"),
    };
    for (const QString& text : texts) {
        const QByteArray literal = jsonSerialize(text);
        ASSERT_TRUE(literal.startsWith('"') && literal.endsWith('"')) << literal.constData();
        const QJsonDocument document = QJsonDocument::fromJson('[' + literal + ']');
        ASSERT_TRUE(document.isArray()) << literal.constData();
        EXPECT_EQ(document.array().first().toString(), text);
        EXPECT_EQ(jsonParse(literal), QVariant(text));
    }
}

TEST(JsonHelpers, ParseValues)
{
    const struct {
        const char* name;
        QByteArray input;
        QVariant expected;
    } cases[] = {
        { "object", "{\"a\":1,\"b\":[true]}", QVariantMap { { "a", 1.0 }, { "b", QVariantList { true } } } },
        { "array", " [1, \"x\", null] ", QVariantList { 1.0, "x", QVariant::fromValue(nullptr) } },
        { "quoted text", "\"a \\\"quoted\\\" \\u00e9\\n\"", QStringLiteral("a \"quoted\" \u00e9\n") },
        { "quoted with spaces", "  \"x\"\n", QStringLiteral("x") },
        { "empty quoted", "\"\"", QString() },
        { "integer", " 42 ", QVariant(qlonglong(42)) },
        { "negative integer", "-7", QVariant(qlonglong(-7)) },
        { "largest 64-bit", "9223372036854775807", QVariant(qlonglong(std::numeric_limits<qlonglong>::max())) },
        { "beyond 64-bit", "9223372036854775808", QVariant() },
        { "double", "4.5", QVariant(4.5) },
        { "double with exponent", "1.5e3", QVariant(1500.0) },
        { "exponent without point", "1e5", QVariant() },
        { "true", "true", QVariant(true) },
        { "false", "false", QVariant(false) },
        { "true in capitals", "True", QVariant() },
        { "almost null", "nul", QVariant() },
        { "null", "null", QVariant() },
        { "empty", "", QVariant() },
        { "white space", " \n ", QVariant() },
        { "broken literal", "\"a\"b\"", QVariant() },
    };
    for (const auto& c : cases) {
        const QVariant parsed = jsonParse(c.input);
        EXPECT_EQ(parsed.typeId(), c.expected.typeId()) << c.name;
        EXPECT_EQ(parsed, c.expected) << c.name;
    }
    EXPECT_EQ(jsonParse("[1]").typeId(), QMetaType::QVariantList);
}

TEST(JsonHelpers, ToJsonKeepsSchemaNamesAndOmitsUnsetFields)
{
    gpb_server::DjangoServerData data;
    data.set_host("mdm.example");
    data.set_server_ssl_port(20445);
    const QByteArray json = toJson(data);
    EXPECT_TRUE(json.contains("\"server_ssl_port\": 20445")) << json.constData();
    EXPECT_TRUE(json.contains("\"host\": \"mdm.example\"")) << json.constData();
    EXPECT_FALSE(json.contains("shared_secret")) << json.constData();
    EXPECT_FALSE(json.contains("serverSslPort")) << json.constData();
    EXPECT_TRUE(json.contains('\n')) << json.constData();
    expectReadsBack(json, data);
}

TEST(JsonHelpers, ToJsonWrites64BitValuesAsBareNumbers)
{
    gpb_client::UserManifest manifest;
    manifest.set_model_number(3);
    manifest.set_user_id(9007199254740993ull); // 2^53 + 1: a double would lose the last digit
    manifest.set_serialnumber("1234567890123"); // a text of digits stays a text
    manifest.add_excluded_deployments(std::numeric_limits<quint64>::max());
    manifest.add_excluded_deployments(1);
    auto* fileset = manifest.add_filesets();
    fileset->set_revision_id(12);
    fileset->set_deployment_id(1152921504606846977ull);

    const QByteArray json = toJson(manifest);
    EXPECT_TRUE(json.contains("\"user_id\": 9007199254740993")) << json.constData();
    EXPECT_TRUE(json.contains("18446744073709551615,")) << json.constData();
    EXPECT_TRUE(json.contains("\"deployment_id\": 1152921504606846977")) << json.constData();
    EXPECT_TRUE(json.contains("\"serialNumber\": \"1234567890123\"")) << json.constData();
    EXPECT_TRUE(json.contains("\"revision_id\": 12")) << json.constData();
    EXPECT_FALSE(json.contains("\"9007199254740993\"")) << json.constData();
    expectReadsBack(json, manifest);

    // Map keys stay texts.
    gpb_https_filesets::RevisionMetadata metadata;
    (*metadata.mutable_data_url())[7] = "https://127.0.0.1/7";
    const QByteArray mapJson = toJson(metadata);
    EXPECT_TRUE(mapJson.contains("\"7\": \"https://127.0.0.1/7\"")) << mapJson.constData();
}

TEST(JsonHelpers, ToJsonOfAMessageMissingARequiredField)
{
    gpb_client::UserManifest manifest; // model_number and user_id are required
    manifest.add_excluded_deployments(9007199254740993ull);
    const QByteArray json = toJson(manifest);
    EXPECT_TRUE(json.contains("9007199254740993")) << json.constData();
    EXPECT_FALSE(json.contains("model_number")) << json.constData();
}

TEST(JsonHelpers, ParseMessageGivesTheTopLevelObject)
{
    EXPECT_EQ(jsonParseMessage(msg::Message("s", "{\"a\":\"b\"}")), (QJsonObject { { "a", "b" } }));
    for (const QByteArray& data : { QByteArray("[1,2]"), QByteArray("42"), QByteArray("\"text\""), QByteArray("{broken"),
                                   QByteArray() })
        EXPECT_TRUE(jsonParseMessage(msg::Message("s", data)).isEmpty()) << data.constData();
}
