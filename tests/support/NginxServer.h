#pragma once

// nginx from the system, run by a test in the foreground with a configuration of its own: TLS
// with a certificate of the test set, static files (with byte ranges) from a folder, every path
// in the test's folder, on a free port of 127.0.0.1. Optionally client certificates of one CA are
// required. The access log records method, target, status, "Host", "X-Forwarded-Proto", "Range"
// and the client-certificate check of every request. Stopped by its process id at the end.
//
//     bvtest::NginxServer nginx(bvtest::testPath("nginx"), { .serverCertificate = certs.localhostServer() });
//     ASSERT_TRUE(nginx.start()) << nginx.errorLog();
//     writeFile(nginx.documentRoot() + "/a.bin", ...);
//     ... nginx.url("/a.bin"), nginx.accessLog() ...

#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>

namespace bvtest {

class NginxServer {
public:
    struct Options {
        CertFiles serverCertificate;
        // When set, the handshake needs a client certificate issued by this CA (PEM file).
        QString clientCaPath;
        // 0: a free port.
        quint16 port = 0;
    };

    // One line of the access log.
    struct Access {
        QByteArray method;
        QByteArray target; // path and query as requested
        int status = 0;
        QByteArray host;
        QByteArray forwardedProto;
        QByteArray range;
        QByteArray clientVerify; // "SUCCESS", "NONE", ...
    };

    // `folder` is created; the configuration, logs, temporary folders and the document root
    // ("htdocs") live in it.
    NginxServer(const QString& folder, const Options& options);
    ~NginxServer();

    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts nginx and waits until it accepts connections; false when it does not.
    bool start();
    void stop();

    quint16 port() const { return m_port; }
    QString documentRoot() const;
    QUrl url(const QString& pathAndQuery, const QString& host = QStringLiteral("127.0.0.1")) const;

    // nginx writes a line when it has finished a request, which may be just after the client
    // has its answer: wait for the count before reading.
    QList<Access> accessLog() const;
    bool waitForAccessCount(int count, int timeoutMs = 5000) const;
    QByteArray errorLog() const;

    // True when nginx is on the path.
    static bool available();

private:
    QString m_folder;
    Options m_options;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

} // namespace bvtest
