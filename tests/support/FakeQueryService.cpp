#include "tests/support/FakeQueryService.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrlQuery>
#include <QUuid>

namespace bvtest {

namespace {

const QStringList kColumns { QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("serial"),
                             QStringLiteral("ip_address") };
const QByteArray kDefinitionPrefix = "/inv/api/v1/query/";
const QByteArray kResultPrefix = "/inv/api/v1/query_result/";

// "Client.name" or "name" to a column of the table; empty when the table has none such.
QString columnOf(const QString& requested)
{
    const QString column = requested.section(QLatin1Char('.'), -1);
    return kColumns.contains(column) ? column : QString();
}

ScriptedReply jsonReply(int status, const QVariant& value)
{
    return ScriptedReply::json(status, QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

} // namespace

FakeQueryService::FakeQueryService(TestCertificates& certificates, const QString& folder)
    : m_server(certificates)
    , m_databasePath(QDir(folder).filePath(QStringLiteral("inventory.sqlite")))
    , m_connectionName(QStringLiteral("fake-query-service-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QDir().mkpath(folder);
    m_server.route("GET", kDefinitionPrefix + "*", [this](const RecordedRequest& request) { return answerDefinition(request); });
    m_server.route("GET", kResultPrefix + "*", [this](const RecordedRequest& request) { return answerPage(request); });
    m_server.route("POST", kResultPrefix + "*", [this](const RecordedRequest& request) { return answerPage(request); });
}

FakeQueryService::~FakeQueryService()
{
    m_server.stop();
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(m_connectionName))
            QSqlDatabase::removeDatabase(name);
    }
}

bool FakeQueryService::createClients(int count)
{
    const QString name = m_connectionName + QStringLiteral("-setup");
    bool ok = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(m_databasePath);
        if (database.open()) {
            QSqlQuery query(database);
            ok = query.exec(QStringLiteral("CREATE TABLE client (id INTEGER PRIMARY KEY, name TEXT, serial TEXT, "
                                           "ip_address TEXT)"))
                && database.transaction() && query.prepare(QStringLiteral("INSERT INTO client VALUES (?, ?, ?, ?)"));
            for (int row = 0; ok && row < count; ++row) {
                query.addBindValue(row + 1);
                query.addBindValue(QStringLiteral("client-%1").arg(row, 4, 10, QLatin1Char('0')));
                query.addBindValue(QStringLiteral("S%1").arg(count - row, 6, 10, QLatin1Char('0')));
                query.addBindValue(QStringLiteral("10.0.%1.%2").arg(row / 256).arg(row % 256));
                ok = query.exec();
            }
            ok = ok && database.commit();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QStringList FakeQueryService::namesSortedBy(const QString& column, bool ascending) const
{
    const QString name = m_connectionName + QStringLiteral("-read");
    QStringList names;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(m_databasePath);
        QSqlQuery query(database);
        const QString sorted = columnOf(column);
        if (database.open() && !sorted.isEmpty()
            && query.exec(QStringLiteral("SELECT name FROM client ORDER BY %1 %2, id")
                              .arg(sorted, ascending ? QStringLiteral("ASC") : QStringLiteral("DESC")))) {
            while (query.next())
                names.append(query.value(0).toString());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return names;
}

void FakeQueryService::storeQuery(quint32 id, const QVariantMap& definition)
{
    const std::lock_guard lock(m_mutex);
    m_definitions.insert(id, definition);
    m_pageVersions.insert(id, definition.value(QStringLiteral("version")).toInt());
}

void FakeQueryService::setPageVersion(quint32 id, std::optional<int> version)
{
    const std::lock_guard lock(m_mutex);
    m_pageVersions.insert(id, version);
}

void FakeQueryService::setDelay(int milliseconds)
{
    const std::lock_guard lock(m_mutex);
    m_delayMs = milliseconds;
}

void FakeQueryService::failNext(const QByteArray& kind, int status, const QByteArray& body)
{
    const std::lock_guard lock(m_mutex);
    m_failures.insert(kind, ScriptedReply::json(status, body));
}

std::optional<ScriptedReply> FakeQueryService::takeFailure(const QByteArray& kind)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_failures.find(kind);
    if (found == m_failures.end())
        return std::nullopt;
    ScriptedReply reply = *found;
    m_failures.erase(found);
    reply.delayMs = m_delayMs;
    return reply;
}

QList<RecordedRequest> FakeQueryService::resultRequests() const
{
    QList<RecordedRequest> results;
    for (const RecordedRequest& request : m_server.requests()) {
        if (request.path.startsWith(kResultPrefix))
            results.append(request);
    }
    return results;
}

ScriptedReply FakeQueryService::answerDefinition(const RecordedRequest& request)
{
    if (std::optional<ScriptedReply> failure = takeFailure("query"))
        return *failure;
    const std::lock_guard lock(m_mutex);
    bool ok = false;
    const quint32 id = request.path.mid(kDefinitionPrefix.size()).toUInt(&ok);
    if (!ok || !m_definitions.contains(id))
        return jsonReply(404, QVariantMap { { QStringLiteral("detail"), QStringLiteral("Not found.") } });
    ScriptedReply reply = jsonReply(200, m_definitions.value(id));
    reply.delayMs = m_delayMs;
    return reply;
}

ScriptedReply FakeQueryService::answerPage(const RecordedRequest& request)
{
    if (std::optional<ScriptedReply> failure = takeFailure("query_result"))
        return *failure;
    const QUrlQuery parameters(QString::fromUtf8(request.query));
    const int offset = parameters.queryItemValue(QStringLiteral("offset")).toInt();
    const QString limitText = parameters.queryItemValue(QStringLiteral("limit"));
    const int limit = limitText.isEmpty() ? -1 : limitText.toInt();
    QString sort = parameters.queryItemValue(QStringLiteral("sort"), QUrl::FullyDecoded);
    const bool descending = sort.startsWith(QLatin1Char('-'));
    if (descending)
        sort.remove(0, 1);
    const QString search = parameters.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded);
    QStringList searched;
    for (const QString& column : parameters.allQueryItemValues(QStringLiteral("search_column"), QUrl::FullyDecoded)) {
        if (!columnOf(column).isEmpty())
            searched.append(columnOf(column));
    }

    // Identifiers come only from the table's own column names; every value is bound.
    QString where;
    if (!search.isEmpty() && !searched.isEmpty()) {
        QStringList terms;
        for (const QString& column : searched)
            terms.append(column + QStringLiteral(" LIKE ?"));
        where = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" OR "));
    }
    const QString sorted = columnOf(sort);
    const QString order = sorted.isEmpty()
        ? QStringLiteral(" ORDER BY id")
        : QStringLiteral(" ORDER BY %1 %2, id").arg(sorted, descending ? QStringLiteral("DESC") : QStringLiteral("ASC"));

    int delay = 0;
    std::optional<int> version;
    {
        const std::lock_guard lock(m_mutex);
        delay = m_delayMs;
        const quint32 id = request.path.mid(kResultPrefix.size()).toUInt();
        version = m_pageVersions.value(id, -1);
    }

    QVariantMap page;
    {
        // One connection per server thread: the handler always runs on it.
        const QString name = m_connectionName + QStringLiteral("-server");
        QSqlDatabase database = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                             : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(m_databasePath);
        if (!database.isOpen() && !database.open())
            return jsonReply(500, QVariantMap { { QStringLiteral("detail"), database.lastError().text() } });
        const auto bindSearch = [&](QSqlQuery& query) {
            for (int index = 0; index < searched.size() && !where.isEmpty(); ++index)
                query.addBindValue(QStringLiteral("%") + search + QStringLiteral("%"));
        };
        QSqlQuery count(database);
        count.prepare(QStringLiteral("SELECT COUNT(*) FROM client"));
        count.exec();
        count.next();
        const int total = count.value(0).toInt();
        QSqlQuery filtered(database);
        filtered.prepare(QStringLiteral("SELECT COUNT(*) FROM client") + where);
        bindSearch(filtered);
        filtered.exec();
        filtered.next();
        const int filterResults = filtered.value(0).toInt();

        QSqlQuery rows(database);
        rows.prepare(QStringLiteral("SELECT id, name, serial, ip_address FROM client") + where + order
                     + QStringLiteral(" LIMIT ? OFFSET ?"));
        bindSearch(rows);
        rows.addBindValue(limit);
        rows.addBindValue(offset);
        if (!rows.exec())
            return jsonReply(500, QVariantMap { { QStringLiteral("detail"), rows.lastError().text() } });
        QVariantList values;
        while (rows.next()) {
            QVariantMap row;
            for (int column = 0; column < kColumns.size(); ++column)
                row.insert(QStringLiteral("Client.") + kColumns[column], rows.value(column));
            values.append(row);
        }
        page.insert(QStringLiteral("total_results"), total);
        page.insert(QStringLiteral("filter_results"), filterResults);
        page.insert(QStringLiteral("offset"), offset);
        if (version)
            page.insert(QStringLiteral("version"), *version);
        page.insert(QStringLiteral("values"), values);
        page.insert(QStringLiteral("generic_data"), QVariantMap());
    }
    ScriptedReply reply = jsonReply(200, page);
    reply.delayMs = delay;
    return reply;
}

} // namespace bvtest
