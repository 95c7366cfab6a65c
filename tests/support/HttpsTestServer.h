#pragma once

// An HTTP server of the test's own on 127.0.0.1, on a free port and a thread of its own (so a
// test can make blocking calls against it): HTTPS on QSslServer with a certificate of the test
// set, or plain HTTP. Replies are scripted per route; every request is recorded.
//
//     bvtest::TestCertificates certificates(bvtest::testPath("certs"));
//     bvtest::HttpsTestServer server(certificates);
//     server.route("GET", "/status", bvtest::ScriptedReply::json(200, R"({"ok":true})"));
//     ASSERT_TRUE(server.start());
//     QNetworkRequest request(server.url("/status"));
//     request.setSslConfiguration(server.clientConfiguration());
//     ... server.requests() ...

#include "tests/support/EventLoop.h"
#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSsl>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace bvtest {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// What the server answers to one request.
struct ScriptedReply {
    int status = 200;
    // Sent as given, in this order; "Content-Length" is added unless given here.
    HttpHeaders headers;
    QByteArray body;
    // Waits this long before answering.
    int delayMs = 0;
    // Reads the request, then closes the connection without an answer.
    bool closeWithoutAnswer = false;
    // Never answers (until the server stops).
    bool stall = false;
    // Sends the head and only this many bytes of the body, then closes the connection.
    qint64 cutBodyAfter = -1;
    // A body of this many bytes of a fixed pattern (see patternByte), sent as the client reads.
    qint64 generatedBodySize = 0;
    // The given body in pieces of this many bytes, one every pieceIntervalMs after the head...
    qint64 pieceSize = 0;
    int pieceIntervalMs = 0;
    // ...stopping after this many bytes of it, the connection left open.
    qint64 stallBodyAfter = -1;

    ScriptedReply& header(const QByteArray& name, const QByteArray& value);

    static ScriptedReply text(int status, const QByteArray& body, const QByteArray& contentType = "text/plain");
    static ScriptedReply json(int status, const QByteArray& body, const QByteArray& contentType = "application/json");
    static ScriptedReply redirect(int status, const QByteArray& location);
    static ScriptedReply closing();
    static ScriptedReply stalling();
};

// The byte at this offset of a generated body.
inline char patternByte(qint64 offset)
{
    return static_cast<char>('a' + offset % 26);
}

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray path;  // without the query
    QByteArray query; // without the "?"
    HttpHeaders headers; // names as received
    QByteArray body;
    QSslCertificate clientCertificate; // null over plain HTTP or without one
    QSsl::SslProtocol protocol = QSsl::UnknownProtocol;
    int connection = 0; // the connection it came on, numbered from 1 in the order accepted

    // The value of the first header of that name, letter case ignored; null when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const { return !header(name).isNull(); }
};

// The certificate and key of a certificate file set.
QSslCertificate certificateOf(const CertFiles& files);
QSslKey privateKeyOf(const CertFiles& files);

class HttpsTestServer {
public:
    struct Options {
        bool plainHttp = false;
        // The server certificate below the untrusted CA instead of the test set's own.
        bool untrustedCertificate = false;
        // The handshake fails without a client certificate of the CA for clients. Otherwise a
        // client certificate is asked for, taken without checks and recorded.
        bool requireClientCertificate = false;
        // The port to listen on; 0 takes a free one.
        quint16 port = 0;
    };

    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    explicit HttpsTestServer(TestCertificates& certificates);
    HttpsTestServer(TestCertificates& certificates, const Options& options);
    ~HttpsTestServer();

    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Listens on 127.0.0.1 on the options' port (a free one by default); true when it does.
    bool start();
    // Closes every connection and stops listening; the recorded requests stay.
    void stop();

    quint16 port() const;
    // "https://host:port" (or "http://") followed by the path and query.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/"), const QString& host = QStringLiteral("127.0.0.1")) const;

    // The certificate the server presents, and the CA certificates that make it trusted.
    QSslCertificate serverCertificate() const;
    QList<QSslCertificate> caCertificates() const;
    // The default configuration with caCertificates() as the only trust anchors.
    QSslConfiguration clientConfiguration() const;

    // A target with a "?" matches path and query exactly, one without matches the path with
    // any query; a final "*" matches any rest. The route added last wins; unmatched requests
    // get 404.
    void route(const QByteArray& method, const QByteArray& target, const ScriptedReply& reply);
    // Replies in turn; the last one repeats.
    void route(const QByteArray& method, const QByteArray& target, const QList<ScriptedReply>& replies);
    // The handler runs on the server's thread.
    void route(const QByteArray& method, const QByteArray& target, Handler handler);

    QList<RecordedRequest> requests() const;
    int requestCount() const;
    int connectionCount() const;
    // Runs the caller's event loop until that many requests arrived.
    bool waitForRequestCount(int count, int timeoutMs = kGenerousWaitMs) const;
    void clearRequests();

private:
    class Core;
    std::unique_ptr<Core> m_core;
};

} // namespace bvtest
