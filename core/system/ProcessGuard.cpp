#include "core/system/ProcessGuard.h"

#include "core/foundation/Utilities.h"

namespace BV {

QString executeShellScript(const QString& script)
{
    QByteArray output;
    if (!Utilities::readProcessOutput(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, 5000, output))
        return QString();
    return QString::fromUtf8(output);
}

} // namespace BV
