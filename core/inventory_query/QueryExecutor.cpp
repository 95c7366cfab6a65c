#include "core/inventory_query/QueryExecutor.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/http/NetworkReply.h"
#include "core/inventory_query/InventoryQueryCalls.h"
#include "core/inventory_query/InventoryQueryMetaTypes.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace {

// Ranges [offset, end) in 64 bits; a limit of -1 (or any negative one) has no end.
constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max();

qint64 endOf(const PagedQueryString& page)
{
    return page.limit < 0 ? kUnbounded : qint64(page.offset) + page.limit;
}

void setRange(PagedQueryString& page, qint64 offset, qint64 end)
{
    page.offset = int(offset);
    page.limit = end == kUnbounded ? -1 : int(std::min<qint64>(end - offset, std::numeric_limits<int>::max()));
}

bool sameQuery(const Query& a, const Query& b)
{
    return a.toVariant() == b.toVariant();
}

QString translated(const char* text)
{
    return QCoreApplication::translate("QueryExecutor", text);
}

// The reply's error and its parsed JSON as text (empty for an object or an array).
QString failureText(const char* text, const NetworkReply& reply)
{
    return qstr(translated(text), reply.errorMessage(), reply.json.toString());
}

bool isStoredQuery(const Query& query)
{
    return query.id != Query::kNoId && query.version != Query::kNoVersion;
}

} // namespace

QueryExecutor::QueryExecutor(bool addClientId, QObject* parent)
    : QObject(parent)
    , m_addClientId(addClientId)
{
    registerInventoryQueryMetaTypes();
}

QueryExecutor::~QueryExecutor() = default;

void QueryExecutor::setRunningStatus(RunningStatus status)
{
    if (status == m_runningStatus)
        return;
    m_runningStatus = status;
    emit runningStatusChanged(status != NotRunning);
}

void QueryExecutor::fail(const QString& message)
{
    DLOG(FATAL, "%1", message);
    emit error(message);
}

void QueryExecutor::setSortInfo(DataRequest& request, const QString& column, bool ascending, bool force)
{
    if (column.isEmpty() && !force)
        return;
    request.pagedQuery.sortColumn = column;
    request.pagedQuery.sortAscending = ascending;
}

void QueryExecutor::refresh()
{
    if (!isBusy()) {
        sendRequest();
        return;
    }
    // Queued as it stands, neither merged nor trimmed: the page in flight may be stale.
    DataRequest again = m_request;
    again.dbQueryId = -1;
    m_pendingRequests.append({ m_query, again });
}

void QueryExecutor::sendRequest()
{
    PagedQueryString& page = m_request.pagedQuery;
    if (m_addClientId)
        page.setAdditionalAttribute(QStringLiteral("add_client_id"), 1);
    setRunningStatus(LoadingData);

    const QStringList parts = page.sortColumn.split(QLatin1Char('.'));
    if (parts.size() == 2) {
        const bool known = std::any_of(m_query.fields.cbegin(), m_query.fields.cend(), [&](const QueryReturnField& field) {
            return field.component == parts[0] && (field.column == parts[1] || field.column == QLatin1String("*"));
        });
        if (!known)
            page.sortColumn = QString();
    }

    if (m_query.id == Query::kNoId)
        InventoryClient::instance()->execInMemQuery(m_query, this, &QueryExecutor::slotExecQuery, page);
    else
        InventoryClient::instance()->execDBQuery(m_query.id, this, &QueryExecutor::slotExecQuery, page);
}

void QueryExecutor::setAndRunDBQuery(unsigned id, int limit)
{
    if (isBusy()) {
        DataRequest load;
        load.pagedQuery.limit = limit;
        load.dbQueryId = int(id);
        appendRequest(m_query, load);
        return;
    }
    m_query.id = id;
    m_request.dbQueryId = int(id);
    m_request.pagedQuery.offset = 0;
    m_request.pagedQuery.limit = limit;
    setRunningStatus(LoadingQuery);
    InventoryClient::instance()->getQuery(id, this, &QueryExecutor::slotGetQuery);
}

void QueryExecutor::slotGetQuery(const NetworkReply& reply)
{
    if (!reply.errorString.isEmpty()) {
        const QString message = failureText("Error while getting report : %1\n%2", reply);
        setRunningStatus(NotRunning);
        fail(message);
        checkNextRequest();
        return;
    }
    m_query = Query::fromVariant(reply.json.toMap());
    emit queryReceived(m_query);
    sendRequest();
}

void QueryExecutor::setAndRunInMemQuery(const Query& query, int limit, const QString& sortColumn, bool ascending,
                                        bool forceSort)
{
    if (!query.isValid()) {
        fail(qstr(translated("Error while executing report: invalid report %1"), query.name));
        return;
    }
    Query inMemory = query;
    inMemory.id = Query::kNoId;
    inMemory.version = Query::kNoVersion;
    if (isBusy()) {
        DataRequest page;
        page.pagedQuery.limit = limit;
        setSortInfo(page, sortColumn, ascending, forceSort);
        appendRequest(inMemory, page);
        return;
    }
    m_query = inMemory;
    m_request.pagedQuery.offset = 0;
    m_request.pagedQuery.limit = limit;
    setSortInfo(m_request, sortColumn, ascending, forceSort);
    emit queryReceived(m_query);
    sendRequest();
}

void QueryExecutor::getData(const PagedQueryString& page)
{
    if ((m_query.id == Query::kNoId || m_query.version == Query::kNoVersion) && !m_query.isValid())
        return;
    if (isBusy()) {
        appendRequest(Query(), DataRequest(page));
        return;
    }
    m_request.pagedQuery = page;
    sendRequest();
}

void QueryExecutor::getData(int offset, int limit)
{
    if (isBusy()) {
        DataRequest page;
        page.pagedQuery.offset = offset;
        page.pagedQuery.limit = limit;
        appendRequest(Query(), page);
        return;
    }
    m_request.pagedQuery.offset = offset;
    m_request.pagedQuery.limit = limit;
    sendRequest();
}

void QueryExecutor::sort(const QString& column, bool ascending)
{
    if (isBusy()) {
        DataRequest sorted;
        setSortInfo(sorted, column, ascending, true);
        appendRequest(Query(), sorted);
        return;
    }
    setSortInfo(m_request, column, ascending, true);
    if (isStoredQuery(m_query) || m_query.isValid())
        sendRequest();
}

bool QueryExecutor::clearDataRequest()
{
    if (isBusy())
        return false;
    DataRequest cleared;
    cleared.pagedQuery.sortColumn = m_request.pagedQuery.sortColumn;
    cleared.pagedQuery.sortAscending = m_request.pagedQuery.sortAscending;
    cleared.pagedQuery.searchString = m_request.pagedQuery.searchString;
    cleared.pagedQuery.searchColumns = m_request.pagedQuery.searchColumns;
    m_request = cleared;
    return true;
}

void QueryExecutor::setSearchString(const QString& text)
{
    m_request.pagedQuery.searchString = text;
}

void QueryExecutor::setSearchColumns(const QList<QString>& columns)
{
    m_request.pagedQuery.searchColumns = columns;
}

void QueryExecutor::slotExecQuery(const NetworkReply& reply)
{
    setRunningStatus(NotRunning);
    if (!reply.errorString.isEmpty()) {
        fail(failureText("Error while executing query: %1\n%2", reply));
    } else {
        const PagedQueryResult result = PagedQueryResult::fromVariant(reply.json.toMap());
        if (m_query.id == Query::kNoId || m_query.version == Query::kNoVersion || m_query.version == result.version)
            emit dataReceived(result, m_query.returnFieldsExtended());
        else
            emit queryChanged();
    }
    checkNextRequest();
}

void QueryExecutor::checkNextRequest()
{
    if (isBusy())
        return;
    if (m_pendingRequests.isEmpty()) {
        emit finishedLoading();
        return;
    }
    const auto [query, next] = m_pendingRequests.takeFirst();
    if (next.dbQueryId != -1) {
        setAndRunDBQuery(unsigned(next.dbQueryId), next.pagedQuery.limit);
        return;
    }
    if (next.pagedQuery.offset != -1) {
        m_request.pagedQuery.offset = next.pagedQuery.offset;
        m_request.pagedQuery.limit = next.pagedQuery.limit;
    }
    if (!next.pagedQuery.sortColumn.isEmpty()) {
        m_request.pagedQuery.sortColumn = next.pagedQuery.sortColumn;
        m_request.pagedQuery.sortAscending = next.pagedQuery.sortAscending;
    }
    if (query.isValid())
        m_query = query;
    sendRequest();
}

bool QueryExecutor::trimAgainstInFlight(const Query& query, DataRequest& request) const
{
    PagedQueryString& page = request.pagedQuery;
    const PagedQueryString& inFlight = m_request.pagedQuery;
    // The page in flight covers rows only in its own order.
    const bool sameOrder = page.sortColumn.isEmpty()
        || (page.sortColumn == inFlight.sortColumn && page.sortAscending == inFlight.sortAscending);
    if (request.dbQueryId != -1 || !isBusy() || !sameOrder || (query.isValid() && !sameQuery(query, m_query))
        || page.offset < inFlight.offset)
        return true;
    const qint64 end = endOf(page);
    const qint64 inFlightEnd = endOf(inFlight);
    if (end <= inFlightEnd)
        return false;
    setRange(page, std::max<qint64>(page.offset, inFlightEnd), end);
    return true;
}

void QueryExecutor::appendRequest(const Query& query, const DataRequest& request)
{
    const PagedQueryString& asked = request.pagedQuery;
    // A switch to a stored query is never merged, nor is anything merged into one.
    if (request.dbQueryId == -1 && !m_pendingRequests.isEmpty() && m_pendingRequests.last().second.dbQueryId == -1
        && sameQuery(m_pendingRequests.last().first, query)) {
        QPair<Query, DataRequest>& lastPair = m_pendingRequests.last();
        PagedQueryString& last = lastPair.second.pagedQuery;
        if (asked == last)
            return;
        const qint64 begin = asked.offset;
        const qint64 end = endOf(asked);
        const qint64 lastBegin = last.offset;
        const qint64 lastEnd = endOf(last);
        bool merged = true;
        if (lastBegin <= begin && begin <= lastEnd)
            setRange(last, lastBegin, std::max(lastEnd, end));
        else if (begin < lastBegin && lastBegin <= end)
            setRange(last, begin, std::max(lastEnd, end));
        else
            merged = false; // apart: queued below
        if (merged) {
            if (!asked.sortColumn.isEmpty()) {
                last.sortColumn = asked.sortColumn;
                last.sortAscending = asked.sortAscending;
            }
            // A merged range may now reach back into the page in flight.
            if (!trimAgainstInFlight(lastPair.first, lastPair.second))
                m_pendingRequests.removeLast();
            return;
        }
    }

    DataRequest copy = request;
    if (trimAgainstInFlight(query, copy))
        m_pendingRequests.append({ query, copy });
}
