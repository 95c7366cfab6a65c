#pragma once

// A kiosk server of the tests' own on 127.0.0.1, for the kiosk's and the agent's clients. It
// speaks the daemon's framing: a 4-byte big-endian length and the protobuf JSON of
// gpb_kiosk::MsgWrapper, printed and read by BV::GPBUtilities, so its bytes are the daemon's.
//
// It pushes its state to every new connection and on demand, sends the envelopes the daemon
// sends on its own, answers the three requests that take an answer (getUserNotificationsReq,
// clientStatusReq, httpGetReq) with the request's id on time, late, never, or when the test
// releases them, and records every envelope it reads. Frames can be split at any byte or glued
// into one write; the connection can be dropped on command. One connection at a time: a new
// one replaces the last.

#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <tuple>

class QTcpServer;
class QTcpSocket;

namespace bvtest {

class FakeKioskServer : public QObject {
public:
    enum class Answer {
        onTime,
        // After lateMs.
        late,
        never,
        // Kept until releaseHeldAnswers.
        held,
    };

    FakeKioskServer();
    ~FakeKioskServer() override;

    // On 127.0.0.1; a free port when 0. False when it cannot listen.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // Stops listening and drops the connection.
    void close();

    // The state pushed at connect and by pushState.
    void setState(const gpb_kiosk::ControllerState& state);
    const gpb_kiosk::ControllerState& state() const { return m_state; }
    void pushState();

    void sendGeoLocationRequest();
    void sendStartTvSession(const QString& url);
    void sendNewUserNotifications();
    void send(const gpb_kiosk::MsgWrapper& envelope);
    // All frames in one write.
    void sendGlued(const QList<gpb_kiosk::MsgWrapper>& envelopes);
    // The frame in writes of at most chunkSize bytes, the event loop running between them.
    void sendSplit(const gpb_kiosk::MsgWrapper& envelope, qsizetype chunkSize);
    void sendRaw(const QByteArray& bytes);
    // The bytes the daemon's framing writes for an envelope.
    static QByteArray frameOf(const gpb_kiosk::MsgWrapper& envelope);

    void setAnswer(Answer answer, int lateMs = 0);
    void setClientStatusJson(const QString& json) { m_clientStatusJson = json; }
    void setUserNotifications(const QList<QPair<int, QString>>& notifications) { m_notifications = notifications; }
    // The answer to an httpGetReq of this kind: the body, or the error when it is not empty.
    void setHttpGetAnswer(const QString& kind, const QString& body, const QString& error = QString());
    qsizetype heldAnswerCount() const { return m_held.size(); }
    // The held answers, in the order asked or reversed; glued into one write when asked.
    void releaseHeldAnswers(bool reversed, bool glued = false);
    // The answer the server would give to a request now (the request's id and its payload).
    gpb_kiosk::MsgWrapper answerTo(const gpb_kiosk::MsgWrapper& request) const;

    // Every envelope read, over all connections, in order.
    const QList<gpb_kiosk::MsgWrapper>& received() const { return m_received; }
    QList<gpb_kiosk::MsgWrapper> receivedOfType(gpb_kiosk::MsgType type) const;
    int connectionCount() const { return m_connections; }
    bool isConnected() const;
    void dropConnection();

    bool waitForConnections(int count);
    bool waitForReceived(int count);
    bool waitForReceivedOfType(gpb_kiosk::MsgType type, int count);

private:
    void accept();
    void readFrames();
    void answer(const gpb_kiosk::MsgWrapper& request);

    QTcpServer* m_server;
    QPointer<QTcpSocket> m_socket;
    gpb_kiosk::ControllerState m_state;
    Answer m_answer = Answer::onTime;
    int m_lateMs = 0;
    QString m_clientStatusJson = QStringLiteral("{}");
    QList<QPair<int, QString>> m_notifications;
    QList<std::tuple<QString, QString, QString>> m_httpAnswers;
    QList<gpb_kiosk::MsgWrapper> m_held;
    QList<gpb_kiosk::MsgWrapper> m_received;
    int m_connections = 0;
};

} // namespace bvtest
