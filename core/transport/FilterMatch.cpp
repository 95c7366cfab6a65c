#include "core/transport/FilterMatch.h"

#include <QBuffer>
#include <QDataStream>

namespace BV {

void filterMatchToByteArray(const std::vector<FilterMatch>& matches, QByteArray& bytes, bool wide)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << static_cast<quint32>(matches.size());
    for (const FilterMatch& match : matches) {
        stream << match.smart_filter_id;
        if (wide)
            stream << static_cast<quint64>(match.ucgID.value());
        else
            stream << static_cast<quint32>(match.ucgID.value());
        stream << match.date;
    }
}

void filterMatchFromByteArray(const QByteArray& bytes, std::vector<FilterMatch>& matches)
{
    QDataStream stream(bytes);
    stream.setByteOrder(QDataStream::BigEndian);
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok || count == 0)
        return;
    const bool wide = (bytes.size() - 4) / count == 16;

    for (quint32 i = 0; i < count && !stream.atEnd(); ++i) {
        FilterMatch& match = matches.emplace_back();
        quint32 filterId = 0;
        stream >> filterId;
        if (stream.status() != QDataStream::Ok)
            return;
        match.smart_filter_id = filterId;
        quint64 id = 0;
        if (wide) {
            stream >> id;
        } else {
            quint32 narrow = 0;
            stream >> narrow;
            id = narrow;
        }
        if (stream.status() != QDataStream::Ok)
            return;
        match.ucgID = ucgid_t(id);
        quint32 date = 0;
        stream >> date;
        if (stream.status() != QDataStream::Ok)
            return;
        match.date = date;
    }
}

} // namespace BV
