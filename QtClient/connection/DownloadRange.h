#pragma once

// A byte range of one HTTPS download.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace BV::client {

struct DownloadRange {
    quint64 start = 0;
    // The last byte, inclusive, when present.
    std::optional<quint64> end;

    // The "Range" header value: empty for a whole file (start 0, no end); otherwise "bytes=%1-"
    // with the start, followed by the end when present.
    QByteArray toHttpHeader() const
    {
        if (start == 0 && !end)
            return QByteArray();
        QByteArray header = "bytes=" + QByteArray::number(start) + '-';
        if (end)
            header += QByteArray::number(*end);
        return header;
    }

    friend bool operator==(const DownloadRange&, const DownloadRange&) = default;
};

} // namespace BV::client
