#include "core/net/NetMetrics.h"

#include "core/foundation/DLog.h"
#include "core/system/Monitoring.h"

#include <exception>

namespace BV {

void addToCounter(const char* name, const char* help, const prometheus::Labels& labels, double value,
                  const char* caller)
{
    try {
        Monitoring::Counter(Monitoring::Builder<Monitoring::Counter>(name).Help(help).create().Add(labels))
            .increment(value);
    } catch (const std::exception& error) {
        DLOG(INFO, "%1 failed to update monitoring value: %2", caller, error.what());
    }
}

} // namespace BV
