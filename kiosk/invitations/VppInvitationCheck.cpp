#include "kiosk/invitations/VppInvitationCheck.h"

#include "kiosk/async/Futures.h"
#include "kiosk/desktop/KioskPlatform.h"
#include "kiosk/desktop/WindowManager.h"
#include "kiosk/models/InformationModels.h"

#include <QPointer>

namespace kiosk {

VppInvitationCheck::VppInvitationCheck(ServerApi& api, DesktopWindowManager* window, VppInvites& store, Hooks hooks,
                                       QObject* parent)
    : QObject(parent)
    , m_api(api)
    , m_window(window)
    , m_store(store)
    , m_hooks(std::move(hooks))
{
}

VppInvitationCheck::~VppInvitationCheck()
{
    stop();
}

QFuture<void> VppInvitationCheck::start()
{
    CompletionSlot<void> started;
    QPointer<VppInvitationCheck> self(this);
    whenFinished(_checkForVppInvitations(true), [self, started](QFuture<void>) {
        if (self && !self->m_stopped)
            self->m_timer.start(kCheckPeriod, [check = self.data()]() { check->onTick(); });
        started.complete();
    });
    return started.future();
}

void VppInvitationCheck::stop()
{
    m_stopped = true;
    m_timer.stop();
    if (m_token)
        m_token->cancel();
    m_token.reset();
}

void VppInvitationCheck::onTick()
{
    // An answer that has not come by now is abandoned.
    if (m_token)
        m_token->cancel();
    m_token = m_api.newCancelToken();
    _checkForVppInvitations(false);
}

QFuture<void> VppInvitationCheck::_checkForVppInvitations(bool forceIfHidden)
{
    if (!forceIfHidden && !(m_window && m_window->isVisible()))
        return readyFuture();
    if (!KioskPlatform::isMacOS())
        return readyFuture();
    const std::optional<protocol::ControllerState>& state = m_api.controllerState();
    if (!state || state->connected != true || !m_api.socketConnected() || state->enrolled != true)
        return readyFuture();
    if (m_hooks.isPlaced && !m_hooks.isPlaced())
        return readyFuture();

    CompletionSlot<void> checked;
    QPointer<VppInvitationCheck> self(this);
    whenFinished(m_api.getVppInvites(m_token), [self, checked](QFuture<VppInvitesModel> answered) {
        try {
            // Compared in the store's order, so that an answer in another order counts as the same.
            VppInvites ordered;
            ordered.update(answered.result());
            if (self && !(ordered.current() == self->m_store.current()))
                self->m_store.update(ordered.current());
            checked.complete();
        } catch (const ServerApiCancelledException&) {
            checked.complete();
        } catch (const ServerApiDeviceLockedException&) {
            checked.complete();
        } catch (const ServerApiException&) {
            if (self && self->m_hooks.hasNoItems && self->m_hooks.hasNoItems() && self->m_hooks.setLoadError)
                self->m_hooks.setLoadError(ApiErrorMessage::failedToFetchData);
            checked.complete();
        } catch (...) {
            checked.fail(std::current_exception());
        }
    });
    return checked.future();
}

} // namespace kiosk
