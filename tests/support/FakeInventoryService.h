#pragma once

// The inventory service as the daemon's upload meets it, on the HTTPS test server (127.0.0.1, a
// free port): PATCH "/inv/api/v1/client/<id>" answered with a chosen status, Retry-After and
// body, in turn (the last answer repeats); every request is recorded. Once offerUpgrader was
// called, the upgrade check GET "/inv/api/v1/upgrade/client/<fingerprint>/upgrader" names the
// upgrader release to install and the one to roll back to, whose packages it serves too.
//
//     bvtest::FakeInventoryService service(certificates);
//     ASSERT_TRUE(service.start());
//     service.answer({ { 503, "{}", "30" }, { 200, R"({"definitions":[]})" } });
//     InventoryClient::instance()->configure("127.0.0.1", service.port(), "secret", false);

#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <mutex>

namespace bvtest {

class FakeInventoryService {
public:
    struct Answer {
        Answer(int status = 200, const QByteArray& body = "{}", const QByteArray& retryAfter = QByteArray())
            : status(status)
            , body(body)
            , retryAfter(retryAfter)
        {
        }
        int status;
        QByteArray body;
        // Sent as "Retry-After" unless null.
        QByteArray retryAfter;
    };

    explicit FakeInventoryService(TestCertificates& certificates);

    bool start() { return m_server.start(); }
    void stop() { m_server.stop(); }
    quint16 port() const { return m_server.port(); }
    HttpsTestServer& server() { return m_server; }
    QList<QSslCertificate> caCertificates() const { return m_server.caCertificates(); }

    // The answers to the next uploads, in turn; the last one repeats. Default: 200 with "{}".
    void answer(const QList<Answer>& answers);

    // An upgrader release: its version and its package.
    struct UpgraderRelease {
        QString version;
        QByteArray package;
    };
    // From now on the upgrade check names these releases ("rollback_to" only when its version
    // is not empty), each package served at "/packages/bvcld-upgrader-<version>.pkg".
    void offerUpgrader(const UpgraderRelease& upgradeTo, const UpgraderRelease& rollbackTo = {});
    // The upgrade checks received, in order, and the package downloads.
    QList<RecordedRequest> upgraderChecks() const;
    QList<RecordedRequest> packageDownloads() const;

    // "/inv/api/v1/client/<id>".
    static QByteArray clientPath(const QString& deviceId);
    // The uploads received, in order, and their JSON bodies.
    QList<RecordedRequest> uploads() const;
    QList<QVariantMap> uploadedBodies() const;
    int uploadCount() const { return int(uploads().size()); }
    bool waitForUploads(int count) const { return m_server.waitForRequestCount(count); }

private:
    HttpsTestServer m_server;
    mutable std::mutex m_mutex;
    QList<Answer> m_answers;
    int m_next = 0;
};

} // namespace bvtest
