#pragma once

// What a smart-group evaluation reads: the values of one client, and the data shared by all
// clients of one run (the client ids each report query matched).

#include "core/foundation/Ucgid.h"
#include "core/inventory_schema/HashTaggedJsonQuery.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <unordered_map>

struct PerUserExpressionData {
    // Fills `values` with the directory values that belong to the group specifier (nested
    // groups followed when `recursive`). The specifier is rule text: a lookup escapes it
    // (RFC 4515 inside a filter, RFC 4514 inside a distinguished name) or binds it as a
    // parameter, and never pastes it into a query as it stands.
    using DirectoryLookup = void (*)(void* context, bool recursive, const QString& specifier, QStringList& values);

    ucgid_t clientId;
    QString clientName;
    QString clientComment;
    bool hasPlatform = false;
    quint8 platform = 0;
    QHostAddress address;
    bool hasDeviceType = false;
    // 1 iPad, 2 iPod, 3 iPhone.
    qint32 deviceType = 0;
    QStringList userDirectoryValues;
    QStringList computerDirectoryValues;
    DirectoryLookup directoryLookup = nullptr;
    void* directoryLookupContext = nullptr;
};

struct ExpressionEvaluationData {
    // Each list sorted ascending: the membership test searches it by halves.
    std::unordered_map<HashTaggedJsonQuery, QList<ucgid_t>> queryResults;

    // Stores the ids a report query matched, sorted.
    void setQueryResult(const HashTaggedJsonQuery& query, QList<ucgid_t> clientIds);
};
