#pragma once

// A standing subscription on the bus: one signal per delivered message. The receiver that
// subscribed owns it; destroying it ends the subscription.

#include "core/bus/Message.h"

#include <QByteArray>
#include <QObject>

namespace msg {

class Subscription : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        QByteArray streamName;    // empty: a plain subject subscription
        QByteArray consumerName;  // durable consumer on the stream; empty: none is created
        QByteArray subjectFilter; // the subject; within a stream, empty means every subject
    };

    explicit Subscription(Configuration configuration, QObject* parent = nullptr);

    const Configuration& configuration() const { return m_configuration; }
    const QByteArray& streamName() const { return m_configuration.streamName; }
    const QByteArray& consumerName() const { return m_configuration.consumerName; }
    const QByteArray& subjectFilter() const { return m_configuration.subjectFilter; }

signals:
    void messageReceived(const msg::Message& message);

private:
    const Configuration m_configuration;
};

} // namespace msg
