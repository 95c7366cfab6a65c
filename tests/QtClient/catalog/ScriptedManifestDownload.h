#pragma once

// A server connection whose manifest downloads are scripted: every call is recorded as
// "<path> <id> <kind> <flag>" and answered by the callback (0 without one).

#include "QtClient/connection/ServerConnection.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace bvtest {

class ScriptedManifestDownload : public BV::ServerConnection {
public:
    using ServerConnection::ServerConnection;

    int downloadManifestFileDirectlyFromServer(const QString& path, ucgid_t id, char kind, uint flag) override
    {
        calls.append(QStringLiteral("%1 %2 %3 %4").arg(path).arg(id.value()).arg(QLatin1Char(kind)).arg(flag));
        return download ? download(path) : 0;
    }

    std::function<int(const QString&)> download;
    QStringList calls;
};

} // namespace bvtest
