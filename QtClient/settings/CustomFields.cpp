#include "QtClient/settings/CustomFields.h"

namespace BV {

const QStringList& defaultOldCF()
{
    // A function-local static: its first initialisation is safe against concurrent callers.
    static const QStringList fields { QStringLiteral("department"), QStringLiteral("building"),
                                      QStringLiteral("location"), QStringLiteral("monitor_id") };
    return fields;
}

} // namespace BV
