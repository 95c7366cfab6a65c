#pragma once

// The top bar's search field and its type and status menus, each on the catalogue's filters.

#include "kiosk/filters/Debounce.h"
#include "kiosk/filters/FilterMenus.h"
#include "kiosk/filters/SearchAndFilter.h"

#include <QComboBox>
#include <QFrame>
#include <QWidget>

#include <memory>

class QLineEdit;
class QToolButton;

namespace kiosk {

class SvgIcon;

// A text field that sets the search filter 300 ms after the last change of its text; its clear
// icon, shown while the filter holds a text, empties the field and the filter at once.
class SearchField : public QFrame {
    Q_OBJECT
public:
    explicit SearchField(SearchAndFilter& filters, QWidget* parent = nullptr);
    ~SearchField() override;

    QLineEdit* lineEdit() const { return m_edit; }
    // Named "clear-search-term".
    QToolButton* clearButton() const { return m_clear; }
    // Named "search-icon".
    SvgIcon* searchIcon() const { return m_icon; }

private:
    void clear();
    void redraw();

    SearchAndFilter& m_filters;
    Debounce m_debounce;
    SvgIcon* m_icon;
    QLineEdit* m_edit;
    QToolButton* m_clear;
    std::unique_ptr<FilterUtils> m_subscription;
};

// The type menu: all types, then the types the catalogue offers. Its entries are made anew from
// the filter whenever the filters change and whenever it opens.
class TypeFilter : public QComboBox {
    Q_OBJECT
public:
    explicit TypeFilter(SearchAndFilter& filters, QWidget* parent = nullptr);
    ~TypeFilter() override;

    // The entries as the menu holds them.
    QList<TypeFilterMap> entries() const { return m_entries; }
    // Makes the entries and the shown entry anew from the filter.
    void refresh();
    void showPopup() override;

private:
    SearchAndFilter& m_filters;
    QList<TypeFilterMap> m_entries;
    bool m_refreshing = false;
    std::unique_ptr<FilterUtils> m_subscription;
};

// The status menu: all statuses, installed, not installed. It keeps its own shown entry.
class StatusFilter : public QComboBox {
    Q_OBJECT
public:
    explicit StatusFilter(SearchAndFilter& filters, QWidget* parent = nullptr);

    QList<StatusFilterEntry> entries() const { return m_entries; }
    void showPopup() override;

private:
    // The texts of the active language.
    void retranslate();

    SearchAndFilter& m_filters;
    QList<StatusFilterEntry> m_entries;
};

// One control of the top bar, 167 pixels wide.
class SearchAndFilterContainer : public QWidget {
public:
    static constexpr int kWidth = 167;
    explicit SearchAndFilterContainer(QWidget* control, QWidget* parent = nullptr);
};

// The search field, the type menu and the status menu in a row, 8 pixels apart, aligned to the
// end of the row.
class DesktopSearchAndFilters : public QWidget {
    Q_OBJECT
public:
    explicit DesktopSearchAndFilters(SearchAndFilter& filters, QWidget* parent = nullptr);

    SearchField* searchField() const { return m_search; }
    TypeFilter* typeFilter() const { return m_type; }
    StatusFilter* statusFilter() const { return m_status; }

private:
    SearchField* m_search;
    TypeFilter* m_type;
    StatusFilter* m_status;
};

} // namespace kiosk
