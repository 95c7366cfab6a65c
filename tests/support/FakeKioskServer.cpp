#include "tests/support/FakeKioskServer.h"

#include "core/transport/GPBUtilities.h"
#include "core/transport/KioskFrameLimit.h"
#include "tests/support/EventLoop.h"

#include <QBuffer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace bvtest {

FakeKioskServer::FakeKioskServer()
    : m_server(new QTcpServer(this))
{
    m_state.set_connected(true);
    connect(m_server, &QTcpServer::newConnection, this, &FakeKioskServer::accept);
}

FakeKioskServer::~FakeKioskServer()
{
    close();
}

bool FakeKioskServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 FakeKioskServer::port() const
{
    return m_server->serverPort();
}

void FakeKioskServer::close()
{
    m_server->close();
    dropConnection();
}

void FakeKioskServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        dropConnection();
        m_socket = socket;
        ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this, &FakeKioskServer::readFrames);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        pushState();
    }
}

bool FakeKioskServer::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void FakeKioskServer::dropConnection()
{
    if (!m_socket)
        return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

QByteArray FakeKioskServer::frameOf(const gpb_kiosk::MsgWrapper& envelope)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    BV::GPBUtilities::writeJsonMessageNoWait(envelope, &buffer);
    return bytes;
}

void FakeKioskServer::sendRaw(const QByteArray& bytes)
{
    if (m_socket)
        m_socket->write(bytes);
}

void FakeKioskServer::send(const gpb_kiosk::MsgWrapper& envelope)
{
    if (m_socket)
        BV::GPBUtilities::writeJsonMessageNoWait(envelope, m_socket);
}

void FakeKioskServer::sendGlued(const QList<gpb_kiosk::MsgWrapper>& envelopes)
{
    QByteArray bytes;
    for (const gpb_kiosk::MsgWrapper& envelope : envelopes)
        bytes += frameOf(envelope);
    sendRaw(bytes);
}

void FakeKioskServer::sendSplit(const gpb_kiosk::MsgWrapper& envelope, qsizetype chunkSize)
{
    const QByteArray bytes = frameOf(envelope);
    for (qsizetype offset = 0; offset < bytes.size() && m_socket; offset += chunkSize) {
        m_socket->write(bytes.mid(offset, chunkSize));
        m_socket->flush();
        // Each piece its own segment: the client reads it before the next comes.
        runEventLoop(5);
    }
}

void FakeKioskServer::setState(const gpb_kiosk::ControllerState& state)
{
    m_state = state;
}

void FakeKioskServer::pushState()
{
    gpb_kiosk::MsgWrapper envelope;
    envelope.set_msgtype(gpb_kiosk::controllerState);
    *envelope.mutable_controllerstate() = m_state;
    send(envelope);
}

void FakeKioskServer::sendGeoLocationRequest()
{
    gpb_kiosk::MsgWrapper envelope;
    envelope.set_msgtype(gpb_kiosk::geoLocationReq);
    envelope.mutable_geolocationreq();
    send(envelope);
}

void FakeKioskServer::sendStartTvSession(const QString& url)
{
    gpb_kiosk::MsgWrapper envelope;
    envelope.set_msgtype(gpb_kiosk::startTvSessionRequest);
    envelope.mutable_starttvsessionreq()->set_url(url.toStdString());
    send(envelope);
}

void FakeKioskServer::sendNewUserNotifications()
{
    gpb_kiosk::MsgWrapper envelope;
    envelope.set_msgtype(gpb_kiosk::newUserNotifications);
    envelope.mutable_newusernotifications();
    send(envelope);
}

void FakeKioskServer::setAnswer(Answer answer, int lateMs)
{
    m_answer = answer;
    m_lateMs = lateMs;
}

void FakeKioskServer::setHttpGetAnswer(const QString& kind, const QString& body, const QString& error)
{
    m_httpAnswers.removeIf([&kind](const auto& entry) { return std::get<0>(entry) == kind; });
    m_httpAnswers.append({ kind, body, error });
}

gpb_kiosk::MsgWrapper FakeKioskServer::answerTo(const gpb_kiosk::MsgWrapper& request) const
{
    gpb_kiosk::MsgWrapper response;
    switch (request.msgtype()) {
    case gpb_kiosk::getUserNotificationsReq: {
        response.set_msgtype(gpb_kiosk::getUserNotificationsResp);
        gpb_kiosk::GetUserNotificationsResp* payload = response.mutable_getusernotificationsresp();
        payload->set_requestid(request.getusernotificationsreq().requestid());
        for (const auto& [id, json] : m_notifications) {
            gpb_kiosk::UserNotification* notification = payload->add_notifications();
            notification->set_messageid(id);
            notification->set_jsonmessage(json.toStdString());
        }
        break;
    }
    case gpb_kiosk::clientStatusReq:
        response.set_msgtype(gpb_kiosk::clientStatusResp);
        response.mutable_clientstatusresp()->set_requestid(request.clientstatusreq().requestid());
        response.mutable_clientstatusresp()->set_clientstatusjson(m_clientStatusJson.toStdString());
        break;
    case gpb_kiosk::httpGetReq: {
        response.set_msgtype(gpb_kiosk::httpGetResp);
        gpb_kiosk::HttpGetResp* payload = response.mutable_httpgetresp();
        payload->set_requestid(request.httpgetreq().requestid());
        const QString kind = QString::fromStdString(request.httpgetreq().kind());
        const auto found = std::find_if(m_httpAnswers.cbegin(), m_httpAnswers.cend(),
                                        [&kind](const auto& entry) { return std::get<0>(entry) == kind; });
        if (found == m_httpAnswers.cend())
            payload->set_error("no answer for " + kind.toStdString());
        else if (!std::get<2>(*found).isEmpty())
            payload->set_error(std::get<2>(*found).toStdString());
        else
            payload->set_body(std::get<1>(*found).toStdString());
        break;
    }
    default:
        break;
    }
    return response;
}

void FakeKioskServer::answer(const gpb_kiosk::MsgWrapper& request)
{
    const gpb_kiosk::MsgWrapper response = answerTo(request);
    if (!response.has_msgtype())
        return;
    switch (m_answer) {
    case Answer::onTime:
        send(response);
        break;
    case Answer::late: {
        QPointer<QTcpSocket> socket = m_socket;
        QTimer::singleShot(m_lateMs, this, [this, socket, response]() {
            if (socket && socket == m_socket)
                send(response);
        });
        break;
    }
    case Answer::never:
        break;
    case Answer::held:
        m_held.append(response);
        break;
    }
}

void FakeKioskServer::releaseHeldAnswers(bool reversed, bool glued)
{
    QList<gpb_kiosk::MsgWrapper> answers = std::exchange(m_held, {});
    if (reversed)
        std::reverse(answers.begin(), answers.end());
    if (glued) {
        sendGlued(answers);
        return;
    }
    for (const gpb_kiosk::MsgWrapper& response : answers) {
        send(response);
        if (m_socket)
            m_socket->flush();
    }
}

void FakeKioskServer::readFrames()
{
    while (m_socket) {
        gpb_kiosk::MsgWrapper envelope;
        const auto status = BV::GPBUtilities::readJsonMessageFromDevice(m_socket, envelope, false, 0,
                                                                        BV::kKioskMaxFrameSize);
        if (status == BV::GPBUtilities::Incomplete)
            return;
        if (status == BV::GPBUtilities::Error) {
            // A length over the cap, or a body that is no envelope: the client is broken.
            dropConnection();
            return;
        }
        m_received.append(envelope);
        answer(envelope);
    }
}

QList<gpb_kiosk::MsgWrapper> FakeKioskServer::receivedOfType(gpb_kiosk::MsgType type) const
{
    QList<gpb_kiosk::MsgWrapper> list;
    for (const gpb_kiosk::MsgWrapper& envelope : m_received) {
        if (envelope.msgtype() == type)
            list.append(envelope);
    }
    return list;
}

bool FakeKioskServer::waitForConnections(int count)
{
    return runEventLoopUntil([this, count]() { return m_connections >= count; });
}

bool FakeKioskServer::waitForReceived(int count)
{
    return runEventLoopUntil([this, count]() { return m_received.size() >= count; });
}

bool FakeKioskServer::waitForReceivedOfType(gpb_kiosk::MsgType type, int count)
{
    return runEventLoopUntil([this, type, count]() { return receivedOfType(type).size() >= count; });
}

} // namespace bvtest
