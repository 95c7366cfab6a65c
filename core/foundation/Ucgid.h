#pragma once

// The 64-bit id that the server gives to clients, users and groups; 0 means no id.

#include <QDataStream>
#include <QDebug>
#include <QHashFunctions>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QTextStream>
#include <QVariant>

#include <functional>

class ucgid_t {
public:
    constexpr ucgid_t() = default;
    constexpr ucgid_t(quint64 value)
        : m_value(value)
    {
    }

    constexpr quint64 value() const { return m_value; }
    constexpr explicit operator quint64() const { return m_value; }

    // high * 2^32 + low.
    static constexpr ucgid_t from_2_uint32(quint32 low, quint32 high)
    {
        return ucgid_t((static_cast<quint64>(high) << 32) | low);
    }
    void to_2_uint32(quint32& low, quint32& high) const
    {
        low = static_cast<quint32>(m_value & 0xffffffffu);
        high = static_cast<quint32>(m_value >> 32);
    }

    // A JSON number (exact up to 2^53).
    QJsonValue toJsonValue() const { return QJsonValue(static_cast<double>(m_value)); }
    operator QJsonValue() const { return toJsonValue(); }
    // An integral JSON number; anything else gives 0.
    static ucgid_t fromJsonValue(const QJsonValue& value) { return ucgid_t(static_cast<quint64>(value.toInteger(0))); }

    // 0 gives an invalid variant, any other id an unsigned 64-bit number.
    QVariant toVariant() const { return m_value == 0 ? QVariant() : QVariant(static_cast<qulonglong>(m_value)); }
    operator QVariant() const { return toVariant(); }

    friend constexpr bool operator==(ucgid_t a, ucgid_t b) { return a.m_value == b.m_value; }
    friend constexpr auto operator<=>(ucgid_t a, ucgid_t b) { return a.m_value <=> b.m_value; }

private:
    quint64 m_value = 0;
};

inline size_t qHash(ucgid_t id, size_t seed = 0) noexcept
{
    return qHash(id.value(), seed);
}

template <>
struct std::hash<ucgid_t> {
    size_t operator()(ucgid_t id) const noexcept { return std::hash<quint64>()(id.value()); }
};

inline QString toArg(ucgid_t id)
{
    return QString::number(id.value());
}

inline QTextStream& operator<<(QTextStream& stream, ucgid_t id)
{
    return stream << static_cast<qulonglong>(id.value());
}

inline QDataStream& operator<<(QDataStream& stream, ucgid_t id)
{
    return stream << static_cast<quint64>(id.value());
}

inline QDataStream& operator>>(QDataStream& stream, ucgid_t& id)
{
    quint64 value = 0;
    stream >> value;
    id = ucgid_t(value);
    return stream;
}

inline QDebug operator<<(QDebug debug, ucgid_t id)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << static_cast<qulonglong>(id.value());
    return debug;
}

Q_DECLARE_METATYPE(ucgid_t)
