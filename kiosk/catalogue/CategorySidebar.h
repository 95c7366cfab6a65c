#pragma once

// The catalogue's left area: the tree of the categories that hold items, below an entry for all
// categories, and at the bottom the entry that opens the device information. Choosing a row sets
// the category filter; rows with sub-categories expand and collapse. The tree scrolls both
// ways, and its rows are as wide as the visible width plus the extra width that the catalogue
// keeps (DesktopSidebarScrollUtils), so that a highlight spans the scrolled content.

#include "kiosk/filters/SearchAndFilter.h"
#include "kiosk/models/FilesetCategories.h"
#include "kiosk/widgets/Assets.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kiosk {

class CategoryLabel;
class MultiScrollbar;
class ScrollController;
class SvgIcon;

// Id 0, "All Categories" in the active language, the grid icon, no parent.
FilesetCategoryModel allCategoriesEntry(const QObject* context);

// One category's row and, while expanded, the rows of its sub-categories below it.
class DesktopCategoryAccordion : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 40;
    static constexpr int kIndentStep = 24;

    DesktopCategoryAccordion(SearchAndFilter& filters, const FilesetCategoryModel& category, int rowWidth,
                             int indentation, std::function<void()> onToggle, QWidget* parent = nullptr);
    ~DesktopCategoryAccordion() override;

    const FilesetCategoryModel& category() const { return m_category; }
    // The category of the row is the all-categories entry (id 0).
    bool isGlobalCategory() const { return m_category.id == 0; }
    const std::optional<FilesetCategoryModel>& selectedCategory() const { return m_filters.category.value(); }
    // What a tap does: the all-categories entry empties the category filter, any other row sets
    // it to its category.
    void setCategory();
    // The all-categories entry while the filter is empty; any other row while the filter holds
    // a category equal to its own.
    bool isSelected() const;

    bool hasSubCategories() const { return !m_category.children.isEmpty(); }
    bool isExpanded() const { return m_expanded; }
    bool isHovered() const { return m_hovered; }
    // Calls the toggle callback, then expands or collapses.
    void toggle();

    // The 40-pixel row itself (taps, double taps, hover).
    QWidget* row() const { return m_row; }
    // The caret; null without sub-categories.
    QToolButton* caret() const { return m_caret; }
    CategoryLabel* label() const { return m_label; }
    // The rows of the sub-categories, sorted by name (made when first expanded).
    QList<DesktopCategoryAccordion*> subRows() const { return m_subRows; }
    // The row's background now; invalid when it has none.
    QColor rowBackground() const;
    int indentation() const { return m_indentation; }

    void setRowWidth(int rowWidth);
    // The same category from a newer tree: the row keeps its expanded flag and its sub-rows
    // that are still there.
    void updateCategory(const FilesetCategoryModel& category);

    // The row's parts below.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLabel();
    void syncSubRows();
    void redraw();
    void applyRowWidth();

    SearchAndFilter& m_filters;
    FilesetCategoryModel m_category;
    int m_rowWidth;
    int m_indentation;
    std::function<void()> m_onToggle;
    bool m_expanded = false;
    bool m_hovered = false;
    QWidget* m_row;
    QToolButton* m_caret = nullptr;
    QWidget* m_caretSpace = nullptr;
    CategoryLabel* m_label = nullptr;
    QWidget* m_subArea;
    QVBoxLayout* m_subLayout;
    QList<DesktopCategoryAccordion*> m_subRows;
    std::unique_ptr<FilterUtils> m_subscription;
};

// The all-categories entry and the tree's top-level categories sorted by name, each with its
// rows below, scrolling both ways.
class DesktopCategoriesList : public QWidget {
    Q_OBJECT
public:
    // Space above and below the rows.
    static constexpr int kVerticalPadding = 22;

    DesktopCategoriesList(SearchAndFilter& filters, ScrollController* horizontal, std::function<void()> onToggle,
                          int extraWidth = 0, QWidget* parent = nullptr);
    ~DesktopCategoriesList() override;

    // None: only the all-categories entry.
    void setCategories(const std::optional<FilesetCategories>& categories);
    void setExtraWidth(int extraWidth);
    int rowWidth() const;

    QList<DesktopCategoryAccordion*> topRows() const { return m_rows; }
    // Every row of the tree made so far, depth first.
    QList<DesktopCategoryAccordion*> allRows() const;
    // The row of the category; null when none is made.
    DesktopCategoryAccordion* rowOf(qint64 categoryId) const;
    MultiScrollbar* scrollbars() const { return m_scrollbars; }
    ScrollController* verticalController() const { return m_vertical; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyRowWidths();

    SearchAndFilter& m_filters;
    std::function<void()> m_onToggle;
    int m_extraWidth;
    ScrollController* m_vertical;
    QWidget* m_content;
    QVBoxLayout* m_rowsLayout;
    MultiScrollbar* m_scrollbars;
    QList<DesktopCategoryAccordion*> m_rows;
};

// The entry at the bottom of the sidebar that opens the device information.
class DeviceInfoEntry : public QAbstractButton {
    Q_OBJECT
public:
    explicit DeviceInfoEntry(QWidget* parent = nullptr);

    // Named "information-button".
    SvgIcon* icon() const { return m_icon; }
    QString text() const;
    QLabel* label() const { return m_text; }
    // The tint over the entry now: the primary colour at 12 % pressed, 4 % hovered, else none.
    QColor overlay() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SvgIcon* m_icon;
    QLabel* m_text;
    bool m_hovered = false;
};

class DesktopHomeSidebar : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The catalogue's; the sidebar's horizontal scrolling follows it.
        ScrollController* horizontalController = nullptr;
        int extraWidth = 0;
        // Called when a row is expanded or collapsed, before it changes.
        std::function<void()> onToggleCategory;
        // Opens the device information page over the context's page stack.
        std::function<void(QWidget* context)> openDeviceInfo;
    };

    DesktopHomeSidebar(SearchAndFilter& filters, Options options, QWidget* parent = nullptr);

    void setCategories(const std::optional<FilesetCategories>& categories);
    // After a failed refresh only the all-categories entry is listed.
    void setLoadFailed(bool failed);
    // While loading a progress indicator stands in place of the tree.
    void setLoading(bool loading);
    void setExtraWidth(int extraWidth);

    bool isLoading() const { return m_loading; }
    DesktopCategoriesList* categoriesList() const { return m_list; }
    QWidget* progressIndicator() const { return m_progress; }
    DeviceInfoEntry* deviceInfoEntry() const { return m_deviceInfo; }

private:
    void showTree();

    Options m_options;
    std::optional<FilesetCategories> m_categories;
    bool m_loadFailed = false;
    bool m_loading = false;
    QWidget* m_progress;
    DesktopCategoriesList* m_list;
    DeviceInfoEntry* m_deviceInfo;
};

} // namespace kiosk
