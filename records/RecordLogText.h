#pragma once

// The only way record maps reach a log: the map as text with the values of secret keys
// (passwords and the like, marked in the record definitions) left out, in nested maps and
// lists too. qstr prints records and record lists through it:
//     DLOG(DEBUG, "[%1] Sending %2", __func__, record);

#include "records/BVIBaseClass.h"
#include "records/JsonObjectList.h"

#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantMap>

#include <type_traits>

// True for the keys whose values no log shows: those the record definitions mark secret and
// those whose name says secret (BV::isSecretKeyName).
bool isSecretLogKey(QStringView key);

QString recordLogText(const QVariantMap& fields);
QString recordLogText(const QVariant& value);

template <class T>
    requires std::is_base_of_v<BVIBaseClass, T>
QString toArg(const T& record)
{
    return recordLogText(record.fieldMap());
}

template <class T>
QString toArg(const JsonObjectList<T>& records)
{
    return recordLogText(QVariant(records.toVariant()));
}
