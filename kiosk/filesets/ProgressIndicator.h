#pragma once

// The spinning arc that stands where a result is awaited.

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace kiosk {

class CircularProgressIndicator : public QWidget {
public:
    // The arc in the theme's progress colour unless a colour is given.
    explicit CircularProgressIndicator(int size, QWidget* parent = nullptr, QColor color = QColor());

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_size;
    QColor m_color;
    QVariantAnimation* m_spin;
};

} // namespace kiosk
