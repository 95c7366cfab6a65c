#include "kiosk/protocol/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kiosk::protocol {

void JsonWriter::separate()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_hasValue.empty()) {
        if (m_hasValue.back())
            m_text += ',';
        m_hasValue.back() = true;
    }
}

void JsonWriter::beginObject()
{
    separate();
    m_text += '{';
    m_hasValue.push_back(false);
}

void JsonWriter::endObject()
{
    m_text += '}';
    m_hasValue.pop_back();
}

void JsonWriter::beginArray()
{
    separate();
    m_text += '[';
    m_hasValue.push_back(false);
}

void JsonWriter::endArray()
{
    m_text += ']';
    m_hasValue.pop_back();
}

void JsonWriter::key(QLatin1String name)
{
    separate();
    m_text += '"';
    m_text += QByteArrayView(name.data(), name.size());
    m_text += "\":";
    m_afterKey = true;
}

void JsonWriter::null()
{
    separate();
    m_text += "null";
}

void JsonWriter::value(bool flag)
{
    separate();
    m_text += flag ? "true" : "false";
}

void JsonWriter::value(qint64 number)
{
    separate();
    m_text += QByteArray::number(number);
}

void JsonWriter::value(double number)
{
    if (!std::isfinite(number)) {
        null();
        return;
    }
    separate();
    m_text += formatJsonReal(number);
}

void JsonWriter::value(const QString& text)
{
    separate();
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    m_text.reserve(m_text.size() + utf8.size() + 2);
    m_text += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            m_text += "\\\"";
            break;
        case '\\':
            m_text += "\\\\";
            break;
        case '\b':
            m_text += "\\b";
            break;
        case '\f':
            m_text += "\\f";
            break;
        case '\n':
            m_text += "\\n";
            break;
        case '\r':
            m_text += "\\r";
            break;
        case '\t':
            m_text += "\\t";
            break;
        default:
            if (byte < 0x20) {
                m_text += "\\u00";
                m_text += hex[byte >> 4];
                m_text += hex[byte & 0xf];
            } else {
                m_text += c;
            }
        }
    }
    m_text += '"';
}

QByteArray formatJsonReal(double number)
{
    if (number == 0)
        return std::signbit(number) ? QByteArrayLiteral("-0.0") : QByteArrayLiteral("0.0");
    // Shortest round-trip digits in scientific form: d[.ddd]e±x.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    const QByteArray scientific(buffer, result.ptr - buffer);
    const qsizetype e = scientific.indexOf('e');
    const bool negative = scientific.startsWith('-');
    QByteArray digits = scientific.mid(negative ? 1 : 0, e - (negative ? 1 : 0));
    digits.replace(".", "");
    const int exponent = std::atoi(scientific.constData() + e + 1);

    QByteArray text;
    if (negative)
        text += '-';
    const auto count = static_cast<int>(digits.size());
    if (exponent >= 21 || exponent < -6) {
        text += digits.left(1);
        if (count > 1)
            text += '.' + digits.mid(1);
        text += 'e';
        text += exponent >= 0 ? '+' : '-';
        text += QByteArray::number(std::abs(exponent));
    } else if (exponent < 0) {
        text += "0." + QByteArray(-exponent - 1, '0') + digits;
    } else if (exponent + 1 >= count) {
        text += digits + QByteArray(exponent + 1 - count, '0') + ".0";
    } else {
        text += digits.left(exponent + 1) + '.' + digits.mid(exponent + 1);
    }
    return text;
}

} // namespace kiosk::protocol
