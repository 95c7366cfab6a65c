#pragma once

// One catalogue card: the item's icon, title and category, its reboot, update and problem
// badges, its action buttons and the first two lines of its description. A tap on the card
// opens the item's details page; a tap on a button (enabled or not) never does. The action
// buttons are made once per card and keep their state across redraws (their key is "action-"
// and the fileset revision id).

#include "kiosk/models/FilesetModels.h"
#include "kiosk/widgets/Assets.h"

#include <QColor>
#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace kiosk {

class FilesetActions;
class OverflowingText;

// The text content of the HTML document's body; empty when it has none.
QString convertHtmlToPlainString(const QString& text);

// The badge of an item's reboot mode; none without a reboot.
std::optional<QString> rebootBadgeAsset(const FilesetModelBase& item);
// An update that is not installed, or an item with an update available.
bool hasUpdateBadge(const FilesetModelBase& item);
// The primary-tinted border of an update that is not installed.
bool hasHighlightedBorder(const FilesetModelBase& item);

enum class ProblemBadge {
    none,
    // A dependency cannot be installed, or a dependent is still installed: information.
    dependency,
    // An installation error.
    error,
};
ProblemBadge problemBadgeOf(const FilesetModelBase& item);

class FilesetItem : public QFrame {
public:
    using OpenDetails = std::function<void(const FilesetModel&)>;

    static constexpr int kIconSize = 54;
    static constexpr int kBadgeSize = 24;
    static constexpr int kDescriptionMinimumHeight = 52;

    FilesetItem(const FilesetModel& item, OpenDetails openDetails, std::function<void()> onDeviceLocked,
                QWidget* parent = nullptr);

    // The catalogue redrew with a fresh copy of the item; the action buttons keep their state.
    void setItem(const FilesetModel& item);
    const FilesetModel& item() const { return m_item; }

    bool isHovered() const { return m_hovered; }
    QColor borderColor() const;

    // The badges shown, each with its tooltip; null when not shown.
    QWidget* rebootBadge() const { return m_rebootBadge; }
    QWidget* updateBadge() const { return m_updateBadge; }
    QWidget* problemBadge() const { return m_problemBadge; }
    // The drawing of a badge ("assets/icons/...") and its tooltip.
    static QString badgeAsset(const QWidget* badge);
    static QString badgeTooltip(const QWidget* badge);

    QString titleText() const;
    QString categoryText() const;
    // The description as shown, or "No Description" for an empty one.
    QString descriptionText() const;
    bool showsNoDescription() const { return m_noDescription; }

    FilesetActions* actions() const { return m_actions; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void build();

    FilesetModel m_item;
    OpenDetails m_openDetails;
    std::function<void()> m_onDeviceLocked;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_noDescription = false;
    QWidget* m_content = nullptr;
    OverflowingText* m_title = nullptr;
    QLabel* m_category = nullptr;
    QWidget* m_rebootBadge = nullptr;
    QWidget* m_updateBadge = nullptr;
    QWidget* m_problemBadge = nullptr;
    OverflowingText* m_description = nullptr;
    FilesetActions* m_actions = nullptr;
};

} // namespace kiosk
