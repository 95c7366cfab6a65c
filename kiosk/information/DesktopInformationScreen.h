#pragma once

// The device-information page.

#include <QWidget>

namespace kiosk {

class DesktopInformationScreen : public QWidget {
    Q_OBJECT
public:
    explicit DesktopInformationScreen(QWidget* parent = nullptr);
};

} // namespace kiosk
