#include "tests/support/ChildConnection.h"

#include "tests/support/EventLoop.h"

#include <QtEndian>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bvtest {

namespace {

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

int connectTo(quint16 port, const ChildConnection::Source& source)
{
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_port = htons(source.port);
    from.sin_addr.s_addr = htonl(source.address);
    // Bound only when asked: the kernel picks a connection's own port from more.
    const bool bound = (source.address == INADDR_LOOPBACK && source.port == 0)
        || ::bind(connection, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connection >= 0 && bound && ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return connection;
    if (connection >= 0)
        ::close(connection);
    return -1;
}

// Waits until the connection or the parent has news; false once the parent wrote or closed its
// end (the child is done).
bool waitOn(pollfd (&watched)[2])
{
    while (::poll(watched, 2, -1) < 0) {
        if (errno != EINTR)
            ::_exit(7);
    }
    return watched[1].revents == 0;
}

// The child's side: only calls that are safe after fork in a process with threads.
[[noreturn]] void runChild(uid_t uid, gid_t gid, quint16 port, const char* data, qsizetype size, int toParent,
                           int fromParent, const ChildConnection::Source& source)
{
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        ::_exit(2);
    // The socket is the user's who makes it.
    const int connection = connectTo(port, source);
    if (connection < 0)
        ::_exit(3);
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        ::_exit(4);
    const quint16 localPort = ntohs(local.sin_port);
    if (!writeAll(toParent, reinterpret_cast<const char*>(&localPort), sizeof localPort))
        ::_exit(5);
    if (!writeAll(connection, data, size))
        ::_exit(6);
    pollfd watched[2] = { { connection, POLLIN, 0 }, { fromParent, POLLIN, 0 } };
    char buffer[16384];
    while (waitOn(watched)) {
        if (watched[0].revents != 0) {
            const ssize_t count = ::read(connection, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                // The server closed: stop watching the connection, wait for the parent.
                watched[0].fd = -1;
                continue;
            }
            if (!writeAll(toParent, buffer, count))
                ::_exit(8);
        }
    }
    ::close(connection);
    ::_exit(0);
}

// The flooding child: writes the bytes over and over, connecting again after each close, until
// the parent closes its end.
[[noreturn]] void floodChild(uid_t uid, gid_t gid, quint16 port, const char* data, qsizetype size, int toParent,
                             int fromParent, const ChildConnection::Source& source)
{
    ::signal(SIGPIPE, SIG_IGN);
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        ::_exit(2);
    int connection = connectTo(port, source);
    if (connection < 0)
        ::_exit(3);
    const quint16 started = 1;
    if (!writeAll(toParent, reinterpret_cast<const char*>(&started), sizeof started))
        ::_exit(5);
    qsizetype offset = 0;
    char buffer[16384];
    for (;;) {
        if (connection < 0) {
            // A short pause between dials: a flood of requests, not of connections.
            pollfd pause { fromParent, POLLIN, 0 };
            if (::poll(&pause, 1, 200) > 0)
                break;
            connection = connectTo(port, source);
            offset = 0;
            if (connection < 0) {
                // The server may refuse for a moment; the parent's close still ends the wait.
                pollfd parent { fromParent, POLLIN, 0 };
                if (::poll(&parent, 1, 20) > 0)
                    break;
                continue;
            }
        }
        // Without bytes to send it only holds the connection.
        const short events = size > 0 ? POLLIN | POLLOUT : POLLIN;
        pollfd watched[2] = { { connection, events, 0 }, { fromParent, POLLIN, 0 } };
        if (!waitOn(watched))
            break;
        bool closed = (watched[0].revents & (POLLERR | POLLHUP)) != 0;
        if (!closed && (watched[0].revents & POLLIN) != 0)
            closed = ::read(connection, buffer, sizeof buffer) <= 0;
        if (!closed && (watched[0].revents & POLLOUT) != 0) {
            const ssize_t written = ::send(connection, data + offset, static_cast<size_t>(size - offset),
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                closed = true;
            else if (written > 0)
                offset = (offset + written) % size;
        }
        if (closed) {
            ::close(connection);
            connection = -1;
        }
    }
    if (connection >= 0)
        ::close(connection);
    ::_exit(0);
}

} // namespace

ChildConnection::ChildConnection(uid_t uid, gid_t gid, quint16 port, const QByteArray& toSend, Mode mode,
                                 Source source)
{
    int fromChild[2];
    int toChild[2];
    if (::pipe(fromChild) != 0)
        return;
    if (::pipe(toChild) != 0) {
        ::close(fromChild[0]);
        ::close(fromChild[1]);
        return;
    }
    m_child = ::fork();
    if (m_child == 0) {
        // Only the ends this side uses stay open, so that the parent's close ends the wait;
        // nor does it keep the pipes of other children open.
        const unsigned low = static_cast<unsigned>(std::min(fromChild[1], toChild[0]));
        const unsigned high = static_cast<unsigned>(std::max(fromChild[1], toChild[0]));
        ::close_range(3, low - 1, 0);
        ::close_range(low + 1, high - 1, 0);
        ::close_range(high + 1, ~0U, 0);
        if (mode == Mode::flood)
            floodChild(uid, gid, port, toSend.constData(), toSend.size(), fromChild[1], toChild[0], source);
        runChild(uid, gid, port, toSend.constData(), toSend.size(), fromChild[1], toChild[0], source);
    }
    ::close(fromChild[1]);
    ::close(toChild[0]);
    m_fromChild = fromChild[0];
    m_toChild = toChild[1];
    ::fcntl(m_fromChild, F_SETFL, ::fcntl(m_fromChild, F_GETFL) | O_NONBLOCK);
    if (m_child < 0) {
        ::close(m_fromChild);
        ::close(m_toChild);
        m_fromChild = m_toChild = -1;
    }
}

ChildConnection::~ChildConnection()
{
    finish();
}

void ChildConnection::drain()
{
    if (m_fromChild < 0)
        return;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(m_fromChild, buffer, sizeof buffer);
        if (count <= 0)
            break;
        m_raw.append(buffer, count);
    }
    if (!m_localPort && m_raw.size() >= 2) {
        quint16 port = 0;
        std::memcpy(&port, m_raw.constData(), sizeof port);
        m_localPort = port;
        m_raw.remove(0, 2);
    }
}

std::optional<quint16> ChildConnection::waitForLocalPort()
{
    runEventLoopUntil([this] {
        drain();
        return m_localPort.has_value() || m_child < 0;
    });
    return m_localPort;
}

QByteArray ChildConnection::received()
{
    drain();
    return m_localPort ? m_raw : QByteArray();
}

bool ChildConnection::waitForReceived(qsizetype count)
{
    return runEventLoopUntil([this, count] { return received().size() >= count; });
}

bool ChildConnection::finish()
{
    if (m_exitedCleanly)
        return *m_exitedCleanly;
    if (m_child < 0)
        return false;
    drain();
    ::close(m_toChild);
    int status = 0;
    // Keeps the parent's sockets served while the child closes.
    const bool reaped = runEventLoopUntil([this, &status] {
        drain();
        return ::waitpid(m_child, &status, WNOHANG) == m_child;
    });
    if (!reaped) {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, &status, 0);
    }
    drain();
    ::close(m_fromChild);
    m_fromChild = m_toChild = -1;
    m_exitedCleanly = reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return *m_exitedCleanly;
}

} // namespace bvtest
