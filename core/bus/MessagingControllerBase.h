#pragma once

// The bus interface every component talks through. Requests and replies are encrypted by the
// implementation's message security handler; failures are thrown as std::logic_error.

#include "core/bus/KeyValue.h"
#include "core/bus/Message.h"
#include "core/bus/Subscription.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace msg {

using Headers = std::unordered_map<std::string, std::string>;

class MessagingControllerBase : public QObject {
public:
    explicit MessagingControllerBase(QObject* parent = nullptr);

    // Sends an encrypted request and waits up to the time-out for the decrypted reply.
    virtual Message request(const Message& request, const std::chrono::milliseconds& timeout,
                            const Headers& headers) = 0;
    // Answers a received request (its native handle gives the reply subject).
    virtual void reply(const Message& request, const QByteArray& data, const Headers& headers) = 0;
    // Answers with the headers "Nats-Service-Error-Code" and "Nats-Service-Error".
    virtual void replyError(const Message& request, int code, const std::string& text, const QByteArray& data,
                            const Headers& headers) = 0;
    virtual std::string localIP() const = 0;
    virtual bool isUp() const = 0;
    // Calls the callback in the context's thread on every status change, until the context goes.
    virtual void registerStatusChanged(QObject* context, std::function<void()> callback) = 0;
    virtual std::string currentMessagingUpstream() const = 0;
    virtual void publish(const Message& message) = 0;
    // The caller owns what these return.
    virtual std::unique_ptr<KeyValueReaderBase> createKeyValueReader(const QString& bucket) const = 0;
    virtual std::unique_ptr<KeyValueWriterBase> createKeyValueWriter(const QString& bucket) const = 0;
    // A regular expression for subjects whose incoming messages must be decrypted first.
    virtual void addEncryptedSubject(const QByteArray& subjectPattern);
    // Delivers the configuration's messages through the subscription until it is destroyed.
    virtual void subscribeTo(Subscription* subscription) = 0;

    // A plain subscription to the subject.
    template <typename Receiver, typename Slot>
    Subscription* subscribe(const QByteArray& subject, Receiver* receiver, Slot slot)
    {
        return subscribe(Subscription::Configuration { {}, {}, subject }, receiver, slot);
    }

    // The subscription becomes the receiver's child, in the receiver's thread. The slot takes
    // the message or nothing; deliveries from other threads arrive queued.
    template <typename Receiver, typename Slot>
    Subscription* subscribe(Subscription::Configuration configuration, Receiver* receiver, Slot slot)
    {
        auto* subscription = new Subscription(std::move(configuration));
        QObject::connect(subscription, &Subscription::messageReceived, receiver, slot);
        subscribeTo(subscription);
        subscription->moveToThread(receiver->thread());
        subscription->setParent(receiver);
        return subscription;
    }

    // A subscription to every subject of the stream through the durable consumer.
    template <typename Receiver, typename Slot>
    Subscription* subscribeToStream(const QByteArray& stream, Receiver* receiver, Slot slot,
                                    const QByteArray& consumer)
    {
        return subscribe(Subscription::Configuration { stream, consumer, {} }, receiver, slot);
    }
};

} // namespace msg
