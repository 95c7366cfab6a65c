#include "kiosk/filesets/FilesetAssets.h"

#include <QtGlobal>

// A static library's resources are registered by hand, outside every namespace.
static void registerFilesetAssets()
{
    Q_INIT_RESOURCE(fileset_assets);
}

namespace kiosk {

void initFilesetAssets()
{
    static const bool registered = []() {
        registerFilesetAssets();
        return true;
    }();
    (void)registered;
}

} // namespace kiosk
