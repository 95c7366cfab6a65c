#pragma once

// The catalogue's four filters (category, type, status, search text) and which items pass
// them. Every set() tells the filter's subscribers, also when the value did not change, so the
// views that show the filters redraw. The filters live in memory only.

#include "kiosk/filters/SubscribersUtils.h"
#include "kiosk/models/FilesetCategories.h"
#include "kiosk/models/FilesetModels.h"

#include <QList>
#include <QString>

#include <optional>
#include <type_traits>

namespace kiosk {

// An optional value; empty when there is none or it is the empty text.
template <typename T>
class Filter : public SubscribersUtils {
public:
    const std::optional<T>& value() const { return m_value; }

    void set(std::optional<T> value)
    {
        m_value = std::move(value);
        callAllSubscribers();
    }
    void reset() { set(std::nullopt); }

    bool isNotEmpty() const
    {
        if constexpr (std::is_same_v<T, QString>)
            return m_value && !m_value->isEmpty();
        else
            return m_value.has_value();
    }

private:
    std::optional<T> m_value;
};

// A filter with the values it currently offers as options, in the order they were added.
// Changing the options tells no subscriber.
template <typename T>
class FilterWithOptions : public Filter<T> {
public:
    const QList<T>& availableOptions() const { return m_options; }

    void addAvailableOption(const T& option)
    {
        if (!m_options.contains(option))
            m_options.append(option);
    }
    void resetAvailableOptions() { m_options.clear(); }
    // Resets the filter when its value is not an option, also when it has none.
    void resetIfUnavailable()
    {
        const std::optional<T>& current = this->value();
        if (!current || !m_options.contains(*current))
            this->reset();
    }

private:
    QList<T> m_options;
};

class SearchAndFilter {
public:
    SearchAndFilter();
    SearchAndFilter(const SearchAndFilter&) = delete;
    SearchAndFilter& operator=(const SearchAndFilter&) = delete;

    Filter<FilesetCategoryModel> category;
    // Offers the types of the catalogue's items.
    FilterWithOptions<FilesetType> type;
    // Offers installed and notInstalled.
    FilterWithOptions<FilterStatus> status;
    Filter<QString> search;

    // On all four filters.
    void addSubscriber(const Subscriber& subscriber);
    void removeSubscriber(const Subscriber& subscriber);
    // The type filter's options.
    void resetAvailableOptions();
    // Resets the type filter when its value is no longer offered.
    void resetUnavailableFilters();
    // The type, category or status filter is set; the search text does not count.
    bool areNotEmpty() const;
};

// What a view holds to redraw on every change of the filters: its callback is on all four
// filters for as long as the view keeps this object.
class FilterUtils {
public:
    FilterUtils(SearchAndFilter& filters, SubscriberCallback redraw);
    ~FilterUtils();
    FilterUtils(const FilterUtils&) = delete;
    FilterUtils& operator=(const FilterUtils&) = delete;

    SearchAndFilter& filters() const { return m_filters; }

private:
    SearchAndFilter& m_filters;
    Subscriber m_subscriber;
};

// The item passes the category (the chosen category or one below it in the tree), status, search
// and type filters. An item without a status from the daemon never passes.
bool filesetShouldBeDisplayed(const FilesetModel& item, const SearchAndFilter& filters,
                              const FilesetCategories* categories);
// The items that pass, in their order.
QList<FilesetModel> getFilteredFilesets(const QList<FilesetModel>& items, const SearchAndFilter& filters,
                                        const FilesetCategories* categories);

} // namespace kiosk
