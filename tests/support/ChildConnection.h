#pragma once

// A TCP connection to 127.0.0.1 made by a child process that runs as another user, so that a
// server in the test sees a peer of that uid (the tests run as root). The child is forked and
// keeps to system calls: it takes the user's uid and gid, connects, writes the given bytes,
// then hands everything the server sends back to the parent until the server closes the
// connection or the parent finishes it.
//
//     bvtest::ChildConnection child(nobody->pw_uid, nobody->pw_gid, server.serverPort(), frames);
//     ASSERT_TRUE(child.waitForLocalPort());
//     ... run the event loop; child.received() ...
//     EXPECT_TRUE(child.finish());

#include <QByteArray>
#include <QtGlobal>

#include <optional>

#include <sys/types.h>

namespace bvtest {

// Where a child connection's own end is bound (host order); by default the kernel picks a port
// of 127.0.0.1.
struct ChildConnectionSource {
    quint32 address = 0x7F000001;
    quint16 port = 0;
};

class ChildConnection {
public:
    enum class Mode {
        // Writes the bytes once, then reads.
        once,
        // Writes the bytes again and again until finished, and connects again whenever the
        // server closes the connection: a flood that outlasts any one connection. Without bytes
        // it holds a connection, again and again. What the server sends is read and dropped.
        flood,
    };

    using Source = ChildConnectionSource;

    ChildConnection(uid_t uid, gid_t gid, quint16 port, const QByteArray& toSend, Mode mode = Mode::once,
                    Source source = {});
    // Finishes the child when that was not done.
    ~ChildConnection();

    ChildConnection(const ChildConnection&) = delete;
    ChildConnection& operator=(const ChildConnection&) = delete;

    // The child's own port once it connected (in flood mode 1, for its first connection), the
    // event loop running meanwhile; nullopt when it could not connect in time.
    std::optional<quint16> waitForLocalPort();
    // Everything the server sent so far.
    QByteArray received();
    // Runs the event loop until the server sent at least that many bytes.
    bool waitForReceived(qsizetype count);
    // Closes the child's connection and waits for it to exit; true when it exited cleanly.
    bool finish();

private:
    void drain();

    pid_t m_child = -1;
    int m_fromChild = -1;
    int m_toChild = -1;
    QByteArray m_raw;
    std::optional<quint16> m_localPort;
    std::optional<bool> m_exitedCleanly;
};

} // namespace bvtest
