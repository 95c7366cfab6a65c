#pragma once

// A search field with a magnifier picture and a clear button; Enter commits its text.

#include <QIcon>
#include <QLineEdit>
#include <QRect>

class SearchLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit SearchLineEdit(QWidget* parent = nullptr);

    // The text last committed.
    QString filterText() const { return m_filterText; }
    // The clear button shows while a filter is committed or the empty filter was set.
    bool isClearButtonShown() const { return !m_filterText.isEmpty() || m_emptyFilterSet; }
    QRect clearButtonRect() const;
    QRect magnifierRect() const;

    static constexpr int kPictureSize = 16;

signals:
    void searchTextEntered(const QString& text);
    void keyPressed();

public slots:
    void clearFilterText();
    // Commits the text unless it is the committed one (and the empty filter was not set).
    void setFilterText(const QString& text);
    void setDefaultText(const QString& text);
    void setEmptyFilterText();
    void moveCursorToEnd();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setOverClearButton(bool over);

    bool m_clearPressed = false;
    bool m_overClearButton = false;
    bool m_emptyFilterSet = false;
    QString m_filterText;
    QIcon m_clearIcon;
    QIcon m_magnifierIcon;
};
