#pragma once

// The catalogue's check for the user's volume-purchase invitations: once at start, even with the
// window hidden, then every 30 seconds while the window is shown. A check asks the daemon only
// on macOS, with a daemon state that says connected and enrolled and the kiosk's socket up, and
// puts a changed answer into the app's invitation store.

#include "kiosk/api/ServerApi.h"
#include "kiosk/async/PeriodicTimer.h"
#include "kiosk/models/ApiErrorMessage.h"

#include <QFuture>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace kiosk {

class DesktopWindowManager;
class VppInvites;

class VppInvitationCheck : public QObject {
public:
    static constexpr std::chrono::milliseconds kCheckPeriod { 30000 };

    // What the check needs of the catalogue screen that owns it.
    struct Hooks {
        // The screen is still on the page stack.
        std::function<bool()> isPlaced;
        // The screen lists no item.
        std::function<bool()> hasNoItems;
        // Sets the screen's load error.
        std::function<void(ApiErrorMessage)> setLoadError;
    };

    VppInvitationCheck(ServerApi& api, DesktopWindowManager* window, VppInvites& store, Hooks hooks,
                       QObject* parent = nullptr);
    ~VppInvitationCheck() override;

    // The first check, forced and without a token; once it has ended, the periodic checks.
    QFuture<void> start();
    // No check after this; the token of a running one is cancelled.
    void stop();

    // One check. Completes when it has ended; fails only with an error that is no ServerApiException.
    QFuture<void> _checkForVppInvitations(bool forceIfHidden = false);

    bool isRunning() const { return m_timer.isActive(); }

private:
    void onTick();

    ServerApi& m_api;
    DesktopWindowManager* m_window;
    VppInvites& m_store;
    Hooks m_hooks;
    PeriodicTimer m_timer;
    std::shared_ptr<CancelToken> m_token;
    bool m_stopped = false;
};

} // namespace kiosk
