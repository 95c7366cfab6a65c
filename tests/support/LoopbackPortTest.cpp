#include "tests/support/LoopbackPort.h"

#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

TEST(LoopbackPortTest, AHeldPortRefusesDialsUntilAServerOfTheTestListensOnIt)
{
    const quint16 port = bvtest::freeLoopbackPort();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(answers(port));
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port)) << server.errorString().toStdString();
    EXPECT_TRUE(answers(port));
    // Stopped and started again, the server finds the port still free.
    server.close();
    EXPECT_FALSE(answers(port));
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, port)) << server.errorString().toStdString();
}

// Servers on every address, of this process or of a child, share the port too.
TEST(LoopbackPortTest, AServerOnEveryAddressOrOfAChildListensOnAHeldPort)
{
    const quint16 any = bvtest::freeLoopbackPort();
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::Any, any)) << server.errorString().toStdString();

    const quint16 child = bvtest::freeLoopbackPort();
    QProcess python;
    python.start(QStringLiteral("python3"),
                 { QStringLiteral("-c"), QStringLiteral("import socket; s = socket.socket(); "
                                                        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); "
                                                        "s.bind(('127.0.0.1', %1)); s.listen(1); print('listening')")
                                             .arg(child) });
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.readAllStandardOutput(), "listening\n") << python.readAllStandardError().constData();
}

// Asked for many ports while some are held, the kernel gives none of the held ones: neither to a
// listener on port 0 nor as the local port of a connection.
TEST(LoopbackPortTest, TheKernelGivesAHeldPortToNoOtherSocket)
{
    QSet<quint16> held;
    for (int index = 0; index < 300; ++index)
        held.insert(bvtest::freeLoopbackPort());
    ASSERT_FALSE(held.contains(0));

    int given = 0;
    for (int index = 0; index < 6000; ++index) {
        QTcpServer other;
        ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
        given += held.contains(other.serverPort()) ? 1 : 0;
    }
    EXPECT_EQ(given, 0);

    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    int localPorts = 0;
    for (int index = 0; index < 1000; ++index) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        ASSERT_TRUE(socket.waitForConnected(2000));
        localPorts += held.contains(socket.localPort()) ? 1 : 0;
        ASSERT_TRUE(listener.waitForNewConnection(2000));
        delete listener.nextPendingConnection();
        socket.abort();
    }
    EXPECT_EQ(localPorts, 0);
}

TEST(LoopbackPortTest, APortAskedByNumberIsNotHeldWhileSomethingListensOnItOrHoldsIt)
{
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    EXPECT_EQ(bvtest::holdLoopbackPort(listening.serverPort()), 0);

    const quint16 held = bvtest::freeLoopbackPort();
    EXPECT_EQ(bvtest::holdLoopbackPort(held), 0) << "held already";
}

} // namespace
