#pragma once

// A bus controller of the test's own: requests are recorded (subject, data, headers, time-out)
// and answered from a script in turn; with the script used up a request throws the
// controller's "not connected" failure, after it was recorded. Local address and upstream are
// set by the test. Safe to call from any thread.
//
//     bvtest::FakeBusController bus;
//     bus.setCurrentMessagingUpstream("tls://127.0.0.1:20026");
//     bus.queueReply(list.SerializeAsString());
//     ... bus.requests() ...

#include "core/bus/MessagingControllerBase.h"

#include <QByteArray>
#include <QList>
#include <QPointer>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bvtest {

class FakeBusController : public msg::MessagingControllerBase {
public:
    // The text the controller throws when it has no connection.
    static constexpr const char* kNotConnected = "Nats is not connected.";

    struct Request {
        QByteArray subject;
        QByteArray data;
        std::chrono::milliseconds timeout { 0 };
        msg::Headers headers;
    };
    // One scripted answer: reply data, or a failure thrown as std::logic_error with its text.
    struct Answer {
        QByteArray data;
        std::optional<std::string> failure;
    };
    using Handler = std::function<Answer(const Request&)>;

    FakeBusController() = default;
    ~FakeBusController() override;

    void queueReply(const QByteArray& data);
    void queueReply(const std::string& data) { queueReply(QByteArray::fromStdString(data)); }
    void queueFailure(const std::string& text);
    // Answers every request once the queue is empty; replaces the "not connected" failure.
    void setHandler(Handler handler);

    void setLocalIP(const std::string& address);
    void setCurrentMessagingUpstream(const std::string& upstream);
    void setUp(bool up);

    std::vector<Request> requests() const;
    int requestCount() const;
    std::vector<msg::Message> published() const;

    msg::Message request(const msg::Message& request, const std::chrono::milliseconds& timeout,
                         const msg::Headers& headers) override;
    void reply(const msg::Message& request, const QByteArray& data, const msg::Headers& headers) override;
    void replyError(const msg::Message& request, int code, const std::string& text, const QByteArray& data,
                    const msg::Headers& headers) override;
    std::string localIP() const override;
    bool isUp() const override;
    void registerStatusChanged(QObject* context, std::function<void()> callback) override;
    std::string currentMessagingUpstream() const override;
    void publish(const msg::Message& message) override;
    std::unique_ptr<msg::KeyValueReaderBase> createKeyValueReader(const QString& bucket) const override;
    std::unique_ptr<msg::KeyValueWriterBase> createKeyValueWriter(const QString& bucket) const override;
    void subscribeTo(msg::Subscription* subscription) override;

    // Calls the status callbacks of the contexts still alive, on the caller's thread.
    void notifyStatusChanged();

private:
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::vector<Answer> m_answers;
    Handler m_handler;
    std::vector<msg::Message> m_published;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_statusCallbacks;
    QList<QPointer<msg::Subscription>> m_subscriptions;
    std::string m_localIP = "127.0.0.1";
    std::string m_upstream;
    bool m_up = false;
};

} // namespace bvtest
