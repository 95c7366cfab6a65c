#include "kiosk/filters/SearchAndFilter.h"

namespace kiosk {

SearchAndFilter::SearchAndFilter()
{
    status.addAvailableOption(FilterStatus::installed);
    status.addAvailableOption(FilterStatus::notInstalled);
}

void SearchAndFilter::addSubscriber(const Subscriber& subscriber)
{
    category.addSubscriber(subscriber);
    type.addSubscriber(subscriber);
    status.addSubscriber(subscriber);
    search.addSubscriber(subscriber);
}

void SearchAndFilter::removeSubscriber(const Subscriber& subscriber)
{
    category.removeSubscriber(subscriber);
    type.removeSubscriber(subscriber);
    status.removeSubscriber(subscriber);
    search.removeSubscriber(subscriber);
}

void SearchAndFilter::resetAvailableOptions()
{
    type.resetAvailableOptions();
}

void SearchAndFilter::resetUnavailableFilters()
{
    type.resetIfUnavailable();
}

bool SearchAndFilter::areNotEmpty() const
{
    return type.isNotEmpty() || category.isNotEmpty() || status.isNotEmpty();
}

FilterUtils::FilterUtils(SearchAndFilter& filters, SubscriberCallback redraw)
    : m_filters(filters)
    , m_subscriber(makeSubscriber(std::move(redraw)))
{
    m_filters.addSubscriber(m_subscriber);
}

// The filters hold the callback weakly: dropping it is enough, and stays safe when the filters
// went away first.
FilterUtils::~FilterUtils() = default;

bool filesetShouldBeDisplayed(const FilesetModel& item, const SearchAndFilter& filters,
                              const FilesetCategories* categories)
{
    const std::optional<FilesetCategoryModel>& chosen = filters.category.value();
    if (chosen && categories) {
        // The tree's own node, so that the sub-categories are the tree's current ones.
        const std::shared_ptr<FilesetCategoryModel> node = categories->categoriesById.find(chosen->id);
        if (!item.matchesCategory(node ? node.get() : &*chosen, categories))
            return false;
    }
    if (!item.matchesStatus(filters.status.value()))
        return false;
    if (!item.matchesSearch(filters.search.value()))
        return false;
    const std::optional<FilesetType>& type = filters.type.value();
    return !type || item.type == *type;
}

QList<FilesetModel> getFilteredFilesets(const QList<FilesetModel>& items, const SearchAndFilter& filters,
                                        const FilesetCategories* categories)
{
    qsizetype passed = 0;
    while (passed < items.size() && filesetShouldBeDisplayed(items.at(passed), filters, categories))
        ++passed;
    // Nothing filtered out: the list itself, shared rather than copied item by item.
    if (passed == items.size())
        return items;
    QList<FilesetModel> shown;
    shown.reserve(items.size() - 1);
    shown.append(items.first(passed));
    for (qsizetype index = passed + 1; index < items.size(); ++index) {
        if (filesetShouldBeDisplayed(items.at(index), filters, categories))
            shown.append(items.at(index));
    }
    return shown;
}

} // namespace kiosk
