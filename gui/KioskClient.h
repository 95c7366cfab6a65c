#pragma once

// The agent's link to the daemon: a TCP client of the daemon's kiosk server on 127.0.0.1. It
// receives the controller state, location requests and remote-session URLs, and sends change
// requests (with the user it serves) and location answers. Everything runs on the GUI thread.
//
// It never writes while unread input waits on the socket: that input is read (from the event
// loop, so that no state is handled inside the handling of another) and the message waits for
// the end of the next controller state that leaves nothing behind. A connection that ends within
// kShortConnection of its start counts as a failed attempt, which the owner retries after its
// pause.
//
// Nothing is read from a connection that the daemon's user (root, or the uid in
// BVCLD_KIOSK_SERVER_UID) did not accept: the state it would push can carry secrets, and its
// requests open URLs and ask for the user's position.

#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QMap>
#include <QObject>
#include <QTcpSocket>

#include <chrono>

class KioskClient : public QObject {
    Q_OBJECT

public:
    // How long connectToServer waits for the connection; it blocks the GUI thread meanwhile.
    static constexpr int kConnectTimeoutMs = 1000;
    // A connection that ends sooner than this after it was made is taken for a failed attempt.
    static constexpr std::chrono::seconds kShortConnection { 3 };

    // Not connected yet: the owner sets the port and calls connectToServer once.
    explicit KioskClient(QObject* parent = nullptr);
    ~KioskClient() override;

    // The last controller state received; empty at start and after every failed attempt.
    const gpb_kiosk::ControllerState& state() const { return m_state; }
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    const QTcpSocket& socket() const { return m_socket; }
    // Set when the reboot installation starts; every later request says so. Never reset.
    void setHasLoggedOut() { m_hasLoggedOut = true; }
    bool hasLoggedOut() const { return m_hasLoggedOut; }
    bool isEnabled() const { return m_enabled; }

    // Connecting is allowed only while enabled; disabling closes the link, enabling connects.
    void setEnabled(bool enabled);
    // Queued under its revision (replacing an earlier entry) and sent at once when possible.
    void addFilesetForModification(const gpb_kiosk::KioskFileset& fileset);

    void onMessage(const gpb_kiosk::MsgWrapper& wrapper);
    void onStatus(const gpb_kiosk::ControllerState& state);
    void onGeoLocationReq();
    void onStartTvSessionRequest(const gpb_kiosk::StartTvSessionRequest& request);

signals:
    void newStateReceived();
    void connectionFailed();
    void geoLocationUpdateRequested();

public slots:
    void connectToServer();
    void sendRequestToKioskServer();
    void sendLocationErrorToKioskServer(QGeoPositionInfoSource::Error error);
    void sendLocationToKioskServer(const QGeoPositionInfo& positionInfo);
    void slotReadMessages();

private:
    // Aborts the socket without the disconnection starting a new attempt.
    void abortQuietly();
    void failConnection();
    void onDisconnected();
    // slotReadMessages from the event loop.
    void readLater();

    bool m_hasLoggedOut = false;
    gpb_kiosk::ControllerState m_state;
    quint16 m_port = 0;
    QTcpSocket m_socket;
    QMap<unsigned int, gpb_kiosk::KioskFileset> m_filesetsForModification;
    bool m_requestPending = false;
    bool m_locationPending = false;
    bool m_enabled = true;
    QGeoPositionInfo m_lastPosition;
    QGeoPositionInfoSource::Error m_lastPositionError = QGeoPositionInfoSource::NoError;
    std::chrono::steady_clock::time_point m_connectedAt {};
};
