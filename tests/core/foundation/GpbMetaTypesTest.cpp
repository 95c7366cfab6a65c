#include "core/foundation/GpbMetaTypes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class Sender : public QObject {
    Q_OBJECT
public:
    void send(const gpb_server::DjangoServerData& data) { Q_EMIT settingsChanged(data); }
Q_SIGNALS:
    void settingsChanged(const gpb_server::DjangoServerData& data);
};

TEST(GpbMetaTypes, DjangoServerDataCrossesAQueuedSignal)
{
    register_gpb_server_meta_types();
    register_gpb_server_meta_types();
    EXPECT_TRUE(QMetaType::fromName("gpb_server::DjangoServerData").isValid());

    QThread worker;
    worker.start();
    Sender sender;
    sender.moveToThread(&worker);

    gpb_server::DjangoServerData received;
    Qt::HANDLE receivingThread = nullptr;
    QEventLoop loop;
    QObject receiver;
    QObject::connect(&sender, &Sender::settingsChanged, &receiver,
                     [&](const gpb_server::DjangoServerData& data) {
                         received = data;
                         receivingThread = QThread::currentThreadId();
                         loop.quit();
                     },
                     Qt::QueuedConnection);

    gpb_server::DjangoServerData sent;
    sent.set_host("inventory.example");
    sent.set_server_ssl_port(443);
    sent.set_shared_secret("s3cret");
    QMetaObject::invokeMethod(&sender, [&sender, sent] { sender.send(sent); });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.quit();
    worker.wait();

    EXPECT_EQ(receivingThread, QThread::currentThreadId());
    EXPECT_EQ(received.host(), "inventory.example");
    EXPECT_EQ(received.server_ssl_port(), 443);
    EXPECT_EQ(received.shared_secret(), "s3cret");
    EXPECT_FALSE(received.has_enable_server());
}

} // namespace

#include "GpbMetaTypesTest.moc"
