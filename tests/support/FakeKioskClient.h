#pragma once

// A kiosk client of the tests' own, for the daemon's kiosk server: a QTcpSocket to 127.0.0.1
// that writes frames and reads the daemon's. Frames are written from bytes the test gives, so
// the daemon's reader is fed by hand-written fixtures (kioskframes below) and never only by its
// own writer; sendEnvelope writes through the daemon's framing where that is the point.
//
// To be a client of another user, give the same bytes to a bvtest::ChildConnection (a child
// process that drops to that user) and read its answer with envelopesIn.

#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;

namespace bvtest {

// Raw bytes of the kiosk channel, written by hand.
namespace kioskframes {

// The 4-byte big-endian length alone.
QByteArray header(quint32 length);
// The body behind its length.
QByteArray frame(const QByteArray& body);
// An envelope's JSON as a client writes it: {"msgType": "<kind>", "<payload>": <payload JSON>};
// an empty payload name leaves the payload out. The kind is a name or a bare number.
QByteArray envelope(const QByteArray& kind, const QByteArray& payloadName = {}, const QByteArray& payloadJson = "{}");
// frame(envelope(...)).
QByteArray envelopeFrame(const QByteArray& kind, const QByteArray& payloadName = {},
                         const QByteArray& payloadJson = "{}");

} // namespace kioskframes

class FakeKioskClient : public QObject {
public:
    FakeKioskClient();
    ~FakeKioskClient() override;

    // Connects to 127.0.0.1 on the port; false when that fails in time.
    bool connectTo(quint16 port);
    // Dials again until a connection is made or the time runs out (a server still starting).
    bool connectWithin(quint16 port, int timeoutMs);
    bool isConnected() const;
    quint16 localPort() const;
    // Closes the connection (what is written is flushed first).
    void close();
    // Runs the event loop until the daemon closed the connection.
    bool waitForDisconnected();

    void send(const QByteArray& bytes);
    // One byte per write, the event loop running between them, so each arrives on its own.
    void sendByteByByte(const QByteArray& bytes);
    // Through the daemon's own framing.
    void sendEnvelope(const gpb_kiosk::MsgWrapper& envelope);

    // Every envelope read, in order.
    const QList<gpb_kiosk::MsgWrapper>& received() const { return m_received; }
    QList<gpb_kiosk::MsgWrapper> receivedOfType(gpb_kiosk::MsgType type) const;
    bool waitForReceivedOfType(gpb_kiosk::MsgType type, int count);
    // Every whole frame in the bytes, read as envelopes; the rest is left out.
    static QList<gpb_kiosk::MsgWrapper> envelopesIn(const QByteArray& bytes);

private:
    void readFrames();

    QTcpSocket* m_socket;
    QList<gpb_kiosk::MsgWrapper> m_received;
};

} // namespace bvtest
