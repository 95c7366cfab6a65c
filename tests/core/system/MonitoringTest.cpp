#include "core/system/Monitoring.h"

#include "core/foundation/DLog.h"

#include "tests/core/system/SystemTestSupport.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestEnvironment.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using Monitoring::Controller;
using namespace std::chrono_literals;

namespace {

// A GET on the loopback; the body, or empty with status 0 when nothing answered.
QByteArray httpGet(const QString& url, int* status = nullptr)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request { QUrl(url) };
    request.setTransferTimeout(3000);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return body;
}

// A real push gateway on 127.0.0.1 with its own storage in the test folder.
class PushGateway {
public:
    explicit PushGateway(quint16 port) : m_port(port) {}
    ~PushGateway() { stop(); }

    bool start()
    {
        m_process.setProgram(QStringLiteral("/usr/bin/prometheus-pushgateway"));
        m_process.setArguments({ QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port),
                                 QStringLiteral("--persistence.file=%1").arg(bvtest::testPath("pushgateway.data")),
                                 QStringLiteral("--log.level=error") });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        return bvtest::runEventLoopUntil(
            [this] {
                int status = 0;
                httpGet(url(QStringLiteral("/-/ready")), &status);
                return status == 200;
            },
            10000);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    QByteArray metrics() { return httpGet(url(QStringLiteral("/metrics"))); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    quint16 m_port;
    QProcess m_process;
};

// A listener that accepts connections and never answers; closes them on request.
class SilentServer {
public:
    SilentServer()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_socket, 16) != 0
            || getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("silent server");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~SilentServer()
    {
        m_stop = true;
        m_thread.join();
        dropConnections();
        close(m_socket);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    int accepted() const { return m_accepted.load(); }
    void dropConnections()
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_connections)
            close(fd);
        m_connections.clear();
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd entry { m_socket, POLLIN, 0 };
            if (poll(&entry, 1, 20) <= 0)
                continue;
            const int fd = accept(m_socket, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::lock_guard lock(m_mutex);
            m_connections.push_back(fd);
            m_accepted.fetch_add(1);
        }
    }

    int m_socket = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_accepted { 0 };
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::thread m_thread;
};

// The sample lines of a family in the gateway's exposition text.
QStringList samplesOf(const QByteArray& exposition, const QString& family)
{
    QStringList samples;
    for (const QString& line : QString::fromUtf8(exposition).split(QLatin1Char('\n')))
        if (line.startsWith(family + QLatin1Char('{')))
            samples.append(line);
    return samples;
}

QString groupedSample(const QString& family, const QString& job, const QString& value)
{
    return QStringLiteral("%1{instance=\"%2\",job=\"%3\",namespace=\"brevane_client\"} %4")
        .arg(family, QString::fromStdString(Controller::getHostName()), job, value);
}

QList<QByteArray> warnings(const QString& logPath)
{
    QList<QByteArray> lines;
    for (const QByteArray& message : bvtest::logMessages(logPath))
        if (message.startsWith("WARN|"))
            lines.append(message);
    return lines;
}

TEST(Monitoring, GatewayReceivesFamiliesWithNamespaceJobAndInstance)
{
    ASSERT_FALSE(Controller::getHostName().empty());
    PushGateway gateway(bvtest::freeLoopbackPort());
    ASSERT_TRUE(gateway.start());
    QTcpServer otherGateway;
    ASSERT_TRUE(otherGateway.listen(QHostAddress::LocalHost, 0));

    Controller::initPushGateway(gateway.address().toStdString(), "bvcld", 100, "brevane_client");
    EXPECT_TRUE(Controller::isInitialized());
    EXPECT_EQ(Controller::getNamespace(), "brevane_client");

    Monitoring::Counter requests = Monitoring::Builder<Monitoring::Counter>("bvtest_requests_total")
                                       .Help("requests seen by the test")
                                       .create()
                                       .Add({ { "kind", "probe" } });
    Monitoring::Gauge open = Monitoring::Builder<Monitoring::Gauge>("bvtest_open").create().Add({});
    requests.increment(3);
    open.set(7);

    const QString expectedCounter = QStringLiteral("bvtest_requests_total{instance=\"%1\",job=\"bvcld\",kind=\"probe\","
                                                   "namespace=\"brevane_client\"} 3")
                                        .arg(QString::fromStdString(Controller::getHostName()));
    EXPECT_TRUE(bvtest::runEventLoopUntil(
        [&] {
            const QByteArray text = gateway.metrics();
            return samplesOf(text, QStringLiteral("bvtest_requests_total")).contains(expectedCounter)
                && samplesOf(text, QStringLiteral("bvtest_open")).contains(groupedSample("bvtest_open", "bvcld", "7"));
        },
        10000))
        << gateway.metrics().toStdString();

    // A second init, with another address, job, interval and namespace, changes nothing.
    Controller::initPushGateway(QStringLiteral("127.0.0.1:%1").arg(otherGateway.serverPort()).toStdString(), "other",
                                10, "other_namespace");
    EXPECT_EQ(Controller::getNamespace(), "brevane_client");
    open.set(8);
    EXPECT_TRUE(bvtest::runEventLoopUntil(
        [&] { return samplesOf(gateway.metrics(), "bvtest_open").contains(groupedSample("bvtest_open", "bvcld", "8")); },
        10000));
    EXPECT_FALSE(otherGateway.hasPendingConnections());
    EXPECT_FALSE(otherGateway.waitForNewConnection(300));
}

TEST(Monitoring, StoppedGatewayFailsSilentlyAndTheNextTickTriesAgain)
{
    const quint16 port = bvtest::freeLoopbackPort();
    auto gateway = std::make_unique<PushGateway>(port);
    ASSERT_TRUE(gateway->start());
    Controller::initPushGateway(gateway->address().toStdString(), "bvcld", 50, "brevane_client");
    Monitoring::Gauge value = Monitoring::Builder<Monitoring::Gauge>("bvtest_value").create().Add({});
    value.set(1);
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] { return samplesOf(gateway->metrics(), "bvtest_value").contains(groupedSample("bvtest_value", "bvcld", "1")); },
        10000));

    gateway->stop();
    value.set(2);
    // Ticks against the stopped gateway: the event loop keeps running and nothing surfaces.
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&ticks] { ++ticks; });
    probe.start(10);
    bvtest::runEventLoop(500);
    probe.stop();
    EXPECT_GT(ticks, 10);

    gateway = std::make_unique<PushGateway>(port);
    ASSERT_TRUE(gateway->start());
    EXPECT_TRUE(bvtest::runEventLoopUntil(
        [&] { return samplesOf(gateway->metrics(), "bvtest_value").contains(groupedSample("bvtest_value", "bvcld", "2")); },
        10000));
}

TEST(Monitoring, GatewayThatNeverAnswersHoldsOnePushAndNoTick)
{
    SilentServer server;
    Controller::initPushGateway(server.address(), "bvcld", 20, "brevane_client");

    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&ticks] { ++ticks; });
    probe.start(10);
    bvtest::runEventLoop(600);
    // The first push hangs; the ticks after it are skipped instead of piling up or blocking.
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_GT(ticks, 10);

    // Once the hanging push ends, the next tick pushes again.
    server.dropConnections();
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return server.accepted() >= 2; }, 5000));
    bvtest::runEventLoop(200);
    EXPECT_EQ(server.accepted(), 2);
}

TEST(Monitoring, NonPositiveIntervalWarnsAndPushesNothing)
{
    const QString log = bvtest::testPath("bvcld.log");
    dlog_init(log, INFO, false, "CLIENT");
    SilentServer server;
    Controller::initPushGateway(server.address(), "bvcld", 0, "brevane_client");
    EXPECT_TRUE(Controller::isInitialized());
    EXPECT_EQ(Controller::getNamespace(), "brevane_client");
    bvtest::runEventLoop(300);
    EXPECT_EQ(server.accepted(), 0);
    EXPECT_EQ(warnings(log),
              QList<QByteArray> { "WARN|Metrics push interval 0 ms is not positive: metrics are not pushed" });
}

TEST(Monitoring, AddressWithoutPortWarnsAndPushesNothing)
{
    const QString log = bvtest::testPath("bvcld.log");
    dlog_init(log, INFO, false, "CLIENT");
    Controller::initPushGateway("127.0.0.1", "bvcld", -5, "brevane_client");
    EXPECT_TRUE(Controller::isInitialized());
    EXPECT_EQ(warnings(log), (QList<QByteArray> {
                                 "WARN|Metrics push gateway address \"127.0.0.1\" names no port: metrics are not pushed",
                                 "WARN|Metrics push interval -5 ms is not positive: metrics are not pushed",
                             }));
}

TEST(Monitoring, ExposerServesTheRegistryAndBlocksALaterPushGateway)
{
    const quint16 port = bvtest::freeLoopbackPort();
    Controller::initExposer(QStringLiteral("127.0.0.1:%1").arg(port).toStdString(), "exposed");
    Controller::initPushGateway("127.0.0.1:1", "bvcld", 10, "brevane_client");
    EXPECT_EQ(Controller::getNamespace(), "exposed");

    Monitoring::Builder<Monitoring::Counter>("bvtest_served_total").create().Add({}).Increment(4);
    const QByteArray text = httpGet(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port));
    EXPECT_TRUE(samplesOf(text, "bvtest_served_total").contains("bvtest_served_total{namespace=\"exposed\"} 4"))
        << text.toStdString();
}

// The constant labels of a registered family, from the registry.
std::map<std::string, std::string> familyLabels(const std::string& name)
{
    std::map<std::string, std::string> labels;
    for (const prometheus::MetricFamily& family : Controller::getRegistry()->Collect()) {
        if (family.name != name || family.metric.empty())
            continue;
        for (const prometheus::ClientMetric::Label& label : family.metric.front().label)
            labels[label.name] = label.value;
    }
    return labels;
}

TEST(Monitoring, BuilderPresetsTheNamespaceAndFindsTheFamilyAgain)
{
    // Before any init the namespace label is empty.
    auto& before = Monitoring::Builder<Monitoring::Counter>("bvtest_early_total").create();
    before.Add({});
    EXPECT_EQ(familyLabels("bvtest_early_total"), (std::map<std::string, std::string> { { "namespace", "" } }));

    Controller::initPushGateway("127.0.0.1", "bvcld", 0, "brevane_client");
    auto& family = Monitoring::Builder<Monitoring::Gauge>("bvtest_level").Labels({ { "area", "net" } }).create();
    family.Add({ { "socket", "a" } });
    EXPECT_EQ(familyLabels("bvtest_level"),
              (std::map<std::string, std::string> { { "area", "net" }, { "namespace", "brevane_client" }, { "socket", "a" } }));

    // The same name and labels give the same family; the same name as another kind throws.
    EXPECT_EQ(&Monitoring::Builder<Monitoring::Gauge>("bvtest_level").Labels({ { "area", "net" } }).create(), &family);
    EXPECT_THROW(Monitoring::Builder<Monitoring::Counter>("bvtest_level").create(), std::invalid_argument);
}

TEST(Monitoring, FamilyBuiltBeforeAndAgainAfterTheInitIsTheSameFamily)
{
    auto& before = Monitoring::Builder<Monitoring::Counter>("bvtest_rebuilt_total").create();
    before.Add({}).Increment();
    Controller::initPushGateway("127.0.0.1", "bvcld", 0, "brevane_client");

    prometheus::Family<prometheus::Counter>* after = nullptr;
    EXPECT_NO_THROW(after = &Monitoring::Builder<Monitoring::Counter>("bvtest_rebuilt_total").create());
    ASSERT_EQ(after, &before);
    EXPECT_DOUBLE_EQ(after->Add({}).Value(), 1.0);

    // Other labels under that name are still refused.
    EXPECT_THROW(Monitoring::Builder<Monitoring::Counter>("bvtest_rebuilt_total").Labels({ { "area", "x" } }).create(),
                 std::invalid_argument);
}

TEST(Monitoring, WrappersForwardToTheLibraryMetrics)
{
    Monitoring::Counter counter = Monitoring::Builder<Monitoring::Counter>("bvtest_c_total").create().Add({});
    counter.increment();
    counter.increment(2.5);
    EXPECT_DOUBLE_EQ(counter.value(), 3.5);

    Monitoring::Gauge gauge = Monitoring::Builder<Monitoring::Gauge>("bvtest_g").create().Add({});
    gauge.increment();
    gauge.increment(4);
    gauge.decrement();
    gauge.decrement(0.5);
    EXPECT_DOUBLE_EQ(gauge.value(), 3.5);
    gauge.set(-2);
    EXPECT_DOUBLE_EQ(gauge.value(), -2);

    auto& histograms = prometheus::BuildHistogram().Name("bvtest_h").Register(*Controller::getRegistry());
    Monitoring::Histogram histogram = histograms.Add({}, prometheus::Histogram::BucketBoundaries { 1, 10 });
    histogram.observe(0.5);
    histogram.observe(5);
    for (const prometheus::MetricFamily& family : Controller::getRegistry()->Collect()) {
        if (family.name != "bvtest_h")
            continue;
        EXPECT_EQ(family.metric.front().histogram.sample_count, 2u);
        EXPECT_DOUBLE_EQ(family.metric.front().histogram.sample_sum, 5.5);
    }
}

TEST(Monitoring, TimerAddsTheTimeSinceItsOneStartAtEachStop)
{
    bvtest::FakeClock clock;
    auto& family = Monitoring::Builder<Monitoring::Counter>("bvtest_elapsed_ms_total").create();
    prometheus::Counter& elapsed = family.Add({});
    Monitoring::Timer timer(elapsed);

    timer.stop();
    EXPECT_EQ(elapsed.Value(), 0);

    timer.start();
    clock.advance(1500ms);
    timer.stop();
    EXPECT_EQ(elapsed.Value(), 1500);

    // A second start keeps the first start time.
    timer.start();
    clock.advance(1000ms);
    timer.stop();
    EXPECT_EQ(elapsed.Value(), 1500 + 2500);
}

TEST(Monitoring, MetricInitializersRunInRegistrationOrder)
{
    std::vector<int> calls;
    EXPECT_TRUE(Controller::registerAsMetricInitializer([&calls] { calls.push_back(1); }));
    EXPECT_TRUE(Controller::registerAsMetricInitializer([&calls] { calls.push_back(2); }));
    Controller::initMetrics();
    Controller::initAllMetrics();
    EXPECT_EQ(calls, (std::vector<int> { 1, 2, 1, 2 }));
}

} // namespace
