#pragma once

// Compact JSON text written member by member, in the order given (QJsonObject sorts its keys).
// No blanks between tokens; texts escaped as JSON requires ("\"", "\\", control characters) and
// otherwise written as UTF-8; reals in their shortest round-trip form, with ".0" when whole.

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <optional>
#include <vector>

namespace kiosk::protocol {

class JsonWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The member name of the value that follows.
    void key(QLatin1String name);

    void null();
    void value(bool flag);
    void value(qint64 number);
    // Not finite: null, as JSON has no such number.
    void value(double number);
    void value(const QString& text);

    template <typename T>
    void value(const std::optional<T>& optional)
    {
        if (optional)
            value(*optional);
        else
            null();
    }

    template <typename T>
    void member(QLatin1String name, const T& v)
    {
        key(name);
        value(v);
    }

    const QByteArray& text() const { return m_text; }
    QByteArray take() { return std::move(m_text); }

private:
    void separate();

    QByteArray m_text;
    // Per open object or array: whether a value has been written in it.
    std::vector<bool> m_hasValue;
    bool m_afterKey = false;
};

// The shortest text that reads back as the same double, as JavaScript prints numbers ("0.5",
// "1.0", "1e+21", "1e-7").
QByteArray formatJsonReal(double number);

} // namespace kiosk::protocol
