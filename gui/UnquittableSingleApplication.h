#pragma once

// The agent's application: one instance per user ("BrevaneKiosk"), and a quit request closes
// its windows but never ends the process.

#include "gui/QtSingleApplication.h"

class UnquittableSingleApplication : public QtSingleApplication {
    Q_OBJECT

public:
    static constexpr char kApplicationId[] = "BrevaneKiosk";

    UnquittableSingleApplication(int& argc, char** argv);

    bool event(QEvent* event) override;

    // Sets the file's UTF-8 text as the application's style sheet; a file that does not open is
    // logged and the style's own look stays.
    void loadStyleSheet(const QString& path);
};
