#include "kiosk/api/PendingRequests.h"

namespace kiosk {

namespace {

qint64& requestCounter()
{
    static qint64 counter = 1;
    return counter;
}

} // namespace

PendingRequests::PendingRequests()
    : m_state(std::make_shared<State>())
{
}

qint64 PendingRequests::newRequest()
{
    const qint64 id = requestCounter()++;
    m_state->requests.append(Request { id, CompletionSlot<ResponsePayload>() });
    return id;
}

void PendingRequests::handleResponse(qint64 id, const ResponsePayload& response)
{
    const std::optional<Request> request = _findRequest(id);
    if (!request)
        throw RequestNotFoundException();
    request->response.complete(response);
}

std::optional<PendingRequests::Request> PendingRequests::_findRequest(qint64 id) const
{
    for (const Request& request : std::as_const(m_state->requests)) {
        if (request.id == id)
            return request;
    }
    return std::nullopt;
}

void PendingRequests::_removeRequest(qint64 id)
{
    remove(m_state, id);
}

void PendingRequests::remove(const std::weak_ptr<State>& state, qint64 id)
{
    if (const std::shared_ptr<State> owner = state.lock())
        owner->requests.removeIf([id](const Request& request) { return request.id == id; });
}

void PendingRequests::throwUnexpectedKind()
{
    throw ServerApiException(QStringLiteral("Received a response of another kind than the request's"));
}

} // namespace kiosk
