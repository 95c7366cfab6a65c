#include "core/transport/ReflectionJson.h"

#include <QByteArray>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace pb = google::protobuf;

namespace BV::ReflectionJson {

namespace {

// Deeper messages and values are left to the converter, which has limits of its own.
constexpr int kMaxDepth = 32;
constexpr char kHexDigits[] = "0123456789abcdef";

// Well-known types have JSON forms of their own.
bool isWellKnown(const pb::Descriptor* type)
{
    return type->file()->package() == "google.protobuf";
}

bool isDigit(char character)
{
    return character >= '0' && character <= '9';
}

// The code point of the valid UTF-8 sequence at `*at`, which moves past it; -1 for an overlong
// form, a surrogate, a value beyond U+10FFFF or a sequence cut short.
int32_t nextCodePoint(std::string_view text, size_t* at)
{
    const size_t start = *at;
    const auto byte = [&text](size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(start);
    if (lead < 0x80) {
        *at = start + 1;
        return lead;
    }
    size_t length = 0;
    int32_t codePoint = 0;
    int32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        smallest = 0x10000;
    } else {
        return -1;
    }
    if (text.size() - start < length)
        return -1;
    for (size_t index = start + 1; index < start + length; ++index) {
        if ((byte(index) & 0xC0) != 0x80)
            return -1;
        codePoint = (codePoint << 6) | (byte(index) & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return -1;
    *at = start + length;
    return codePoint;
}

void appendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// ---- Printing ----------------------------------------------------------------------------

// Printable ASCII that the converter writes as it is.
bool isPlainAscii(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != '<' && byte != '>';
}

// Code points beyond ASCII that the converter writes as \u escapes.
bool isEscapedBeyondAscii(int32_t codePoint)
{
    static constexpr std::pair<int32_t, int32_t> ranges[] = {
        { 0x7F, 0x9F },       { 0xAD, 0xAD },       { 0x600, 0x603 },     { 0x6DD, 0x6DD },
        { 0x70F, 0x70F },     { 0x17B4, 0x17B5 },   { 0x200B, 0x200F },   { 0x2028, 0x202E },
        { 0x2060, 0x2064 },   { 0x206A, 0x206F },   { 0xFEFF, 0xFEFF },   { 0xFFF9, 0xFFFB },
        { 0x1D173, 0x1D17A }, { 0xE0001, 0xE0001 }, { 0xE0020, 0xE007F },
    };
    for (const auto& [first, last] : ranges) {
        if (codePoint >= first && codePoint <= last)
            return true;
    }
    return false;
}

void appendUnitEscape(std::string& out, uint32_t unit)
{
    const char escape[] = { '\\', 'u', kHexDigits[(unit >> 12) & 0xF], kHexDigits[(unit >> 8) & 0xF],
                            kHexDigits[(unit >> 4) & 0xF], kHexDigits[unit & 0xF] };
    out.append(escape, sizeof escape);
}

// False for text that is not valid UTF-8.
bool appendString(std::string& out, std::string_view text)
{
    out += '"';
    size_t at = 0;
    while (at < text.size()) {
        const size_t runStart = at;
        while (at < text.size() && isPlainAscii(static_cast<unsigned char>(text[at])))
            ++at;
        out.append(text, runStart, at - runStart);
        if (at == text.size())
            break;
        const size_t start = at;
        const auto byte = static_cast<unsigned char>(text[at]);
        const int32_t codePoint = byte < 0x80 ? text[at++] : nextCodePoint(text, &at);
        switch (codePoint) {
        case -1:
            return false;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (codePoint < 0x20 || codePoint == '<' || codePoint == '>' || isEscapedBeyondAscii(codePoint)) {
                if (codePoint >= 0x10000) {
                    const uint32_t offset = static_cast<uint32_t>(codePoint) - 0x10000;
                    appendUnitEscape(out, 0xD800 + (offset >> 10));
                    appendUnitEscape(out, 0xDC00 + (offset & 0x3FF));
                } else {
                    appendUnitEscape(out, static_cast<uint32_t>(codePoint));
                }
            } else {
                out.append(text, start, at - start);
            }
            break;
        }
    }
    out += '"';
    return true;
}

template <class T>
void appendInteger(std::string& out, T value)
{
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// The converter's form of a finite number: `digits` significant digits when they read back as the
// same value, else `moreDigits`; the names of the values that are not finite, in quotes. The
// converter reads a float back with the C library, which fails on a subnormal result.
template <class T>
void appendReal(std::string& out, T value, int digits, int moreDigits)
{
    if (std::isnan(value)) {
        out += "\"NaN\"";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        return;
    }
    char text[48];
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits).ptr;
    T readBack {};
    std::from_chars(text, end, readBack);
    if (readBack != value || (std::is_same_v<T, float> && std::fpclassify(value) == FP_SUBNORMAL))
        end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, moreDigits).ptr;
    out.append(text, end);
}

// The converter reads a float back in the C library's current locale: under another decimal
// mark it never reads the short form.
bool hasPointRadix()
{
    const char* mark = std::localeconv()->decimal_point;
    return mark && mark[0] == '.' && mark[1] == '\0';
}

// Names written without escaping.
bool isIdentifier(std::string_view name)
{
    for (const char character : name) {
        if (!isDigit(character) && character != '_' && !(character >= 'a' && character <= 'z')
            && !(character >= 'A' && character <= 'Z'))
            return false;
    }
    return !name.empty();
}

class Printer {
public:
    explicit Printer(std::string& out)
        : m_out(out)
    {
    }

    bool message(const pb::Message& message, int level)
    {
        const pb::Reflection* reflection = message.GetReflection();
        if (level > kMaxDepth || isWellKnown(message.GetDescriptor())
            || !reflection->GetUnknownFields(message).empty())
            return false;
        std::vector<const pb::FieldDescriptor*> fields;
        reflection->ListFields(message, &fields);
        m_out += '{';
        for (size_t index = 0; index < fields.size(); ++index) {
            const pb::FieldDescriptor* field = fields[index];
            if (field->is_extension() || field->is_map() || field->type() == pb::FieldDescriptor::TYPE_GROUP
                || !isIdentifier(field->json_name()))
                return false;
            if (index > 0)
                m_out += ',';
            newLine(level + 1);
            m_out += '"';
            m_out += field->json_name();
            m_out += "\": ";
            if (!field->is_repeated()) {
                if (!value(message, field, -1, level + 1))
                    return false;
                continue;
            }
            m_out += '[';
            const int count = reflection->FieldSize(message, field);
            for (int element = 0; element < count; ++element) {
                if (element > 0)
                    m_out += ',';
                newLine(level + 2);
                if (!value(message, field, element, level + 2))
                    return false;
            }
            newLine(level + 1);
            m_out += ']';
        }
        if (!fields.empty())
            newLine(level);
        m_out += '}';
        return true;
    }

private:
    void newLine(int level)
    {
        m_out += '\n';
        m_out.append(static_cast<size_t>(level), ' ');
    }

    // The field's value, or its element at `index` (-1 for a singular field).
    bool value(const pb::Message& message, const pb::FieldDescriptor* field, int index, int level)
    {
        const pb::Reflection* reflection = message.GetReflection();
        const bool element = index >= 0;
        const auto read = [&](auto single, auto repeated) {
            return element ? (reflection->*repeated)(message, field, index) : (reflection->*single)(message, field);
        };
        const auto quoted = [this](auto number) {
            m_out += '"';
            appendInteger(m_out, number);
            m_out += '"';
        };
        switch (field->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32:
            appendInteger(m_out, read(&pb::Reflection::GetInt32, &pb::Reflection::GetRepeatedInt32));
            return true;
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            appendInteger(m_out, read(&pb::Reflection::GetUInt32, &pb::Reflection::GetRepeatedUInt32));
            return true;
        case pb::FieldDescriptor::CPPTYPE_INT64:
            quoted(read(&pb::Reflection::GetInt64, &pb::Reflection::GetRepeatedInt64));
            return true;
        case pb::FieldDescriptor::CPPTYPE_UINT64:
            quoted(read(&pb::Reflection::GetUInt64, &pb::Reflection::GetRepeatedUInt64));
            return true;
        case pb::FieldDescriptor::CPPTYPE_DOUBLE:
            appendReal(m_out, read(&pb::Reflection::GetDouble, &pb::Reflection::GetRepeatedDouble), 15, 17);
            return true;
        case pb::FieldDescriptor::CPPTYPE_FLOAT:
            if (!hasPointRadix())
                return false;
            appendReal(m_out, read(&pb::Reflection::GetFloat, &pb::Reflection::GetRepeatedFloat), 6, 9);
            return true;
        case pb::FieldDescriptor::CPPTYPE_BOOL:
            m_out += read(&pb::Reflection::GetBool, &pb::Reflection::GetRepeatedBool) ? "true" : "false";
            return true;
        case pb::FieldDescriptor::CPPTYPE_ENUM: {
            const int number = read(&pb::Reflection::GetEnumValue, &pb::Reflection::GetRepeatedEnumValue);
            const pb::EnumValueDescriptor* named = field->enum_type()->FindValueByNumber(number);
            if (!named || !isIdentifier(named->name()))
                return false;
            m_out += '"';
            m_out += named->name();
            m_out += '"';
            return true;
        }
        case pb::FieldDescriptor::CPPTYPE_STRING: {
            std::string scratch;
            const std::string& text = element ? reflection->GetRepeatedStringReference(message, field, index, &scratch)
                                              : reflection->GetStringReference(message, field, &scratch);
            if (field->type() != pb::FieldDescriptor::TYPE_BYTES)
                return appendString(m_out, text);
            const QByteArray encoded
                = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())).toBase64();
            m_out += '"';
            m_out.append(encoded.constData(), static_cast<size_t>(encoded.size()));
            m_out += '"';
            return true;
        }
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
            return this->message(element ? reflection->GetRepeatedMessage(message, field, index)
                                         : reflection->GetMessage(message, field),
                                 level);
        }
        return false;
    }

    std::string& m_out;
};

// ---- Parsing -----------------------------------------------------------------------------

// Equal but for letter case and underscores: a spelling the converter may take for the field.
bool mayBeSpellingOf(std::string_view key, std::string_view name)
{
    const auto folded = [](char character) {
        return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
    };
    size_t k = 0;
    size_t n = 0;
    for (;;) {
        while (k < key.size() && key[k] == '_')
            ++k;
        while (n < name.size() && name[n] == '_')
            ++n;
        if (k == key.size() || n == name.size())
            return k == key.size() && n == name.size();
        if (folded(key[k++]) != folded(name[n++]))
            return false;
    }
}

class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    bool document(pb::Message* message)
    {
        space();
        if (!object(message, 0))
            return false;
        space();
        return m_at == m_text.size();
    }

private:
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

    void space()
    {
        while (m_at < m_text.size()
               && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t'))
            ++m_at;
    }

    bool take(char expected)
    {
        if (peek() != expected)
            return false;
        ++m_at;
        return true;
    }

    bool literal(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // The members of an object or the elements of an array up to `close`, each read by `next`.
    template <class Next>
    bool members(char close, const Next& next)
    {
        space();
        if (take(close))
            return true;
        for (;;) {
            if (!next())
                return false;
            space();
            if (take(close))
                return true;
            if (!take(','))
                return false;
            space();
        }
    }

    // A member's name and its colon, up to the value.
    bool name(std::string* key, bool asciiOnly)
    {
        if (!string(key, asciiOnly))
            return false;
        space();
        if (!take(':'))
            return false;
        space();
        return true;
    }

    bool object(pb::Message* message, int depth)
    {
        if (depth > kMaxDepth || !take('{'))
            return false;
        const pb::Descriptor* type = message->GetDescriptor();
        return members('}', [&] {
            std::string key;
            if (!name(&key, true))
                return false;
            if (const pb::FieldDescriptor* field = find(type, key))
                return member(message, field, depth);
            for (int index = 0; index < type->field_count(); ++index) {
                if (mayBeSpellingOf(key, type->field(index)->name()))
                    return false;
            }
            return skipValue(depth + 1);
        });
    }

    // The field of the schema name or the JSON name.
    static const pb::FieldDescriptor* find(const pb::Descriptor* type, const std::string& key)
    {
        if (const pb::FieldDescriptor* field = type->FindFieldByName(key))
            return field;
        if (const pb::FieldDescriptor* field = type->FindFieldByCamelcaseName(key); field && field->json_name() == key)
            return field;
        for (int index = 0; index < type->field_count(); ++index) {
            if (type->field(index)->json_name() == key)
                return type->field(index);
        }
        return nullptr;
    }

    bool member(pb::Message* message, const pb::FieldDescriptor* field, int depth)
    {
        if (literal("null"))
            return true;
        if (field->is_map() || field->type() == pb::FieldDescriptor::TYPE_GROUP
            || field->type() == pb::FieldDescriptor::TYPE_BYTES
            || (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && isWellKnown(field->message_type())))
            return false;
        const pb::Reflection* reflection = message->GetReflection();
        if (field->is_repeated()) {
            if (reflection->FieldSize(*message, field) > 0 || !take('['))
                return false;
            return members(']', [&] { return value(message, field, depth); });
        }
        const pb::OneofDescriptor* oneof = field->containing_oneof();
        if (reflection->HasField(*message, field) || (oneof && reflection->HasOneof(*message, oneof)))
            return false;
        return value(message, field, depth);
    }

    // One value of the field's kind: set, or added to a repeated field.
    bool value(pb::Message* message, const pb::FieldDescriptor* field, int depth)
    {
        const pb::Reflection* reflection = message->GetReflection();
        const bool add = field->is_repeated();
        switch (field->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
            return object(add ? reflection->AddMessage(message, field) : reflection->MutableMessage(message, field),
                          depth + 1);
        case pb::FieldDescriptor::CPPTYPE_STRING: {
            std::string text;
            if (!string(&text, false))
                return false;
            add ? reflection->AddString(message, field, std::move(text))
                : reflection->SetString(message, field, std::move(text));
            return true;
        }
        case pb::FieldDescriptor::CPPTYPE_BOOL: {
            const bool isTrue = literal("true");
            if (!isTrue && !literal("false"))
                return false;
            add ? reflection->AddBool(message, field, isTrue) : reflection->SetBool(message, field, isTrue);
            return true;
        }
        case pb::FieldDescriptor::CPPTYPE_ENUM: {
            std::string name;
            if (!string(&name, true))
                return false;
            const pb::EnumValueDescriptor* named = field->enum_type()->FindValueByName(name);
            if (!named)
                return false;
            add ? reflection->AddEnum(message, field, named) : reflection->SetEnum(message, field, named);
            return true;
        }
        case pb::FieldDescriptor::CPPTYPE_INT32:
            return number<int32_t>(message, field, false, &pb::Reflection::SetInt32, &pb::Reflection::AddInt32);
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            return number<uint32_t>(message, field, false, &pb::Reflection::SetUInt32, &pb::Reflection::AddUInt32);
        case pb::FieldDescriptor::CPPTYPE_INT64:
            return number<int64_t>(message, field, true, &pb::Reflection::SetInt64, &pb::Reflection::AddInt64);
        case pb::FieldDescriptor::CPPTYPE_UINT64:
            return number<uint64_t>(message, field, true, &pb::Reflection::SetUInt64, &pb::Reflection::AddUInt64);
        case pb::FieldDescriptor::CPPTYPE_DOUBLE: {
            double real = 0;
            if (!this->real(&real, std::numeric_limits<double>::digits10))
                return false;
            add ? reflection->AddDouble(message, field, real) : reflection->SetDouble(message, field, real);
            return true;
        }
        case pb::FieldDescriptor::CPPTYPE_FLOAT: {
            // Read as a double and narrowed, as the converter does.
            double real = 0;
            if (!this->real(&real, std::numeric_limits<float>::digits10)
                || std::fabs(real) > std::numeric_limits<float>::max())
                return false;
            const float narrowed = static_cast<float>(real);
            add ? reflection->AddFloat(message, field, narrowed) : reflection->SetFloat(message, field, narrowed);
            return true;
        }
        }
        return false;
    }

    template <class T>
    bool number(pb::Message* message, const pb::FieldDescriptor* field, bool quotedToo,
                void (pb::Reflection::*set)(pb::Message*, const pb::FieldDescriptor*, T) const,
                void (pb::Reflection::*add)(pb::Message*, const pb::FieldDescriptor*, T) const)
    {
        T read {};
        if (!integer(&read, quotedToo))
            return false;
        const pb::Reflection* reflection = message->GetReflection();
        (reflection->*(field->is_repeated() ? add : set))(message, field, read);
        return true;
    }

    // One or more decimal digits.
    bool digits()
    {
        if (!isDigit(peek()))
            return false;
        while (isDigit(peek()))
            ++m_at;
        return true;
    }

    // A JSON number's sign and integer digits: no leading zero.
    bool integerPart()
    {
        take('-');
        if (take('0'))
            return !isDigit(peek());
        return digits();
    }

    // A JSON integer without fraction or exponent, in the range of T; in quotes too when
    // `quotedToo`. The converter reads "-0" and numbers with a fraction or an exponent by rules of
    // its own.
    template <class T>
    bool integer(T* value, bool quotedToo)
    {
        const bool quoted = quotedToo && take('"');
        const size_t start = m_at;
        if (!integerPart())
            return false;
        if (peek() == '.' || peek() == 'e' || peek() == 'E')
            return false;
        const std::string_view text = m_text.substr(start, m_at - start);
        if (text == "-0")
            return false;
        const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), *value);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size())
            return false;
        return !quoted || take('"');
    }

    // A finite JSON number; an integer only of at most `integerDigits` digits (exact in the
    // field's type, as the converter's conversion requires), and not "-0" (which it reads as 0).
    bool real(double* value, int integerDigits)
    {
        const size_t start = m_at;
        if (!integerPart())
            return false;
        const size_t integerEnd = m_at;
        bool integral = true;
        if (take('.')) {
            integral = false;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++m_at;
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        const std::string_view text = m_text.substr(start, m_at - start);
        if (integral) {
            const size_t count = integerEnd - start - (m_text[start] == '-' ? 1 : 0);
            if (count > static_cast<size_t>(integerDigits) || text == "-0")
                return false;
        }
        const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), *value);
        return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(*value);
    }

    // A JSON string: escapes of ASCII characters only; text beyond ASCII when it is valid UTF-8
    // and not `asciiOnly`.
    bool string(std::string* text, bool asciiOnly)
    {
        if (!take('"'))
            return false;
        for (;;) {
            const size_t runStart = m_at;
            while (m_at < m_text.size()) {
                const auto byte = static_cast<unsigned char>(m_text[m_at]);
                if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\')
                    break;
                ++m_at;
            }
            text->append(m_text, runStart, m_at - runStart);
            if (m_at == m_text.size())
                return false;
            const auto byte = static_cast<unsigned char>(m_text[m_at]);
            if (byte == '"') {
                ++m_at;
                return true;
            }
            if (byte < 0x20)
                return false;
            if (byte >= 0x80) {
                const size_t start = m_at;
                if (asciiOnly || nextCodePoint(m_text, &m_at) < 0)
                    return false;
                text->append(m_text, start, m_at - start);
                continue;
            }
            ++m_at;
            const char escaped = peek();
            ++m_at;
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                *text += escaped;
                break;
            case 'b':
                *text += '\b';
                break;
            case 'f':
                *text += '\f';
                break;
            case 'n':
                *text += '\n';
                break;
            case 'r':
                *text += '\r';
                break;
            case 't':
                *text += '\t';
                break;
            case 'u': {
                uint32_t codePoint = 0;
                if (!unit(&codePoint) || (asciiOnly && codePoint >= 0x80) || (codePoint >= 0xDC00 && codePoint <= 0xDFFF))
                    return false;
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    uint32_t low = 0;
                    if (!literal("\\u") || !unit(&low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(*text, codePoint);
                break;
            }
            default:
                return false;
            }
        }
    }

    // The four hexadecimal digits of a \u escape.
    bool unit(uint32_t* value)
    {
        const std::string_view hex = m_text.substr(m_at, 4);
        const std::from_chars_result result = std::from_chars(hex.data(), hex.data() + hex.size(), *value, 16);
        if (hex.size() != 4 || result.ptr != hex.data() + 4 || hex.front() == '-')
            return false;
        m_at += 4;
        return true;
    }

    // Any JSON value, read and dropped.
    bool skipValue(int depth)
    {
        if (depth > kMaxDepth)
            return false;
        switch (peek()) {
        case '{':
            ++m_at;
            return members('}', [&] {
                std::string key;
                return name(&key, false) && skipValue(depth + 1);
            });
        case '[':
            ++m_at;
            return members(']', [&] { return skipValue(depth + 1); });
        case '"': {
            std::string text;
            return string(&text, false);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            double number = 0;
            return real(&number, std::numeric_limits<int>::max());
        }
        }
    }

    std::string_view m_text;
    size_t m_at = 0;
};

} // namespace

bool print(const pb::Message& message, std::string* json)
{
    json->clear();
    json->reserve(256);
    Printer printer(*json);
    if (!printer.message(message, 0))
        return false;
    *json += '\n';
    return true;
}

bool parse(std::string_view json, pb::Message* message)
{
    if (isWellKnown(message->GetDescriptor()))
        return false;
    const std::unique_ptr<pb::Message> fresh(message->New());
    Reader reader(json);
    if (!reader.document(fresh.get()))
        return false;
    message->GetReflection()->Swap(message, fresh.get());
    return true;
}

} // namespace BV::ReflectionJson
