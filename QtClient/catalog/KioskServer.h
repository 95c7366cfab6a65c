#pragma once

// The daemon's local service for the programs in the users' sessions. It owns the kiosk
// server controller, whose state it serves; main thread.

#include "QtClient/kiosk/KioskServerController.h"

#include <QObject>

#include <memory>

namespace BV {
class Catalog;
} // namespace BV

class KioskServer : public QObject {
    Q_OBJECT

public:
    explicit KioskServer(BV::Catalog* catalog);
    // With a controller of the caller's and no catalog.
    explicit KioskServer(std::unique_ptr<KioskServerController>&& controller);
    ~KioskServer() override;

    KioskServerController& controller() { return *m_controller; }
    const KioskServerController& controller() const { return *m_controller; }
    BV::Catalog* catalog() const { return m_catalog; }

    // Starts serving the local clients; again does nothing. The listener thread itself is not
    // part of this build yet: the server is only marked as started.
    void startServer();
    bool isStarted() const { return m_started; }
    // Saves what the server keeps across restarts (the user-login list, not kept yet); called
    // when the daemon is about to quit.
    void saveData();

private:
    std::unique_ptr<KioskServerController> m_controller;
    BV::Catalog* m_catalog = nullptr;
    bool m_started = false;
};
