#pragma once

// A token the screens hand to an operation so that they can stop waiting for it.

#include "kiosk/api/ServerApiExceptions.h"
#include "kiosk/async/Futures.h"

#include <QFuture>

#include <memory>

namespace kiosk {

class CancelToken {
public:
    virtual ~CancelToken();
    // Ends every wait that was given this token; callers cancel a token once.
    virtual void cancel() = 0;
};

class BvcldApiCancelToken : public CancelToken {
public:
    void cancel() override;

    bool cancelled() const { return m_cancelled; }
    // Throws ServerApiCancelledException once cancelled.
    void throwIfCancelled() const;
    // Completes when cancelled.
    QFuture<void> awaitable() const { return m_slot.future(); }
    // Fails with ServerApiCancelledException when cancelled; never completes normally.
    template <typename T = void>
    QFuture<T> throwWhenCancelled() const
    {
        return awaitable().then(QtFuture::Launch::Sync, []() -> T { throw ServerApiCancelledException(); });
    }

private:
    bool m_cancelled = false;
    CompletionSlot<void> m_slot;
};

// Without a token, the future itself; with one, whichever of the future and the token's
// cancellation comes first.
template <typename T>
QFuture<T> awaitableOrCancelled(const std::shared_ptr<CancelToken>& token, QFuture<T> future)
{
    const auto* bvcldToken = dynamic_cast<const BvcldApiCancelToken*>(token.get());
    if (!bvcldToken)
        return future;
    return firstOf(future, bvcldToken->throwWhenCancelled<T>());
}

} // namespace kiosk
