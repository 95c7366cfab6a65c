#pragma once

// Helpers of the record tests: readable Qt values in failure messages and field maps written
// as the inventory service's JSON.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << (text.isNull() ? std::string("(null)") : '"' + text.toStdString() + '"');
}

inline void PrintTo(const QVariant& value, std::ostream* out)
{
    QString text;
    QDebug(&text) << value;
    *out << text.toStdString();
}

inline void PrintTo(const QVariantMap& map, std::ostream* out)
{
    PrintTo(QVariant(map), out);
}

namespace recordtest {

// A JSON object as the REST layer hands it on (JSON null as a null variant).
inline QVariantMap jsonObject(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << json.data();
    return document.toVariant().toMap();
}

// The "unique_hash" value of a record whose listed fields give these hashed bytes.
inline QByteArray expectedHash(const QByteArray& hashedBytes)
{
    return "2-" + QCryptographicHash::hash(hashedBytes, QCryptographicHash::Md5).toHex();
}

} // namespace recordtest
