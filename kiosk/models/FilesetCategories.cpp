#include "kiosk/models/FilesetCategories.h"

#include "kiosk/log/KioskLog.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace kiosk {

bool FilesetCategoryMap::insert(const std::shared_ptr<FilesetCategoryModel>& category)
{
    if (!category || contains(category->id))
        return false;
    m_values.append(category);
    return true;
}

std::shared_ptr<FilesetCategoryModel> FilesetCategoryMap::find(qint64 id) const
{
    for (const auto& category : m_values) {
        if (category->id == id)
            return category;
    }
    return nullptr;
}

QList<qint64> FilesetCategoryMap::keys() const
{
    QList<qint64> ids;
    for (const auto& category : m_values)
        ids.append(category->id);
    return ids;
}

bool FilesetCategoryMap::operator==(const FilesetCategoryMap& other) const
{
    return std::equal(m_values.cbegin(), m_values.cend(), other.m_values.cbegin(), other.m_values.cend(),
                      [](const auto& a, const auto& b) { return *a == *b; });
}

FilesetCategories trimCategories(const QList<FilesetCategoryModel>& categories,
                                 const QList<std::optional<qint64>>& filesetCategoryIds)
{
    // Copies, without children: the tree is built here.
    QHash<qint64, std::shared_ptr<FilesetCategoryModel>> all;
    for (const FilesetCategoryModel& category : categories) {
        if (all.contains(category.id))
            continue;
        auto copy = std::make_shared<FilesetCategoryModel>(category);
        copy->children = FilesetCategoryMap();
        all.insert(category.id, copy);
    }

    QList<qint64> usedIds;
    for (const std::optional<qint64>& id : filesetCategoryIds) {
        if (id && !usedIds.contains(*id))
            usedIds.append(*id);
    }

    LogWriter& log = logger();
    FilesetCategoryMap kept;
    QSet<qint64> cycleRoots;
    for (const qint64 usedId : std::as_const(usedIds)) {
        QSet<qint64> walked;
        std::optional<qint64> next = usedId;
        while (next) {
            const std::shared_ptr<FilesetCategoryModel> category = all.value(*next);
            if (!category) {
                log.e(QStringLiteral("Category ID %1 referenced in filesets is missing from categories list.").arg(*next));
                break;
            }
            walked.insert(category->id);
            kept.insert(category);
            // The server's parents may loop: the walk ends at a category it has met, which goes
            // to the root.
            if (category->parentId && walked.contains(*category->parentId)) {
                const qint64 repeated = *category->parentId;
                log.e(QStringLiteral("Category ID %1 is its own ancestor, using root instead").arg(repeated));
                cycleRoots.insert(repeated);
                break;
            }
            next = category->parentId;
        }
    }

    FilesetCategories result;
    for (const std::shared_ptr<FilesetCategoryModel>& category : kept.values()) {
        if (!category->parentId || cycleRoots.contains(category->id)) {
            result.rootCategories.insert(category);
            continue;
        }
        const std::shared_ptr<FilesetCategoryModel> parent = all.value(*category->parentId);
        if (parent) {
            parent->children.insert(category);
        } else {
            log.e(QStringLiteral("Missing parent category %1, using root instead").arg(*category->parentId));
            result.rootCategories.insert(category);
        }
    }
    result.categoriesById = kept;
    return result;
}

FilesetCategoryMap sortCategories(const FilesetCategoryMap& map)
{
    QList<std::shared_ptr<FilesetCategoryModel>> sorted = map.values();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->name.toLower() < b->name.toLower(); });
    FilesetCategoryMap result;
    for (const auto& category : sorted)
        result.insert(category);
    return result;
}

} // namespace kiosk
