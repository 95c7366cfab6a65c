#pragma once

// The message formatter: qstr(format, values...) fills the place markers %1..%99 of a
// format text with the values, each turned into text by toArg.
//
// toArg overloads for the system's own types live beside those types, in the type's
// namespace, so that qstr finds them by argument-dependent lookup.

#include <QByteArray>
#include <QChar>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

namespace qstr_detail {

template <class T>
inline constexpr bool always_false = false;

template <class T>
inline constexpr bool is_char_like
    = std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>
    || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>
    || std::is_same_v<T, wchar_t>;

inline QString fromUtf8Bounded(const char* text, std::size_t capacity)
{
    std::size_t length = 0;
    while (length < capacity && text[length] != '\0')
        ++length;
    return QString::fromUtf8(text, static_cast<qsizetype>(length));
}

inline QString fromUtf16Bounded(const char16_t* text, std::size_t capacity)
{
    std::size_t length = 0;
    while (length < capacity && text[length] != u'\0')
        ++length;
    return QString::fromUtf16(text, static_cast<qsizetype>(length));
}

// Fills the markers in one pass: values[k] fills every occurrence of the k-th lowest
// marker number of the format. Inserted text is never searched for further markers.
QString substitute(const QString& format, const QString* values, std::size_t count);

// A format text in any of its accepted forms, as a QString.
template <class F>
QString formatText(const F& format)
{
    using T = std::remove_cvref_t<F>;
    if constexpr (std::is_same_v<T, QString>) {
        return format;
    } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
        return fromUtf8Bounded(format, std::extent_v<T>);
    } else if constexpr (std::is_array_v<T>
                         && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char16_t>) {
        return fromUtf16Bounded(format, std::extent_v<T>);
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        return format ? QString::fromUtf8(format) : QString();
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return QString::fromUtf8(format.data(), static_cast<qsizetype>(format.size()));
    } else if constexpr (std::is_same_v<T, QLatin1String> || std::is_same_v<T, QStringView>) {
        return format.toString();
    } else {
        static_assert(always_false<T>, "qstr: unsupported format type");
        return {};
    }
}

} // namespace qstr_detail

// Texts of the standard, Qt and foundation types.

inline QString toArg(const QString& value) { return value; }
inline QString toArg(const std::string& value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}
inline QString toArg(std::string_view value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}
inline QString toArg(const QByteArray& value) { return QString::fromUtf8(value); }
inline QString toArg(QChar value) { return QString(value); }
inline QString toArg(const QStringList& value) { return value.join(QStringLiteral(", ")); }
inline QString toArg(const QUrl& value) { return value.toString(); }
inline QString toArg(const QHostAddress& value) { return value.toString(); }
inline QString toArg(std::chrono::seconds value) { return QString::number(value.count()) + QLatin1Char('s'); }
inline QString toArg(std::chrono::milliseconds value)
{
    return QString::number(value.count()) + QStringLiteral("ms");
}
QString toArg(const QVariant& value);
QString toArg(const QVariantMap& value);

// The generic rule, for the built-in types: character arrays and pointers as UTF-8 (or UTF-16)
// text up to the first zero, never past the array's end; char as the character itself; bool as
// 1 or 0; other integers and enumerations as decimal numbers; floating point as 'g' with six
// significant digits.
template <class T>
QString toArg(const T& value)
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_array_v<U>) {
        using E = std::remove_cv_t<std::remove_extent_t<U>>;
        if constexpr (std::is_same_v<E, char>)
            return qstr_detail::fromUtf8Bounded(value, std::extent_v<U>);
        else if constexpr (std::is_same_v<E, char16_t>)
            return qstr_detail::fromUtf16Bounded(value, std::extent_v<U>);
        else
            static_assert(qstr_detail::always_false<T>, "toArg: unsupported array type");
    } else if constexpr (std::is_pointer_v<U>) {
        using E = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::is_same_v<E, char>)
            return value ? QString::fromUtf8(value) : QString();
        else if constexpr (std::is_same_v<E, char16_t>)
            return value ? QString::fromUtf16(value) : QString();
        else
            static_assert(qstr_detail::always_false<T>, "toArg: unsupported pointer type");
    } else if constexpr (std::is_same_v<U, bool>) {
        return value ? QStringLiteral("1") : QStringLiteral("0");
    } else if constexpr (std::is_same_v<U, char>) {
        return QString(QChar::fromLatin1(value));
    } else if constexpr (std::is_enum_v<U>) {
        if constexpr (std::is_signed_v<std::underlying_type_t<U>>)
            return QString::number(static_cast<qlonglong>(value));
        else
            return QString::number(static_cast<qulonglong>(value));
    } else if constexpr (std::is_integral_v<U> && !qstr_detail::is_char_like<U>) {
        if constexpr (std::is_signed_v<U>)
            return QString::number(static_cast<qlonglong>(value));
        else
            return QString::number(static_cast<qulonglong>(value));
    } else if constexpr (std::is_same_v<U, signed char>) {
        return QString::number(static_cast<int>(value));
    } else if constexpr (std::is_same_v<U, unsigned char>) {
        return QString::number(static_cast<unsigned>(value));
    } else if constexpr (std::is_floating_point_v<U>) {
        return QStringLiteral("%1").arg(static_cast<double>(value));
    } else {
        static_assert(qstr_detail::always_false<T>, "toArg: no text conversion for this type");
        return {};
    }
}

// Lists and sets: each element through toArg, joined with ", ".
template <class T>
QString toArg(const QList<T>& values)
{
    QStringList texts;
    texts.reserve(values.size());
    for (const T& value : values)
        texts.append(toArg(value));
    return texts.join(QStringLiteral(", "));
}

template <class T, class H, class E, class A>
QString toArg(const std::unordered_set<T, H, E, A>& values)
{
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(values.size()));
    for (const T& value : values)
        texts.append(toArg(value));
    return texts.join(QStringLiteral(", "));
}

// qstr(format, values...): the format with its markers filled by the values' texts.
// Markers are Qt's: "%" with an optional "L" and one or two decimal digits. The first value
// fills every occurrence of the lowest marker number, the second the next one, and so on; a
// value with no marker left is dropped with a Qt warning.
template <class F, class... Args>
QString qstr(const F& format, Args&&... values)
{
    QString text = qstr_detail::formatText(format);
    if constexpr (sizeof...(Args) == 0) {
        return text;
    } else {
        const QString texts[] = { toArg(std::as_const(values))... };
        return qstr_detail::substitute(text, texts, sizeof...(Args));
    }
}
