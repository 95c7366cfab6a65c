#pragma once

// The requests written to the daemon that wait for its response, paired by request id. A
// request is added before its envelope is written, so a response that comes before the caller
// waits still fills its slot.

#include "kiosk/api/ServerApiExceptions.h"
#include "kiosk/async/Delay.h"
#include "kiosk/async/Futures.h"
#include "kiosk/protocol/BvcldProtocolTypes.h"

#include <QList>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace kiosk {

using ResponsePayload = std::variant<protocol::GetUserNotificationsResponse, protocol::ClientStatusResponse,
                                     protocol::HttpGetResponse>;

class PendingRequests {
public:
    static constexpr std::chrono::milliseconds kResponseTimeout { 10000 };

    struct Request {
        qint64 id = 0;
        CompletionSlot<ResponsePayload> response;
    };

    PendingRequests();

    // A new request with the next id of the process (ids start at 1 and are never reused).
    qint64 newRequest();

    // The response of the request, when it comes within the time-out: else
    // ServerApiTimeoutException ("Timeout"). RequestNotFoundException when no request has the
    // id. The request leaves the list however the wait ends.
    template <typename T>
    QFuture<T> waitForResponse(qint64 id);

    // Fills the slot of the first request with the id; RequestNotFoundException when none has it.
    void handleResponse(qint64 id, const ResponsePayload& response);

    std::optional<Request> _findRequest(qint64 id) const;
    void _removeRequest(qint64 id);

    qsizetype size() const { return m_state->requests.size(); }

private:
    struct State {
        QList<Request> requests;
    };
    static void remove(const std::weak_ptr<State>& state, qint64 id);
    [[noreturn]] static void throwUnexpectedKind();

    std::shared_ptr<State> m_state;
};

template <typename T>
QFuture<T> PendingRequests::waitForResponse(qint64 id)
{
    const std::optional<Request> request = _findRequest(id);
    if (!request)
        return failedFuture<T>(RequestNotFoundException());
    CompletionSlot<T> result;
    const std::weak_ptr<State> state = m_state;
    whenFinished(request->response.future(), [result, state, id](QFuture<ResponsePayload> finished) {
        if (result.isCompleted())
            return;
        remove(state, id);
        try {
            const ResponsePayload response = finished.result();
            const T* payload = std::get_if<T>(&response);
            if (!payload)
                throwUnexpectedKind();
            result.complete(*payload);
        } catch (...) {
            result.fail(std::current_exception());
        }
    });
    whenFinished(delay(kResponseTimeout), [result, state, id](QFuture<void>) {
        if (result.isCompleted())
            return;
        remove(state, id);
        result.fail(std::make_exception_ptr(ServerApiTimeoutException()));
    });
    return result.future();
}

} // namespace kiosk
