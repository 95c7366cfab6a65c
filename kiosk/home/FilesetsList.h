#pragma once

// The catalogue's right-hand area: the cards of the items that pass the filters in one to four
// columns by the width, a progress indicator while a refresh runs, or the empty-result block.
//
// A catalogue can be long: cards are made when their row first comes near the visible part of
// the list, and then kept, one per item, for as long as the item is listed, so a card keeps its
// buttons' state across redraws. Every card has the same height.

#include "kiosk/home/FilesetItem.h"
#include "kiosk/models/FilesetModels.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QStackedLayout;

namespace kiosk {

class FilesetsList : public QWidget {
public:
    static constexpr int kSpacing = 16;
    static constexpr int kRightSpace = 24;

    FilesetsList(FilesetItem::OpenDetails openDetails, std::function<void()> onDeviceLocked,
                 QWidget* parent = nullptr);

    // Redraws with the items (already filtered and sorted).
    void setItems(const QList<FilesetModel>& items, bool loading);
    const QList<FilesetModel>& items() const { return m_items; }

    bool isShowingProgress() const;
    bool isShowingEmptyResult() const;
    // The empty-result block's title and explanation.
    QStringList emptyResultTexts() const;

    // The grid as laid out at the list's width now.
    int columnCount() const;
    int gridWidth() const;
    int cardWidth() const;
    int cardHeight() const { return m_cardHeight; }

    // The card of the item; null when its row has not come near the visible part yet.
    FilesetItem* cardOf(qint64 revisionId) const { return m_cards.value(revisionId); }
    // Scrolls the item's card into view, making it; null when the item is not listed.
    FilesetItem* showCard(qint64 revisionId);
    QScrollArea* scrollArea() const { return m_scroll; }

    // The area's contents, laid out by the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void layoutOnce();
    void makeVisibleCards();
    FilesetItem* makeCard(const FilesetModel& item);
    QRect cardGeometry(qsizetype index) const;

    FilesetItem::OpenDetails m_openDetails;
    std::function<void()> m_onDeviceLocked;
    QList<FilesetModel> m_items;
    bool m_loading = false;
    QHash<qint64, FilesetItem*> m_cards;
    int m_cardHeight = 0;
    bool m_layingOut = false;
    bool m_layoutAgain = false;

    QStackedLayout* m_stack = nullptr;
    QWidget* m_progress = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_grid = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyText = nullptr;
};

} // namespace kiosk
