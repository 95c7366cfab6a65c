#include "core/net/NetworkLayer.h"

#include "core/bus/Message.h"
#include "core/foundation/Ucgid.h"
#include "core/inventory_schema/ValueTypes.h"

#include "tests/support/LogCapture.h"

#include <QEventLoop>
#include <QNetworkProxyFactory>
#include <QObject>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

class Sender : public QObject {
    Q_OBJECT
public:
    void send(const msg::Message& message, const QList<ucgid_t>& ids) { Q_EMIT sent(message, ids); }
Q_SIGNALS:
    void sent(const msg::Message& message, const QList<ucgid_t>& ids);
};

TEST(NetworkLayer, RegistersTheSharedTypesByName)
{
    initMetaTypesAndNetworkLayer(false, QSslSocket::AutoVerifyPeer);
    initMetaTypesAndNetworkLayer(false, QSslSocket::AutoVerifyPeer);
    for (const char* name : { "QList<ucgid_t>", "HashTaggedJsonQuery", "PagedQueryResult", "VuByteSize", "VuHertz", "TimespanField",
                              "Action", "msg::Message", "msg::Subject", "ucgid_t" })
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;

    const VuByteSize size(3ull * 1024 * 1024);
    EXPECT_EQ(QVariant::fromValue(size).toString(), size.toString());
    const VuHertz hertz(2400000000ull);
    EXPECT_EQ(QVariant::fromValue(hertz).toString(), hertz.toString());
    const QVariant ids = QVariant::fromValue(QList<ucgid_t> { 7, 0, 9 });
    ASSERT_TRUE(ids.canConvert<QList<QVariant>>());
    EXPECT_EQ(ids.value<QList<QVariant>>(), (QList<QVariant> { qulonglong(7), QVariant(), qulonglong(9) }));
}

TEST(NetworkLayer, MessagesAndIdListsCrossThreadsInQueuedSignals)
{
    initMetaTypesAndNetworkLayer(false, QSslSocket::AutoVerifyPeer);
    QThread worker;
    worker.start();
    Sender sender;
    sender.moveToThread(&worker);

    msg::Message received;
    QList<ucgid_t> receivedIds;
    Qt::HANDLE receivingThread = nullptr;
    QEventLoop loop;
    QObject receiver;
    QObject::connect(&sender, &Sender::sent, &receiver,
                     [&](const msg::Message& message, const QList<ucgid_t>& ids) {
                         received = message;
                         receivedIds = ids;
                         receivingThread = QThread::currentThreadId();
                         loop.quit();
                     },
                     Qt::QueuedConnection);
    const msg::Message message(QByteArrayLiteral("client.1.status"), QByteArrayLiteral("payload"), {}, ucgid_t(42));
    QMetaObject::invokeMethod(&sender, [&sender, message] { sender.send(message, { 1, 2 }); });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.quit();
    worker.wait();

    EXPECT_EQ(receivingThread, QThread::currentThreadId());
    EXPECT_EQ(received.subject, QByteArrayLiteral("client.1.status"));
    EXPECT_EQ(received.data, QByteArrayLiteral("payload"));
    EXPECT_EQ(received.id, ucgid_t(42));
    EXPECT_EQ(receivedIds, (QList<ucgid_t> { 1, 2 }));
}

TEST(NetworkLayer, SetsTheDefaultTlsConfigurationAndDropsTheSystemProxy)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    initMetaTypesAndNetworkLayer(false, QSslSocket::VerifyPeer);

    const QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    EXPECT_EQ(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
    EXPECT_TRUE(configuration.testSslOption(QSsl::SslOptionDisableEmptyFragments));
    EXPECT_TRUE(configuration.testSslOption(QSsl::SslOptionDisableCompression));
    EXPECT_FALSE(QNetworkProxyFactory::usesSystemConfiguration());
}

TEST(NetworkLayer, RoutesQtMessagesIntoTheLogOnlyWhenAsked)
{
    const bvtest::LogCapture log;
    initMetaTypesAndNetworkLayer(false, QSslSocket::AutoVerifyPeer);
    qWarning("before the handler");
    initMetaTypesAndNetworkLayer(true, QSslSocket::AutoVerifyPeer);
    qWarning("after the handler");
    EXPECT_FALSE(log.text().contains("before the handler"));
    EXPECT_TRUE(log.text().contains("Qt: after the handler"));
}

} // namespace

#include "NetworkLayerTest.moc"
