#pragma once

// A header strip above a list, with a "Search:" bar below its own row (or beside it, where it
// fits in one row).

#include <QList>
#include <QMargins>
#include <QWidget>

class QToolBar;

class ViewSearchBar : public QWidget {
    Q_OBJECT

public:
    explicit ViewSearchBar(QWidget* parent = nullptr);

    // The widgets of the bar; the search shows only when it has any.
    QList<QWidget*> widgets() const { return m_widgets; }
    void addWidget(QWidget* widget);

private:
    QList<QWidget*> m_widgets;
    QToolBar* m_toolBar;
};

class ViewSearchHeader : public QWidget {
    Q_OBJECT

public:
    explicit ViewSearchHeader(QWidget* parent = nullptr);

    ViewSearchBar* bar() const { return m_bar; }
    int baseHeight() const { return m_baseHeight; }
    bool isSearchShown() const { return m_searchShown; }
    void setSingleRowAllowed(bool allowed) { m_singleRowAllowed = allowed; }
    void setSearchAlwaysShown(bool shown) { m_searchAlwaysShown = shown; }

    // For a header laid out in a row: no layout margins, the search margins, the first search
    // field at least 200 wide and followed, and every label bold and centred.
    void applyCommonSettings();
    void adaptHeight();
    bool actualSingleRow() const;
    QMargins searchMargins() const;

public slots:
    void searchStringChanged(const QString& text);

protected:
    bool event(QEvent* event) override;

private:
    void placeBar();

    ViewSearchBar* m_bar;
    int m_baseHeight;
    bool m_searchShown = false;
    bool m_singleRowAllowed = false;
    bool m_searchAlwaysShown = false;
};
