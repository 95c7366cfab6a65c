#pragma once

// The thread of the bus command handler. It owns the handler, which lives on it, hands it the
// client id the server connection learns, and relays the handler's requests: the recovery-key
// change and the rollout request to the main controller, the revocation-list refresh to the
// client identity, a verification to the settings, the update-controller link to the status
// server and remote sessions to the kiosk server.

#include "QtClient/daemon/ClientSubscriptionController.h"

#include <QThread>

namespace msg {
class MessagingControllerBase;
}

namespace BV {

class MainController;

class MessagingThread : public QThread {
    Q_OBJECT

public:
    // The bus controller is not owned; the handler moves to the new thread.
    MessagingThread(msg::MessagingControllerBase* bus, MainController* parent);
    // Quits and waits for the thread, then destroys the handler.
    ~MessagingThread() override;

    client::ClientSubscriptionController& handler() { return m_handler; }

protected:
    // Connects the handler's signals, then runs the event loop until quit.
    void run() override;

private:
    MainController* m_mainController;
    client::ClientSubscriptionController m_handler;
};

} // namespace BV
