#include "kiosk/services/ServiceRegistry.h"

namespace kiosk {

ServiceRegistry& ServiceRegistry::instance()
{
    static ServiceRegistry registry;
    return registry;
}

} // namespace kiosk
