#pragma once

// What the HTTPS download tests share: the test certificate set trusted by the process default
// TLS configuration (the direct path), nginx serving a folder, the fault server, a recording
// sleeper, and a client identity with the test set's client certificate.

#include "QtClient/connection/DownloadManager.h"
#include "core/net/Security.h"
#include "tests/support/FakeTime.h"
#include "tests/support/FileOnlyIdentity.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <memory>

namespace bvtest {

// The client identity read from a folder of the test's own.
class TestClientIdentity : public bvtest::FileOnlyIdentity {
public:
    explicit TestClientIdentity(const QString& folder)
        : FileOnlyIdentity(folder)
    {
        setClientIdentity(this);
    }
    ~TestClientIdentity() override { setClientIdentity(nullptr); }
};

// The byte range [first, last] of a request's "Range" header over content: a 206 answer, or the
// whole content as 200 when there is no header.
inline ScriptedReply rangeAnswer(const QByteArray& content, const RecordedRequest& request)
{
    const QByteArray range = request.header("Range");
    if (range.isNull())
        return ScriptedReply::text(200, content, "application/octet-stream");
    const QList<QByteArray> bounds = range.mid(6).split('-');
    const qint64 first = bounds.value(0).toLongLong();
    const qint64 last = bounds.value(1).isEmpty() ? content.size() - 1 : bounds.value(1).toLongLong();
    ScriptedReply reply = ScriptedReply::text(206, content.mid(first, last - first + 1), "application/octet-stream");
    reply.header("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                     + QByteArray::number(content.size()));
    return reply;
}

class HttpsDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_previousDefault;
        trusting.setCaCertificates(faultServer.caCertificates());
        QSslConfiguration::setDefaultConfiguration(trusting);
        ASSERT_TRUE(NginxServer::available()) << "nginx is not installed";
        ASSERT_TRUE(nginx.start()) << nginx.errorLog().constData();
        ASSERT_TRUE(faultServer.start());
    }

    void TearDown() override
    {
        nginx.stop();
        faultServer.stop();
        DownloadManager::setBoosterHttpsPortForTests(0);
        QSslConfiguration::setDefaultConfiguration(m_previousDefault);
    }

    // A file of nginx's folder.
    bool serve(const QString& path, const QByteArray& content)
    {
        const QString full = nginx.documentRoot() + path;
        QDir().mkpath(QFileInfo(full).path());
        return writeFile(full, content);
    }

    // A fresh, empty output file open for writing.
    std::shared_ptr<QFileDevice> outputFile(const QString& name = QStringLiteral("out"))
    {
        auto file = std::make_shared<QFile>(testPath(QStringLiteral("downloads/") + name));
        QDir().mkpath(QFileInfo(file->fileName()).path());
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return nullptr;
        return file;
    }

    // The identity's folder: the test set's client certificate and key, and as CAs for clients
    // the test set's CA for clients with the root and intermediate that issued the servers.
    std::unique_ptr<TestClientIdentity> makeIdentity()
    {
        const QString folder = testPath(QStringLiteral("identity"));
        QDir().mkpath(folder);
        const CertFiles client = certificates.client();
        writeFile(folder + QStringLiteral("/client.crt"), client.certPem());
        writeFile(folder + QStringLiteral("/client.key"), client.keyPem());
        writeFile(folder + QStringLiteral("/ca_for_clients.crt"),
                  certificates.clientCa()->files.certPem() + certificates.rootCa()->files.certPem()
                      + certificates.intermediateCa()->files.certPem());
        return std::make_unique<TestClientIdentity>(folder);
    }

    QSslConfiguration m_previousDefault;
    TestCertificates certificates { testPath(QStringLiteral("certs")) };
    NginxServer nginx { testPath(QStringLiteral("nginx")), { .serverCertificate = certificates.localhostServer(), .clientCaPath = {}, .port = 0 } };
    HttpsTestServer faultServer { certificates };
    FakeClock clock;
    RecordingSleeper sleeper { &clock };
};

} // namespace bvtest
