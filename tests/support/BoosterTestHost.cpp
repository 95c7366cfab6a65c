#include "tests/support/BoosterTestHost.h"

#include "QtClient/connection/Connector.h"
#include "QtClient/connection/FileDownload.h"
#include "QtClient/connection/RequestRouting.h"
#include "core/booster/SslServer.h"
#include "core/booster/WorkerThreadPool.h"
#include "core/foundation/BVSingleton.h"
#include "core/net/SocketMan.h"
#include "core/transport/BoosterRecords.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LoopbackPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <set>
#include <tuple>

namespace bvtest {

namespace {

// Reads the request record of a socket that reports data and hands it to a worker.
class HostFunctor : public BV::BvFunctorBase {
public:
    explicit HostFunctor(BV::BoosterContext& context)
        : m_context(context)
    {
    }

    int invoke(int kind, void* argument) override
    {
        if (kind != 1 || !argument)
            return 0;
        auto* socket = static_cast<BV::SslSocket*>(argument);
        if (socket->bytesAvailable() < 32)
            return 0;
        BoosterRequest request;
        if (socket->read(request) != 32) {
            BV::SocketMan::closeAndDeleteSocket(socket);
            return 0;
        }
        BV::ServerWorkItem templateItem;
        templateItem.boosterContext = &m_context;
        const int result = BV::WorkerThreadPool::prepareForDispatch(request, socket, false, templateItem);
        if (result != BV::WorkerThreadPool::DISPATCH_OK)
            BV::SocketMan::closeAndDeleteSocket(socket);
        return result;
    }

private:
    BV::BoosterContext& m_context;
};

} // namespace

class BoosterTestHost::Core : public BV::BoosterContext {
public:
    Core(TestCertificates& certificates, const QString& dataFolder, quint16 upstreamPort)
        : certificates(certificates)
        , upstreamPort(upstreamPort)
    {
        gDataFolderPath = dataFolder;
        QDir().mkpath(dataFolder);
        loader.setObjectName(QStringLiteral("BoosterTestHostLoader"));
        loaderContext.moveToThread(&loader);
        loader.start();
        // The listener accepts on a thread of its own, so a client may block on the test's.
        listener.setObjectName(QStringLiteral("BoosterTestHostListener"));
        listenerContext.moveToThread(&listener);
        listener.start();
    }

    ~Core() override
    {
        QMetaObject::invokeMethod(&listenerContext, [this] { server.reset(); }, Qt::BlockingQueuedConnection);
        listener.quit();
        listener.wait();
        loader.quit();
        loader.wait();
    }

    bool reportMissing(const BV::ServerWorkItem& item) override
    {
        UpstreamHas has;
        {
            QMutexLocker locker(&mutex);
            has = upstreamHas;
        }
        return has && !has(item);
    }

    void loadFile(const BV::ServerWorkItem& item) override
    {
        const auto key = std::make_tuple(item.fileNum, item.kindLetter, item.kindLetter == 'F' ? item.fileVersion : 0u);
        {
            QMutexLocker locker(&mutex);
            if (!loading.insert(key).second)
                return;
        }
        BV::ServerWorkItem copy = item;
        QMetaObject::invokeMethod(&loaderContext, [this, copy, key] {
            load(copy);
            QMutexLocker locker(&mutex);
            loading.erase(key);
        });
    }

    bool reportMissingWithoutCheck(unsigned int, char) override { return false; }

    // On the loader thread: the file from the upstream into the data folder, whole or not at all.
    void load(const BV::ServerWorkItem& item)
    {
        if (!connector) {
            connector = std::make_unique<BV::client::Connector>();
            BV::client::Connector::Config config;
            config.server = { QStringLiteral("127.0.0.1"), upstreamPort };
            connector->configure(config);
        }
        const QString path = BV::servedFilePath(item.fileNum, item.kindLetter, item.fileVersion, true);
        if (path.isEmpty())
            return;
        QDir().mkpath(QFileInfo(path).path());
        const QString partial = path + QStringLiteral(".loading");
        BV::client::FileDownloadRequest request(item.fileNum, item.kindLetter == 'F' ? item.fileVersion : 0,
                                                item.kindLetter);
        request.targetFilePath = partial;
        BV::client::FileDownload download(request, routing, *connector);
        const BV::client::FileDownload::Result result = download.attempt();
        if (result == BV::client::FileDownload::success && QFile::rename(partial, path)) {
            ++done;
            return;
        }
        QFile::remove(partial);
        ++failed;
    }

    TestCertificates& certificates;
    const quint16 upstreamPort;
    std::unique_ptr<BV::SslServer> server;
    QThread loader;
    QObject loaderContext;
    QThread listener;
    QObject listenerContext;
    std::unique_ptr<BV::client::Connector> connector;
    BV::client::RequestRouting routing;
    QMutex mutex;
    UpstreamHas upstreamHas;
    std::set<std::tuple<quint32, char, quint32>> loading;
    std::atomic<int> done { 0 };
    std::atomic<int> failed { 0 };
    quint16 port = 0;
    quint16 highPort = 0;
};

BoosterTestHost::BoosterTestHost(TestCertificates& certificates, const QString& dataFolder, quint16 upstreamPort)
    : m_core(std::make_unique<Core>(certificates, dataFolder, upstreamPort))
{
}

BoosterTestHost::~BoosterTestHost() = default;

void BoosterTestHost::setUpstreamHas(UpstreamHas has)
{
    QMutexLocker locker(&m_core->mutex);
    m_core->upstreamHas = std::move(has);
}

bool BoosterTestHost::start(unsigned int normalIoThreads, unsigned int highPriorityIoThreads)
{
    const CertFiles booster = m_core->certificates.boosterServer();
    BV::SslSocket::setSslServerCertChain(QSslCertificate::fromData(booster.chainPem(), QSsl::Pem));
    BV::SslSocket::setSslServerKey(privateKeyOf(booster));
    bool listening = false;
    Core& core = *m_core;
    QMetaObject::invokeMethod(
        &core.listenerContext,
        [&core, &listening, normalIoThreads, highPriorityIoThreads] {
            core.server = std::make_unique<BV::SslServer>();
            for (int attempt = 0; attempt < 20 && !listening; ++attempt) {
                core.port = freeLoopbackPort();
                core.highPort = freeLoopbackPort();
                listening = core.port > 1 && core.highPort != core.port
                    && core.server->init(normalIoThreads, highPriorityIoThreads, new HostFunctor(core), core.port,
                                         core.highPort, BV::SslSocketMode::Normal);
            }
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

quint16 BoosterTestHost::port() const
{
    return m_core->port;
}

quint16 BoosterTestHost::highPriorityPort() const
{
    return m_core->highPort;
}

BV::SslServer& BoosterTestHost::server()
{
    return *m_core->server;
}

int BoosterTestHost::loadsDone() const
{
    return m_core->done.load();
}

int BoosterTestHost::loadsFailed() const
{
    return m_core->failed.load();
}

} // namespace bvtest
