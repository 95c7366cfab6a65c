#include "core/filesets/KioskTools.h"

#include "brevane/bv_gpb/KioskProtocol.pb.h"

unsigned int KioskTools::findFirstCategoryWithName(const QString& name, const gpb_kiosk::KioskCategoryResponse& list)
{
    const std::string wanted = name.toStdString();
    for (const gpb_kiosk::KioskCategory& category : list.categories()) {
        if (category.name() == wanted)
            return category.id();
    }
    return 0;
}
