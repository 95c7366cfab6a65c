#pragma once

// The inventory service's stored queries and result pages, on the HTTPS test server (127.0.0.1,
// a free port): GET "/inv/api/v1/query/<id>" answers a stored definition; GET
// "/inv/api/v1/query_result/<id>" and POST "/inv/api/v1/query_result/" answer a page of a table
// of client rows in a real SQLite database in the caller's folder. Offset, limit, sort and
// search become LIMIT, OFFSET, ORDER BY and a WHERE with bound parameters; a column is used only
// when the table has it. Every request is recorded.
//
//     bvtest::FakeQueryService service(certificates, folder);
//     ASSERT_TRUE(service.start() && service.createClients(5000));
//     service.storeQuery(12, definition);

#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace bvtest {

class FakeQueryService {
public:
    FakeQueryService(TestCertificates& certificates, const QString& folder);
    ~FakeQueryService();

    bool start() { return m_server.start(); }
    quint16 port() const { return m_server.port(); }
    HttpsTestServer& server() { return m_server; }
    const HttpsTestServer& server() const { return m_server; }
    QList<QSslCertificate> caCertificates() const { return m_server.caCertificates(); }

    // The table "client" (id, name, serial, ip_address) with that many rows: row i (from 0) is
    // named "client-<i, four digits>", and its serial runs the other way, so a sort by serial
    // reverses the order of names.
    bool createClients(int count);
    // The rows' names in the order of the column, ascending or not; all of them.
    QStringList namesSortedBy(const QString& column, bool ascending) const;

    // The definition answered for "query/<id>"; its "version" is the one pages of the query say.
    void storeQuery(quint32 id, const QVariantMap& definition);
    // Pages of the stored query say this version from now on; nullopt: no "version" in them.
    void setPageVersion(quint32 id, std::optional<int> version);
    // The next answers wait this long.
    void setDelay(int milliseconds);
    // The next request of that kind ("query" or "query_result") gets this status and body once.
    void failNext(const QByteArray& kind, int status, const QByteArray& body);

    // The result requests received, in order.
    QList<RecordedRequest> resultRequests() const;

private:
    ScriptedReply answerDefinition(const RecordedRequest& request);
    ScriptedReply answerPage(const RecordedRequest& request);
    std::optional<ScriptedReply> takeFailure(const QByteArray& kind);

    HttpsTestServer m_server;
    const QString m_databasePath;
    const QString m_connectionName;
    mutable std::mutex m_mutex;
    QMap<quint32, QVariantMap> m_definitions;
    QMap<quint32, std::optional<int>> m_pageVersions;
    QMap<QByteArray, ScriptedReply> m_failures;
    int m_delayMs = 0;
};

} // namespace bvtest
