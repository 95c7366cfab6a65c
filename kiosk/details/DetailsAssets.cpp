#include "kiosk/details/DetailsAssets.h"

#include "kiosk/filesets/FilesetAssets.h"

#include <QtGlobal>

// A static library's resources are registered by hand, outside every namespace.
static void registerDetailsAssets()
{
    Q_INIT_RESOURCE(details_assets);
}

namespace kiosk {

void initDetailsAssets()
{
    static const bool registered = []() {
        registerDetailsAssets();
        return true;
    }();
    (void)registered;
    initFilesetAssets();
}

} // namespace kiosk
