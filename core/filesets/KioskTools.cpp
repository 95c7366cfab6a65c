#include "core/filesets/KioskTools.h"

#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace {

// The category names; "Package Updates" is not in the built-in list.
const QStringList& categoryNames()
{
    static const QStringList names { QStringLiteral("Applications"), QStringLiteral("Utilities"),
                                     QStringLiteral("Scripts"),      QStringLiteral("Policies"),
                                     QStringLiteral("Profiles"),     QStringLiteral("OS Updates"),
                                     QStringLiteral("Media"),        QStringLiteral("Documents"),
                                     QStringLiteral("Package Updates") };
    return names;
}

constexpr int kDefaultCategories = 8;
constexpr unsigned int kFirstDefaultId = 1001;

} // namespace

unsigned int KioskTools::findFirstCategoryWithName(const QString& name, const gpb_kiosk::KioskCategoryResponse& list)
{
    const std::string wanted = name.toStdString();
    for (const gpb_kiosk::KioskCategory& category : list.categories()) {
        if (category.name() == wanted)
            return category.id();
    }
    return 0;
}

gpb_kiosk::KioskCategoryResponse KioskTools::defaultCategoryResponse()
{
    gpb_kiosk::KioskCategoryResponse list;
    for (int index = 0; index < kDefaultCategories; ++index) {
        gpb_kiosk::KioskCategory* category = list.add_categories();
        category->set_id(kFirstDefaultId + unsigned(index));
        category->set_parent_id(0);
        category->set_name(categoryNames().at(index).toStdString());
    }
    return list;
}

bool KioskTools::kioskCategoryResponseIsValid(const gpb_kiosk::KioskCategoryResponse& list)
{
    QHash<unsigned int, unsigned int> parents;
    for (const gpb_kiosk::KioskCategory& category : list.categories()) {
        if (!category.IsInitialized() || parents.contains(category.id()))
            return false;
        parents.insert(category.id(), category.parent_id());
    }
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        QSet<unsigned int> walked { it.key() };
        for (unsigned int parent = it.value(); parent != 0; parent = parents.value(parent)) {
            if (!parents.contains(parent) || walked.contains(parent))
                return false;
            walked.insert(parent);
        }
    }
    return true;
}
