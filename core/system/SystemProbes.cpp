#include "core/system/SystemProbes.h"

#include "core/foundation/BVSingleton.h"
#include "core/system/ProcessGuard.h"

namespace BV {

QString defaultsLocale()
{
    if (isUnitTesting())
        return QString();
    // Modifiers such as the currency follow an "@".
    const QString locale = executeShellScript(QStringLiteral("defaults read -g AppleLocale")).trimmed();
    return locale.section(QLatin1Char('@'), 0, 0);
}

} // namespace BV
