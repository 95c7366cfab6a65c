#include "platform/ConsoleUser.h"

#include "platform/PlatformRoot.h"

#include <QFile>

namespace BV::Platform {

QString consoleUserFile()
{
    return path(QStringLiteral("/private/var/run/bvcld-console-user"));
}

std::optional<QString> consoleUser()
{
    QFile file(consoleUserFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace BV::Platform
