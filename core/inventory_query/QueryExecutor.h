#pragma once

// Runs inventory queries on the inventory service for a view that shows one page at a time: a
// stored query (its definition first, then its pages) or an in-memory query (posted with every
// page request). One request is in flight at a time; what is asked meanwhile is queued, merged
// with the last queued request of the same query where the ranges meet, and trimmed against
// the page in flight.

#include "core/inventory_query/PagedQueryString.h"
#include "core/inventory_query/Query.h"
#include "records/JsonObjectList.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>

class NetworkReply;

class QueryExecutor : public QObject {
    Q_OBJECT

public:
    enum RunningStatus { NotRunning = 0, LoadingQuery = 1, LoadingData = 2 };

    struct DataRequest {
        PagedQueryString pagedQuery;
        // The stored query to load first; -1 for none.
        int dbQueryId = -1;

        DataRequest() = default;
        DataRequest(const PagedQueryString& page)
            : pagedQuery(page)
        {
        }
    };

    explicit QueryExecutor(bool addClientId, QObject* parent = nullptr);
    ~QueryExecutor() override;

    void setAndRunDBQuery(unsigned id, int limit);
    void setAndRunInMemQuery(const Query& query, int limit, const QString& sortColumn = QString(),
                             bool ascending = true, bool forceSort = false);
    void getData(const PagedQueryString& page);
    void getData(int offset, int limit);
    void sort(const QString& column, bool ascending);
    // Sends the request in force; while busy it is queued and sent after the one in flight.
    void refresh();
    // Resets the page request (keeping sort and search) when idle; false while busy.
    bool clearDataRequest();
    void setSearchString(const QString& text);
    void setSearchColumns(const QList<QString>& columns);

    RunningStatus runningStatus() const { return m_runningStatus; }
    const Query& query() const { return m_query; }
    const DataRequest& request() const { return m_request; }
    const QList<QPair<Query, DataRequest>>& pendingRequests() const { return m_pendingRequests; }

    // Leaves the request unchanged for an empty column unless forced; otherwise sets its sort.
    static void setSortInfo(DataRequest& request, const QString& column, bool ascending, bool force);

    void slotGetQuery(const NetworkReply& reply);
    void slotExecQuery(const NetworkReply& reply);

signals:
    void queryChanged();
    void dataReceived(PagedQueryResult result, JsonObjectList<QueryReturnField> fields);
    void error(QString message);
    void queryReceived(Query query);
    void runningStatusChanged(bool running);
    void finishedLoading();

private:
    bool isBusy() const { return m_runningStatus != NotRunning; }
    void setRunningStatus(RunningStatus status);
    void appendRequest(const Query& query, const DataRequest& request);
    // Cuts off the part of a queued page that the page in flight brings (same query, same
    // order); false when nothing is left.
    bool trimAgainstInFlight(const Query& query, DataRequest& request) const;
    void checkNextRequest();
    // Sends the request in force, whatever the status.
    void sendRequest();
    void fail(const QString& message);

    RunningStatus m_runningStatus = NotRunning;
    Query m_query;
    DataRequest m_request;
    QList<QPair<Query, DataRequest>> m_pendingRequests;
    const bool m_addClientId;
};

Q_DECLARE_METATYPE(Query)
Q_DECLARE_METATYPE(JsonObjectList<QueryReturnField>)
