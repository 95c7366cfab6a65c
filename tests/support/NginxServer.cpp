#include "tests/support/NginxServer.h"

#include "tests/support/EventLoop.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace bvtest {

namespace {

// Fields of the access log, separated by tabs; "-" for an absent value.
constexpr const char* kLogFormat = "$request_method\\t$request_uri\\t$status\\t$http_host\\t"
                                   "$http_x_forwarded_proto\\t$http_range\\t$ssl_client_verify";

QString currentUserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("nobody");
}

QByteArray valueOf(const QByteArray& field)
{
    return field == "-" ? QByteArray() : field;
}

} // namespace

NginxServer::NginxServer(const QString& folder, const Options& options)
    : m_folder(folder)
    , m_options(options)
{
    QDir().mkpath(documentRoot());
    QDir().mkpath(m_folder + QStringLiteral("/temp"));
}

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("nginx"), { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin") })
                .isEmpty();
}

QString NginxServer::documentRoot() const
{
    return m_folder + QStringLiteral("/htdocs");
}

QUrl NginxServer::url(const QString& pathAndQuery, const QString& host) const
{
    return QUrl(QStringLiteral("https://%1:%2%3").arg(host).arg(m_port).arg(pathAndQuery));
}

bool NginxServer::start()
{
    stop();
    m_port = m_options.port ? m_options.port : freeLoopbackPort();
    if (m_port == 0)
        return false;
    const QString temp = m_folder + QStringLiteral("/temp");
    QString clientCheck;
    if (!m_options.clientCaPath.isEmpty()) {
        clientCheck = QStringLiteral("        ssl_client_certificate %1;\n"
                                     "        ssl_verify_client on;\n")
                          .arg(m_options.clientCaPath);
    }
    const QString configuration = QStringLiteral(
        "daemon off;\n"
        "user %1;\n"
        "worker_processes 1;\n"
        "pid %2/nginx.pid;\n"
        "error_log %2/error.log info;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "    log_format test \"%3\";\n"
        "    access_log %2/access.log test;\n"
        "    client_body_temp_path %4/body;\n"
        "    proxy_temp_path %4/proxy;\n"
        "    fastcgi_temp_path %4/fastcgi;\n"
        "    uwsgi_temp_path %4/uwsgi;\n"
        "    scgi_temp_path %4/scgi;\n"
        "    default_type application/octet-stream;\n"
        "    sendfile on;\n"
        "    server {\n"
        "        listen 127.0.0.1:%5 ssl;\n"
        "        ssl_certificate %6;\n"
        "        ssl_certificate_key %7;\n"
        "%8"
        "        root %9;\n"
        "        location / { }\n"
        "    }\n"
        "}\n")
        .arg(currentUserName(), m_folder, QString::fromLatin1(kLogFormat), temp, QString::number(m_port),
             m_options.serverCertificate.chainPath, m_options.serverCertificate.keyPath, clientCheck, documentRoot());
    const QString configurationPath = m_folder + QStringLiteral("/nginx.conf");
    if (!writeFile(configurationPath, configuration.toUtf8()))
        return false;

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("nginx"), { QStringLiteral("-p"), m_folder, QStringLiteral("-c"), configurationPath,
                                                QStringLiteral("-e"), m_folder + QStringLiteral("/error.log") });
    if (!m_process->waitForStarted(10000)) {
        m_process.reset();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kGenerousWaitMs) {
        if (m_process->state() != QProcess::Running)
            return false;
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void NginxServer::stop()
{
    if (!m_process)
        return;
    // SIGTERM to nginx's own process id; it ends its worker and leaves.
    m_process->terminate();
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

QList<NginxServer::Access> NginxServer::accessLog() const
{
    QList<Access> records;
    QFile file(m_folder + QStringLiteral("/access.log"));
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 7)
            continue;
        records.append({ fields[0], fields[1], fields[2].toInt(), valueOf(fields[3]), valueOf(fields[4]),
                         valueOf(fields[5]), valueOf(fields[6]) });
    }
    return records;
}

bool NginxServer::waitForAccessCount(int count, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    while (accessLog().size() < count) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

QByteArray NginxServer::errorLog() const
{
    QFile file(m_folder + QStringLiteral("/error.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace bvtest
