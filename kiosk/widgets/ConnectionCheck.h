#pragma once

// The guard of every action that talks to the daemon: the action runs only when the daemon
// reaches its server and the kiosk reaches the daemon; otherwise the connection-error dialog
// says which link is down and the action is dropped.

#include "kiosk/async/Stream.h"

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;

namespace kiosk {

class ServerApi;

// The daemon state is there, says connected, and the kiosk's socket to the daemon is up.
bool isConnectedForActions(const ServerApi& api);

// Runs the action at once when connected, else opens the connection-error dialog in the page
// stack of the context. The ServerApi is the registry's.
void checkConnection(QWidget* context, const std::function<void()>& action);

// The dialog: a warning title, the text of the link that is down and an OK button. It closes by
// itself on the first appList update after which the kiosk is connected.
class ConnectionErrorModal : public QFrame {
    Q_OBJECT
public:
    explicit ConnectionErrorModal(ServerApi& api, QWidget* parent = nullptr);
    ~ConnectionErrorModal() override;

    QString text() const;
    // Takes the dialog off its page stack.
    void close();

private:
    QLabel* m_text = nullptr;
    StreamSubscription m_updates;
};

// The route name of the dialog.
inline const QString kConnectionErrorModalRoute = QStringLiteral("connectionErrorModalRoute");

// Opens the dialog in the page stack of the context; null when there is none.
ConnectionErrorModal* showConnectionErrorModal(QWidget* context, ServerApi& api);

} // namespace kiosk
