#include "tests/support/FakeBusController.h"

#include <stdexcept>

namespace bvtest {

FakeBusController::~FakeBusController() = default;

void FakeBusController::queueReply(const QByteArray& data)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back({ data, std::nullopt });
}

void FakeBusController::queueFailure(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back({ {}, text });
}

void FakeBusController::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void FakeBusController::setLocalIP(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    m_localIP = address;
}

void FakeBusController::setCurrentMessagingUpstream(const std::string& upstream)
{
    std::lock_guard lock(m_mutex);
    m_upstream = upstream;
}

void FakeBusController::setUp(bool up)
{
    std::lock_guard lock(m_mutex);
    m_up = up;
}

std::vector<FakeBusController::Request> FakeBusController::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int FakeBusController::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

std::vector<msg::Message> FakeBusController::published() const
{
    std::lock_guard lock(m_mutex);
    return m_published;
}

msg::Message FakeBusController::request(const msg::Message& request, const std::chrono::milliseconds& timeout,
                                        const msg::Headers& headers)
{
    Answer answer;
    {
        std::unique_lock lock(m_mutex);
        const Request recorded { request.subject, request.data, timeout, headers };
        m_requests.push_back(recorded);
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.erase(m_answers.begin());
        } else if (m_handler) {
            const Handler handler = m_handler;
            lock.unlock();
            answer = handler(recorded);
        } else {
            answer.failure = kNotConnected;
        }
    }
    if (answer.failure)
        throw std::logic_error(*answer.failure);
    return msg::Message(request.subject, answer.data);
}

void FakeBusController::reply(const msg::Message&, const QByteArray& data, const msg::Headers&)
{
    std::lock_guard lock(m_mutex);
    m_published.emplace_back(QByteArray(), data);
}

void FakeBusController::replyError(const msg::Message&, int, const std::string& text, const QByteArray&,
                                   const msg::Headers&)
{
    std::lock_guard lock(m_mutex);
    m_published.emplace_back(QByteArray(), QByteArray::fromStdString(text));
}

std::string FakeBusController::localIP() const
{
    std::lock_guard lock(m_mutex);
    return m_localIP;
}

bool FakeBusController::isUp() const
{
    std::lock_guard lock(m_mutex);
    return m_up;
}

void FakeBusController::registerStatusChanged(QObject* context, std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    m_statusCallbacks.emplace_back(context, std::move(callback));
}

void FakeBusController::notifyStatusChanged()
{
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [context, callback] : m_statusCallbacks) {
            if (context)
                callbacks.push_back(callback);
        }
    }
    for (const auto& callback : callbacks)
        callback();
}

std::string FakeBusController::currentMessagingUpstream() const
{
    std::lock_guard lock(m_mutex);
    return m_upstream;
}

void FakeBusController::publish(const msg::Message& message)
{
    std::lock_guard lock(m_mutex);
    m_published.push_back(message);
}

std::unique_ptr<msg::KeyValueReaderBase> FakeBusController::createKeyValueReader(const QString&) const
{
    return nullptr;
}

std::unique_ptr<msg::KeyValueWriterBase> FakeBusController::createKeyValueWriter(const QString&) const
{
    return nullptr;
}

void FakeBusController::subscribeTo(msg::Subscription* subscription)
{
    std::lock_guard lock(m_mutex);
    m_subscriptions.append(subscription);
}

} // namespace bvtest
