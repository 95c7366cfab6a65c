#pragma once

// The brand logo at a height: the settings' inline picture, the administrator's logo file in the
// custom folder, or the built-in logo.
//
// The logo file is "logo_image" in the custom folder; the file name the administrator gave only
// says whether it is SVG. A file name with a path in it, "." or "..", or a logo file whose real
// path leaves the custom folder (a link), is refused: "[Logo] Cannot get logo: " with the reason,
// and the built-in logo is drawn. An inline "path:" setting shows the loading placeholder and
// reads no file.

#include "kiosk/theme/UiSettingsModel.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace kiosk {

class Logo : public QWidget {
public:
    enum class Kind {
        // The built-in "assets/images/logo.svg".
        builtIn,
        raster,
        svg,
        // The shimmering placeholder of a "path:" setting.
        loading,
        // Nothing drawn: an SVG that could not be drawn.
        none,
    };

    Logo(const std::optional<UiSettingsModel>& settings, int height, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    QSize sizeHint() const override { return m_size; }

    // The largest logo file or inline picture read.
    static constexpr qint64 kMaxLogoBytes = 5 * 1024 * 1024;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showBuiltIn();
    void showLogoFile(const QString& fileName);
    // Takes the bytes as a raster picture; false when they are none.
    bool useRaster(const QByteArray& bytes);
    // Takes the bytes as an SVG picture; logs and draws nothing when they are none.
    bool useSvg(const QByteArray& bytes);
    void refuse(const QString& reason);

    int m_height;
    Kind m_kind = Kind::none;
    QSize m_size;
    QImage m_picture;
};

} // namespace kiosk
