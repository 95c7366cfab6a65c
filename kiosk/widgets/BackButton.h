#pragma once

// The Back button of a page's top bar: a flat text button with a back arrow, 120 units wide, in
// the primary colour. Every page that is left by its own button uses this one.

#include <QPushButton>

namespace kiosk {

class BackButton : public QPushButton {
public:
    static constexpr int kWidth = 120;

    BackButton(const QString& text, QWidget* parent);
};

} // namespace kiosk
