#pragma once

// The catalogue's categories: one category with the categories below it, and the tree of the
// categories that items use (with their ancestors).

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kiosk {

struct FilesetCategoryModel;

// Categories by id, in insertion order (the first insertion of an id keeps its place). Copies
// share the categories, as the tree's levels do.
class FilesetCategoryMap {
public:
    // False, changing nothing, when the id is there already.
    bool insert(const std::shared_ptr<FilesetCategoryModel>& category);
    std::shared_ptr<FilesetCategoryModel> find(qint64 id) const;
    bool contains(qint64 id) const { return find(id) != nullptr; }

    const QList<std::shared_ptr<FilesetCategoryModel>>& values() const { return m_values; }
    QList<qint64> keys() const;
    qsizetype size() const { return m_values.size(); }
    bool isEmpty() const { return m_values.isEmpty(); }

    // The same ids in the same order, with equal categories.
    bool operator==(const FilesetCategoryMap& other) const;

private:
    QList<std::shared_ptr<FilesetCategoryModel>> m_values;
};

struct FilesetCategoryModel {
    qint64 id = 0;
    QString name;
    // "" when the category has none.
    QString iconData;
    // None for a top-level category (the daemon's parent id 0).
    std::optional<qint64> parentId;
    // Filled by trimCategories.
    FilesetCategoryMap children;

    bool operator==(const FilesetCategoryModel&) const = default;
};

struct FilesetCategories {
    FilesetCategoryMap rootCategories;
    FilesetCategoryMap categoriesById;
};

// The categories that items lie in and their ancestors, as a tree. Unknown ids and missing
// parents are logged and end at the root; so does a category met twice on one walk up (a
// parent cycle or a category that is its own parent).
FilesetCategories trimCategories(const QList<FilesetCategoryModel>& categories,
                                 const QList<std::optional<qint64>>& filesetCategoryIds);

// The same categories in the order of their names in lower case.
FilesetCategoryMap sortCategories(const FilesetCategoryMap& map);

} // namespace kiosk
