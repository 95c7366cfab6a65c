#include "core/http/JsonHelpers.h"

#include "core/bus/Message.h"
#include "core/foundation/DLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <charconv>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace pb = google::protobuf;

namespace {

constexpr char kTypeUrlPrefix[] = "type.googleapis.com";

QByteArray jsonStringLiteral(const QString& text)
{
    // ["..."]: the literal is everything between the brackets.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

bool isDecimalInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool is64BitInteger(const pb::FieldDescriptor* field)
{
    return field->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT64
        || field->cpp_type() == pb::FieldDescriptor::CPPTYPE_UINT64;
}

// Copies JSON text as the protobuf printer wrote it, taking the quotation marks off the values
// of 64-bit integer fields, which the printer always quotes. The descriptor of each object says
// which members those are; members it does not know are copied unchanged.
class Int64Unquoter {
public:
    explicit Int64Unquoter(const std::string& in)
        : m_in(in)
    {
        m_out.reserve(in.size());
    }

    bool run(const pb::Descriptor* descriptor)
    {
        space();
        if (!object(descriptor))
            return false;
        space();
        return m_pos == m_in.size();
    }

    std::string& result() { return m_out; }

private:
    bool atEnd() const { return m_pos >= m_in.size(); }
    char peek() const { return atEnd() ? '\0' : m_in[m_pos]; }

    void space()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t'))
            m_out.push_back(m_in[m_pos++]);
    }

    bool expect(char c)
    {
        if (peek() != c)
            return false;
        m_out.push_back(m_in[m_pos++]);
        return true;
    }

    // A string token, not copied: its raw content (escapes left as they are) goes to `content`.
    bool readString(std::string_view* content)
    {
        if (peek() != '"')
            return false;
        const size_t start = ++m_pos;
        while (!atEnd() && peek() != '"') {
            if (peek() == '\\')
                ++m_pos;
            ++m_pos;
        }
        if (atEnd())
            return false;
        *content = std::string_view(m_in).substr(start, m_pos - start);
        ++m_pos;
        return true;
    }

    bool copyString()
    {
        std::string_view content;
        if (!readString(&content))
            return false;
        m_out.push_back('"');
        m_out.append(content);
        m_out.push_back('"');
        return true;
    }

    // Any value, copied unchanged.
    bool copyValue()
    {
        switch (peek()) {
        case '"':
            return copyString();
        case '{':
            return members([this](std::string_view) { return copyValue(); });
        case '[':
            return elements([this] { return copyValue(); });
        default: {
            const size_t start = m_pos;
            while (!atEnd() && peek() != ',' && peek() != '}' && peek() != ']' && peek() != ' ' && peek() != '\n'
                   && peek() != '\r' && peek() != '\t')
                ++m_pos;
            if (m_pos == start)
                return false;
            m_out.append(m_in, start, m_pos - start);
            return true;
        }
        }
    }

    template <typename ValueFn>
    bool members(ValueFn value)
    {
        if (!expect('{'))
            return false;
        space();
        if (expect('}'))
            return true;
        for (;;) {
            std::string_view key;
            if (!readString(&key))
                return false;
            m_out.push_back('"');
            m_out.append(key);
            m_out.push_back('"');
            space();
            if (!expect(':'))
                return false;
            space();
            if (!value(key))
                return false;
            space();
            if (expect('}'))
                return true;
            if (!expect(','))
                return false;
            space();
        }
    }

    template <typename ValueFn>
    bool elements(ValueFn value)
    {
        if (!expect('['))
            return false;
        space();
        if (expect(']'))
            return true;
        for (;;) {
            if (!value())
                return false;
            space();
            if (expect(']'))
                return true;
            if (!expect(','))
                return false;
            space();
        }
    }

    const pb::FieldDescriptor* findField(const pb::Descriptor* descriptor, std::string_view key) const
    {
        if (key.size() > 2 && key.front() == '[' && key.back() == ']') {
            const pb::FieldDescriptor* extension
                = descriptor->file()->pool()->FindExtensionByName(std::string(key.substr(1, key.size() - 2)));
            return extension && extension->containing_type() == descriptor ? extension : nullptr;
        }
        return descriptor->FindFieldByName(std::string(key));
    }

    bool object(const pb::Descriptor* descriptor)
    {
        return members([this, descriptor](std::string_view key) {
            const pb::FieldDescriptor* field = findField(descriptor, key);
            if (!field)
                return copyValue();
            if (field->is_map()) {
                const pb::FieldDescriptor* mapValue = field->message_type()->map_value();
                return members([this, mapValue](std::string_view) { return single(mapValue); });
            }
            if (field->is_repeated() && peek() == '[')
                return elements([this, field] { return single(field); });
            return single(field);
        });
    }

    // One value of the field (one element of a repeated field).
    bool single(const pb::FieldDescriptor* field)
    {
        if (is64BitInteger(field) && peek() == '"') {
            std::string_view content;
            if (!readString(&content))
                return false;
            if (isDecimalInteger(content)) {
                m_out.append(content);
            } else {
                m_out.push_back('"');
                m_out.append(content);
                m_out.push_back('"');
            }
            return true;
        }
        if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && peek() == '{'
            && field->message_type()->well_known_type() == pb::Descriptor::WELLKNOWNTYPE_UNSPECIFIED)
            return object(field->message_type());
        return copyValue();
    }

    const std::string& m_in;
    size_t m_pos = 0;
    std::string m_out;
};

// The generated pool's resolver lives as long as the process; others are made for the call.
std::shared_ptr<pb::util::TypeResolver> resolverFor(const pb::DescriptorPool* pool)
{
    static const std::shared_ptr<pb::util::TypeResolver> generated(
        pb::util::NewTypeResolverForDescriptorPool(kTypeUrlPrefix, pb::DescriptorPool::generated_pool()));
    if (pool == pb::DescriptorPool::generated_pool())
        return generated;
    return std::shared_ptr<pb::util::TypeResolver>(pb::util::NewTypeResolverForDescriptorPool(kTypeUrlPrefix, pool));
}

// A string as Qt's JSON writer puts it; plain printable ASCII needs no escaping.
void appendJsonString(QByteArray& json, const QString& text)
{
    const qsizetype start = json.size();
    json.resize(start + text.size() + 2);
    char* out = json.data() + start;
    *out++ = '"';
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit < 0x20 || unit >= 0x7F || unit == '"' || unit == '\\') {
            json.truncate(start);
            json += jsonStringLiteral(text);
            return;
        }
        *out++ = static_cast<char>(unit);
    }
    *out = '"';
}

void appendInteger(QByteArray& json, qlonglong value)
{
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    json.append(digits, result.ptr - digits);
}

// The compact JSON text QJsonDocument writes for a map whose values are all booleans, integers
// that fit 64 signed bits, texts or empty: keys in the map's order, which is the document's. False
// for any other value, which the document converts in ways of its own.
bool appendScalarMap(QByteArray& json, const QVariantMap& map)
{
    json.reserve(json.size() + 32 * (map.size() + 1));
    json += '{';
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        if (entry != map.cbegin())
            json += ',';
        appendJsonString(json, entry.key());
        json += ':';
        const QVariant& value = entry.value();
        switch (value.typeId()) {
        case QMetaType::UnknownType:
            json += "null";
            break;
        case QMetaType::Bool:
            json += value.toBool() ? "true" : "false";
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            appendInteger(json, value.toLongLong());
            break;
        case QMetaType::ULongLong:
            if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return false;
            appendInteger(json, value.toLongLong());
            break;
        case QMetaType::QString:
            appendJsonString(json, value.toString());
            break;
        default:
            return false;
        }
    }
    json += '}';
    return true;
}

void logConversionError(const std::string& status)
{
    if (dlog_level_enabled(FATAL))
        dlog_impl(FATAL, qstr("Error during conversion from protobuf message to JSON string: %1", status));
}

} // namespace

QByteArray jsonSerialize(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return {};
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
        return value.toByteArray();
    case QMetaType::QString:
        return jsonStringLiteral(value.toString());
    case QMetaType::QVariantMap: {
        QByteArray json;
        if (appendScalarMap(json, value.toMap()))
            return json;
        break;
    }
    default:
        break;
    }
    return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
}

QByteArray jsonSerialize(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QVariant jsonParse(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError)
        return document.toVariant();

    const QByteArray text = bytes.trimmed();
    if (!text.isEmpty() && text.startsWith('"') && text.endsWith('"')) {
        // The literal between the quotation marks, its escapes decoded.
        const QByteArray inner = text.size() >= 2 ? text.mid(1, text.size() - 2) : QByteArray();
        const QJsonDocument wrapped = QJsonDocument::fromJson("[\"" + inner + "\"]", &error);
        if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1 && wrapped.array().first().isString())
            return wrapped.array().first().toString();
    }
    bool ok = false;
    if (text.contains('.')) {
        const double number = text.toDouble(&ok);
        if (ok)
            return number;
    }
    const qlonglong integer = text.toLongLong(&ok, 10);
    if (ok)
        return integer;
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return {};
}

QByteArray toJson(const pb::Message& message)
{
    pb::util::JsonPrintOptions options;
    options.add_whitespace = true;
    options.preserve_proto_field_names = true;

    // Partial: a message that lacks a required field is still printed (the full serialisers
    // abort on it).
    std::string binary;
    if (!message.SerializePartialToString(&binary)) {
        logConversionError("the message could not be serialised");
        return {};
    }
    const pb::Descriptor* descriptor = message.GetDescriptor();
    std::string json;
    const pb::util::Status status = pb::util::BinaryToJsonString(
        resolverFor(descriptor->file()->pool()).get(), std::string(kTypeUrlPrefix) + '/' + descriptor->full_name(), binary,
        &json, options);
    if (!status.ok()) {
        logConversionError(std::string(status.message()));
        return {};
    }
    Int64Unquoter unquoter(json);
    if (descriptor->well_known_type() != pb::Descriptor::WELLKNOWNTYPE_UNSPECIFIED || !unquoter.run(descriptor))
        return QByteArray::fromStdString(json);
    return QByteArray::fromStdString(unquoter.result());
}

QJsonObject jsonParseMessage(const msg::Message& message)
{
    return QJsonDocument::fromJson(message.data).object();
}
