#include "tests/support/FakeKioskClient.h"

#include "core/transport/GPBUtilities.h"
#include "core/transport/KioskFrameLimit.h"
#include "tests/support/EventLoop.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

namespace bvtest {

namespace kioskframes {

QByteArray header(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes;
}

QByteArray frame(const QByteArray& body)
{
    return header(static_cast<quint32>(body.size())) + body;
}

QByteArray envelope(const QByteArray& kind, const QByteArray& payloadName, const QByteArray& payloadJson)
{
    bool number = false;
    kind.toInt(&number);
    QByteArray json = "{\n  \"msgType\": " + (number ? kind : '"' + kind + '"');
    if (!payloadName.isEmpty())
        json += ",\n  \"" + payloadName + "\": " + payloadJson;
    return json + "\n}";
}

QByteArray envelopeFrame(const QByteArray& kind, const QByteArray& payloadName, const QByteArray& payloadJson)
{
    return frame(envelope(kind, payloadName, payloadJson));
}

} // namespace kioskframes

FakeKioskClient::FakeKioskClient()
    : m_socket(new QTcpSocket(this))
{
    connect(m_socket, &QTcpSocket::readyRead, this, &FakeKioskClient::readFrames);
}

FakeKioskClient::~FakeKioskClient() = default;

bool FakeKioskClient::connectTo(quint16 port)
{
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    // A refused connection ends the wait at once.
    runEventLoopUntil([this] { return isConnected() || m_socket->state() == QAbstractSocket::UnconnectedState; });
    return isConnected();
}

bool FakeKioskClient::connectWithin(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (connectTo(port))
            return true;
        runEventLoop(100);
    }
    return false;
}

bool FakeKioskClient::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

quint16 FakeKioskClient::localPort() const
{
    return m_socket->localPort();
}

void FakeKioskClient::close()
{
    m_socket->flush();
    m_socket->disconnectFromHost();
}

bool FakeKioskClient::waitForDisconnected()
{
    return runEventLoopUntil([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; });
}

void FakeKioskClient::send(const QByteArray& bytes)
{
    m_socket->write(bytes);
    m_socket->flush();
}

void FakeKioskClient::sendByteByByte(const QByteArray& bytes)
{
    for (const char byte : bytes) {
        m_socket->write(&byte, 1);
        m_socket->flush();
        runEventLoop(2);
    }
}

void FakeKioskClient::sendEnvelope(const gpb_kiosk::MsgWrapper& envelope)
{
    BV::GPBUtilities::writeJsonMessageNoWait(envelope, m_socket);
    m_socket->flush();
}

void FakeKioskClient::readFrames()
{
    for (;;) {
        gpb_kiosk::MsgWrapper envelope;
        const auto status = BV::GPBUtilities::readJsonMessageFromDevice(m_socket, envelope, false, 0,
                                                                        BV::kKioskMaxFrameSize);
        if (status != BV::GPBUtilities::Ok)
            return;
        m_received.append(envelope);
    }
}

QList<gpb_kiosk::MsgWrapper> FakeKioskClient::receivedOfType(gpb_kiosk::MsgType type) const
{
    QList<gpb_kiosk::MsgWrapper> selected;
    for (const gpb_kiosk::MsgWrapper& envelope : m_received) {
        if (envelope.msgtype() == type)
            selected.append(envelope);
    }
    return selected;
}

bool FakeKioskClient::waitForReceivedOfType(gpb_kiosk::MsgType type, int count)
{
    return runEventLoopUntil([this, type, count] { return receivedOfType(type).size() >= count; });
}

QList<gpb_kiosk::MsgWrapper> FakeKioskClient::envelopesIn(const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QList<gpb_kiosk::MsgWrapper> envelopes;
    for (;;) {
        gpb_kiosk::MsgWrapper envelope;
        if (BV::GPBUtilities::readJsonMessageFromDevice(&buffer, envelope, false, 0, BV::kKioskMaxFrameSize)
            != BV::GPBUtilities::Ok)
            return envelopes;
        envelopes.append(envelope);
    }
}

} // namespace bvtest
