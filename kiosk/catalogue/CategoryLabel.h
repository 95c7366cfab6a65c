#pragma once

// A category's icon and name. The icon text is the server's: a web address (fetched under the
// network-image rules), one of the app's own vector icons ("assets/icons/..."), or Base64 image
// data (at most 1 MiB of text); anything that cannot be shown gives the fallback icon.

#include "kiosk/models/FilesetCategories.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kiosk {

class OverflowingText;

namespace assets {
inline const QString kCategoryFallbackIcon = QStringLiteral("assets/icons/data--categorical.svg");
} // namespace assets

enum class CategoryIconSource {
    webAddress,
    asset,
    base64,
};

// By the text's beginning: "http://" or "https://", "assets/icons/", anything else.
CategoryIconSource categoryIconSource(const QString& iconText);

// The longest Base64 icon text decoded.
inline constexpr qsizetype kMaxBase64IconText = 1024 * 1024;

// The decoded picture of a Base64 icon text; a null image for a text over the cap, no Base64, or
// no picture Qt's readers know.
QImage decodeBase64CategoryIcon(const QString& iconText, QSize size);

// The shimmering 24 x 24 placeholder of an icon that is loading.
class LoadingIcon : public QWidget {
public:
    explicit LoadingIcon(QWidget* parent = nullptr);
};

class CategoryIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 24;

    enum class State {
        loading,
        image,
        asset,
        fallback,
    };

    // Without a tint the vector icons take the dark icon colour.
    CategoryIcon(const QString& iconText, const QColor& tint = QColor(), QWidget* parent = nullptr);

    State state() const { return m_state; }
    // The vector icon drawn (the asset's or the fallback's); empty for a picture or while loading.
    QString assetName() const;
    void setTint(const QColor& tint);
    QColor tint() const;

    QSize sizeHint() const override { return QSize(kSize, kSize); }

signals:
    // The web address's fetch has ended, with a picture or the fallback.
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void show(State state);

    State m_state = State::fallback;
    QString m_asset;
    QImage m_image;
    QColor m_tint;
    LoadingIcon* m_loading = nullptr;
};

// The icon and, 8 pixels after it, the name on one line, cut with an ellipsis (the whole name
// as a tooltip) when it does not fit.
class CategoryLabel : public QWidget {
public:
    struct Options {
        // Shown in place of the name.
        std::function<QString(const QString&)> transformName;
        QColor iconColor;
    };

    CategoryLabel(const FilesetCategoryModel& category, Options options, QWidget* parent = nullptr);

    CategoryIcon* icon() const { return m_icon; }
    OverflowingText* nameText() const { return m_name; }
    void setIconColor(const QColor& color) { m_icon->setTint(color); }

private:
    CategoryIcon* m_icon;
    OverflowingText* m_name;
};

} // namespace kiosk
