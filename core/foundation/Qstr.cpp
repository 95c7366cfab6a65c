#include "core/foundation/Qstr.h"

#include <QtGlobal>

#include <array>

namespace qstr_detail {

namespace {

struct Marker {
    qsizetype position;
    qsizetype length;
    int number;
};

// Finds the markers the way QString::arg does: "%", an optional "L", then one or two digits.
QList<Marker> findMarkers(const QString& text)
{
    QList<Marker> markers;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        if (text.at(i) != QLatin1Char('%')) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        qsizetype c = i + 1;
        if (c < size && text.at(c) == QLatin1Char('L'))
            ++c;
        if (c >= size || text.at(c).digitValue() < 0) {
            i = start + 1;
            continue;
        }
        int number = text.at(c).digitValue();
        ++c;
        if (c < size && text.at(c).digitValue() >= 0) {
            number = number * 10 + text.at(c).digitValue();
            ++c;
        }
        markers.append({ start, c - start, number });
        i = c;
    }
    return markers;
}

} // namespace

QString substitute(const QString& format, const QString* values, std::size_t count)
{
    const QList<Marker> markers = findMarkers(format);

    // Which value fills which marker number: the k-th lowest distinct number takes value k.
    std::array<int, 100> valueForNumber;
    valueForNumber.fill(-1);
    std::array<bool, 100> present {};
    for (const Marker& marker : markers)
        present[static_cast<std::size_t>(marker.number)] = true;
    std::size_t assigned = 0;
    for (std::size_t number = 0; number < present.size() && assigned < count; ++number) {
        if (present[number])
            valueForNumber[number] = static_cast<int>(assigned++);
    }
    for (std::size_t extra = assigned; extra < count; ++extra)
        qWarning("QString::arg: Argument missing: %ls, %ls", qUtf16Printable(format),
                 qUtf16Printable(values[extra]));

    if (assigned == 0)
        return format;

    QString result;
    qsizetype length = format.size();
    for (const Marker& marker : markers) {
        const int index = valueForNumber[static_cast<std::size_t>(marker.number)];
        if (index >= 0)
            length += values[index].size() - marker.length;
    }
    result.reserve(length);
    qsizetype copied = 0;
    for (const Marker& marker : markers) {
        const int index = valueForNumber[static_cast<std::size_t>(marker.number)];
        if (index < 0)
            continue;
        result.append(QStringView(format).mid(copied, marker.position - copied));
        result.append(values[index]);
        copied = marker.position + marker.length;
    }
    result.append(QStringView(format).mid(copied));
    return result;
}

} // namespace qstr_detail

QString toArg(const QVariantMap& value)
{
    QStringList entries;
    entries.reserve(value.size());
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        entries.append(qstr("[%1]: %2", it.key(), toArg(it.value())));
    return QLatin1Char('{') + entries.join(QStringLiteral(",\n ")) + QLatin1Char('}');
}

QString toArg(const QVariant& value)
{
    if (value.canConvert<QVariantMap>())
        return toArg(value.toMap());
    if (value.typeId() == QMetaType::QString || !value.canConvert<QVariantList>())
        return value.toString();
    return toArg(value.toList());
}
