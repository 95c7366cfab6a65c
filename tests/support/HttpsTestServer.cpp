#include "tests/support/HttpsTestServer.h"

#include "tests/support/ServerThread.h"
#include "tests/support/TestEnvironment.h"

#include <QHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace bvtest {

namespace {

constexpr qint64 kChunkSize = 1 << 20;
constexpr qint64 kMaxPendingBytes = 4 << 20;
constexpr qint64 kMaxHeaderBytes = 1 << 20;

QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases {
        { 200, "OK" }, { 201, "Created" }, { 204, "No Content" }, { 301, "Moved Permanently" },
        { 302, "Found" }, { 303, "See Other" }, { 307, "Temporary Redirect" }, { 308, "Permanent Redirect" },
        { 400, "Bad Request" }, { 401, "Unauthorized" }, { 403, "Forbidden" }, { 404, "Not Found" },
        { 409, "Conflict" }, { 429, "Too Many Requests" }, { 500, "Internal Server Error" },
        { 502, "Bad Gateway" }, { 503, "Service Unavailable" },
    };
    return phrases.value(status, "Status");
}

QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second.isNull() ? QByteArray("") : header.second;
    }
    return {};
}

QByteArray patternChunk()
{
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    for (qint64 i = 0; i < kChunkSize; ++i)
        chunk[i] = patternByte(i);
    return chunk;
}

struct Route {
    QByteArray method;
    QByteArray target;
    HttpsTestServer::Handler handler;
};

} // namespace

ScriptedReply& ScriptedReply::header(const QByteArray& name, const QByteArray& value)
{
    headers.append({ name, value });
    return *this;
}

ScriptedReply ScriptedReply::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    reply.header("Content-Type", contentType);
    return reply;
}

ScriptedReply ScriptedReply::json(int status, const QByteArray& body, const QByteArray& contentType)
{
    return text(status, body, contentType);
}

ScriptedReply ScriptedReply::redirect(int status, const QByteArray& location)
{
    ScriptedReply reply;
    reply.status = status;
    reply.header("Location", location);
    return reply;
}

ScriptedReply ScriptedReply::closing()
{
    ScriptedReply reply;
    reply.closeWithoutAnswer = true;
    return reply;
}

ScriptedReply ScriptedReply::stalling()
{
    ScriptedReply reply;
    reply.stall = true;
    return reply;
}

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    return headerValue(headers, name);
}

QSslCertificate certificateOf(const CertFiles& files)
{
    return QSslCertificate(files.certPem(), QSsl::Pem);
}

QSslKey privateKeyOf(const CertFiles& files)
{
    const QByteArray pem = files.keyPem();
    for (QSsl::KeyAlgorithm algorithm : { QSsl::Ec, QSsl::Rsa }) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

// Lives on the server's thread from start() to stop().
class HttpsTestServer::Core : public ServerThreadCore {
public:
    Core(TestCertificates& certificates, const Options& options)
        : ServerThreadCore(QStringLiteral("HttpsTestServer"))
        , m_options(options)
    {
        if (!options.plainHttp) {
            const CertFiles server = options.untrustedCertificate ? certificates.untrustedServer()
                                                                  : certificates.localhostServer();
            m_serverCertificate = certificateOf(server);
            m_serverChain = QSslCertificate::fromData(server.chainPem(), QSsl::Pem);
            m_serverKey = privateKeyOf(server);
            const AuthorityPtr anchor = options.untrustedCertificate ? certificates.untrustedCa() : certificates.rootCa();
            m_caCertificates = { certificateOf(anchor->files) };
            if (options.requireClientCertificate)
                m_clientCaCertificates = { certificateOf(certificates.clientCa()->files) };
        }
    }

    ~Core() override { stop(); }

    bool start()
    {
        return startOnThread([this] { return listen(); });
    }

    void stop()
    {
        stopOnThread([this] { shutDown(); });
    }

    bool plain() const { return m_options.plainHttp; }
    QSslCertificate serverCertificate() const { return m_serverCertificate; }
    QList<QSslCertificate> caCertificates() const { return m_caCertificates; }

    void addRoute(const QByteArray& method, const QByteArray& target, Handler handler)
    {
        QMutexLocker locker(&m_mutex);
        m_routes.append({ method, target, std::move(handler) });
    }

    QList<RecordedRequest> requests() const
    {
        QMutexLocker locker(&m_mutex);
        return m_requests;
    }
    void clearRequests()
    {
        QMutexLocker locker(&m_mutex);
        m_requests.clear();
    }
    int connectionCount() const { return m_connectionCount.load(); }

private:
    struct Connection {
        int id = 0;
        QByteArray buffer;
        bool busy = false; // a request is being answered
        qint64 generatedLeft = 0;
        qint64 generatedSent = 0;
        bool closeAfterSending = false;
    };

    bool listen()
    {
        if (m_options.plainHttp) {
            m_server = new QTcpServer(this);
            QObject::connect(m_server, &QTcpServer::newConnection, this, &Core::acceptConnections);
        } else {
            auto* server = new QSslServer(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificateChain(m_serverChain.isEmpty() ? QList<QSslCertificate> { m_serverCertificate }
                                                                           : m_serverChain);
            configuration.setPrivateKey(m_serverKey);
            if (m_options.requireClientCertificate) {
                configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
                configuration.setCaCertificates(m_clientCaCertificates);
            } else {
                configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
            }
            server->setSslConfiguration(configuration);
            QObject::connect(server, &QSslServer::pendingConnectionAvailable, this, &Core::acceptConnections);
            m_server = server;
        }
        return listenOnLoopback(m_server, m_options.port);
    }

    void shutDown()
    {
        for (QTcpSocket* socket : m_connections.keys())
            dropConnection(socket);
        m_connections.clear();
        if (m_server)
            m_server->close();
        delete m_server;
        m_server = nullptr;
    }

    void acceptConnections()
    {
        while (m_server && m_server->hasPendingConnections()) {
            QTcpSocket* socket = m_server->nextPendingConnection();
            if (!socket)
                break;
            Connection& connection = m_connections[socket];
            connection.id = ++m_connectionCount;
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_connections.remove(socket);
                socket->deleteLater();
            });
            if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
                QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this, socket] { sendGenerated(socket); });
            } else {
                QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { sendGenerated(socket); });
            }
            if (socket->bytesAvailable() > 0)
                readRequests(socket);
        }
    }

    void readRequests(QTcpSocket* socket)
    {
        auto found = m_connections.find(socket);
        if (found == m_connections.end())
            return;
        found->buffer.append(socket->readAll());
        // Answering may close the connection and drop it from the table: look it up each time.
        for (found = m_connections.find(socket); found != m_connections.end() && !found->busy;
             found = m_connections.find(socket)) {
            Connection& connection = *found;
            const qsizetype headerEnd = connection.buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0) {
                if (connection.buffer.size() > kMaxHeaderBytes)
                    socket->abort();
                return;
            }
            RecordedRequest request;
            const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            const QByteArray target = requestLine.value(1);
            const qsizetype question = target.indexOf('?');
            request.path = question < 0 ? target : target.left(question);
            request.query = question < 0 ? QByteArray() : target.mid(question + 1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
            }
            const qint64 bodySize = request.header("Content-Length").toLongLong();
            if (connection.buffer.size() < headerEnd + 4 + bodySize)
                return;
            request.body = connection.buffer.mid(headerEnd + 4, bodySize);
            connection.buffer.remove(0, headerEnd + 4 + bodySize);
            request.connection = connection.id;
            if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
                request.clientCertificate = ssl->peerCertificate();
                request.protocol = ssl->sessionProtocol();
            }
            answer(socket, request);
        }
    }

    ScriptedReply replyFor(const RecordedRequest& request)
    {
        Handler handler;
        {
            QMutexLocker locker(&m_mutex);
            m_requests.append(request);
            for (auto route = m_routes.crbegin(); route != m_routes.crend(); ++route) {
                const bool withQuery = route->target.contains('?');
                const QByteArray target = withQuery ? request.path + '?' + request.query : request.path;
                const bool prefix = route->target.endsWith('*');
                const bool matches = prefix ? target.startsWith(route->target.chopped(1)) : route->target == target;
                if (route->method == request.method && matches) {
                    handler = route->handler;
                    break;
                }
            }
        }
        if (!handler)
            return ScriptedReply::text(404, "no route");
        return handler(request);
    }

    void answer(QTcpSocket* socket, const RecordedRequest& request)
    {
        Connection& connection = m_connections[socket];
        connection.busy = true;
        const ScriptedReply reply = replyFor(request);
        if (reply.stall)
            return;
        const QPointer<QTcpSocket> guard(socket);
        const auto send = [this, guard, reply] {
            if (guard)
                sendReply(guard, reply);
        };
        if (reply.delayMs > 0)
            QTimer::singleShot(reply.delayMs, this, send);
        else
            send();
    }

    void sendReply(QTcpSocket* socket, const ScriptedReply& reply)
    {
        auto found = m_connections.find(socket);
        if (found == m_connections.end())
            return;
        if (reply.closeWithoutAnswer) {
            socket->disconnectFromHost();
            return;
        }
        const qint64 bodySize = reply.generatedBodySize > 0 ? reply.generatedBodySize : reply.body.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto& header : reply.headers)
            head += header.first + ": " + header.second + "\r\n";
        if (headerValue(reply.headers, "Content-Length").isNull())
            head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
        head += "\r\n";
        socket->write(head);
        found->closeAfterSending = headerValue(reply.headers, "Connection").compare("close", Qt::CaseInsensitive) == 0;
        if (reply.generatedBodySize > 0) {
            found->generatedLeft = reply.generatedBodySize;
            found->generatedSent = 0;
            sendGenerated(socket);
            return;
        }
        if (reply.cutBodyAfter >= 0) {
            socket->write(reply.body.left(reply.cutBodyAfter));
            socket->disconnectFromHost();
            return;
        }
        if (reply.pieceSize > 0) {
            sendPiece(socket, reply, 0);
            return;
        }
        socket->write(reply.body);
        finishReply(socket);
    }

    // The body's piece at the offset, and the next one after the interval.
    void sendPiece(QTcpSocket* socket, const ScriptedReply& reply, qint64 offset)
    {
        const qint64 end = reply.stallBodyAfter >= 0 ? std::min<qint64>(reply.stallBodyAfter, reply.body.size())
                                                     : reply.body.size();
        const qint64 size = std::min(reply.pieceSize, end - offset);
        socket->write(reply.body.mid(offset, size));
        if (offset + size >= reply.body.size()) {
            finishReply(socket);
            return;
        }
        if (offset + size >= end)
            return;
        QTimer::singleShot(reply.pieceIntervalMs, this, [this, guard = QPointer<QTcpSocket>(socket), reply, offset, size] {
            if (guard && m_connections.contains(guard.data()))
                sendPiece(guard, reply, offset + size);
        });
    }

    void sendGenerated(QTcpSocket* socket)
    {
        auto found = m_connections.find(socket);
        if (found == m_connections.end() || found->generatedLeft <= 0)
            return;
        static const QByteArray chunk = patternChunk();
        auto pending = [socket] {
            auto* ssl = qobject_cast<QSslSocket*>(socket);
            return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
        };
        while (found->generatedLeft > 0 && pending() < kMaxPendingBytes) {
            // Offsets stay aligned with the pattern because the chunk is a whole number of periods apart.
            const qint64 start = found->generatedSent % 26;
            const qint64 size = std::min<qint64>(found->generatedLeft, kChunkSize - 26);
            socket->write(chunk.constData() + start, size);
            found->generatedLeft -= size;
            found->generatedSent += size;
        }
        if (found->generatedLeft == 0)
            finishReply(socket);
    }

    void finishReply(QTcpSocket* socket)
    {
        auto found = m_connections.find(socket);
        if (found == m_connections.end())
            return;
        found->busy = false;
        if (found->closeAfterSending) {
            socket->disconnectFromHost();
            return;
        }
        if (!found->buffer.isEmpty())
            QTimer::singleShot(0, this, [this, guard = QPointer<QTcpSocket>(socket)] {
                if (guard)
                    readRequests(guard);
            });
    }

    Options m_options;
    QTcpServer* m_server = nullptr;
    std::atomic<int> m_connectionCount { 0 };
    QSslCertificate m_serverCertificate;
    QList<QSslCertificate> m_serverChain;
    QSslKey m_serverKey;
    QList<QSslCertificate> m_caCertificates;
    QList<QSslCertificate> m_clientCaCertificates;
    QHash<QTcpSocket*, Connection> m_connections;

    mutable QMutex m_mutex;
    QList<Route> m_routes;
    QList<RecordedRequest> m_requests;
};

HttpsTestServer::HttpsTestServer(TestCertificates& certificates)
    : HttpsTestServer(certificates, Options())
{
}

HttpsTestServer::HttpsTestServer(TestCertificates& certificates, const Options& options)
    : m_core(std::make_unique<Core>(certificates, options))
{
}

HttpsTestServer::~HttpsTestServer()
{
    stop();
}

bool HttpsTestServer::start()
{
    return m_core->start();
}

void HttpsTestServer::stop()
{
    m_core->stop();
}

quint16 HttpsTestServer::port() const
{
    return m_core->port();
}

QUrl HttpsTestServer::url(const QString& pathAndQuery, const QString& host) const
{
    const QString scheme = m_core->plain() ? QStringLiteral("http") : QStringLiteral("https");
    return QUrl(QStringLiteral("%1://%2:%3%4").arg(scheme, host).arg(port()).arg(pathAndQuery));
}

QSslCertificate HttpsTestServer::serverCertificate() const
{
    return m_core->serverCertificate();
}

QList<QSslCertificate> HttpsTestServer::caCertificates() const
{
    return m_core->caCertificates();
}

QSslConfiguration HttpsTestServer::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(caCertificates());
    return configuration;
}

void HttpsTestServer::route(const QByteArray& method, const QByteArray& target, const ScriptedReply& reply)
{
    m_core->addRoute(method, target, [reply](const RecordedRequest&) { return reply; });
}

void HttpsTestServer::route(const QByteArray& method, const QByteArray& target, const QList<ScriptedReply>& replies)
{
    auto next = std::make_shared<std::atomic<int>>(0);
    m_core->addRoute(method, target, [replies, next](const RecordedRequest&) {
        const int index = std::min<int>(next->fetch_add(1), static_cast<int>(replies.size()) - 1);
        return index < 0 ? ScriptedReply::text(404, "no route") : replies[index];
    });
}

void HttpsTestServer::route(const QByteArray& method, const QByteArray& target, Handler handler)
{
    m_core->addRoute(method, target, std::move(handler));
}

QList<RecordedRequest> HttpsTestServer::requests() const
{
    return m_core->requests();
}

int HttpsTestServer::requestCount() const
{
    return static_cast<int>(m_core->requests().size());
}

int HttpsTestServer::connectionCount() const
{
    return m_core->connectionCount();
}

bool HttpsTestServer::waitForRequestCount(int count, int timeoutMs) const
{
    return runEventLoopUntil([this, count] { return requestCount() >= count; }, timeoutMs);
}

void HttpsTestServer::clearRequests()
{
    m_core->clearRequests();
}

} // namespace bvtest
