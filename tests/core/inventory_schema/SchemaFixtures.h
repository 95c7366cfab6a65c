#pragma once

// Fixtures of the inventory schema tests: replies written as the service's JSON text.

#include "core/inventory_schema/ComponentClass.h"
#include "core/inventory_schema/ComponentFieldTypeOperators.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>
#include <QVariantMap>

#include <QDebug>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>

// Readable failure messages for the Qt values the tests compare.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '[' << texts.join(QStringLiteral("|")).toStdString() << ']';
}

inline void PrintTo(const QVariant& value, std::ostream* out)
{
    QString text;
    QDebug(&text) << value;
    *out << text.toStdString();
}

namespace schematest {

// The texts are checked under LC_ALL=en_US.UTF-8 in UTC. Qt derives its system locale from
// that variable with its own locale data, so the C library need not have the locale
// installed. Both are set before main, ahead of the first use of the locale or the local time.
inline const bool g_unitedStatesEnglishInUtc = [] {
    setenv("LC_ALL", "en_US.UTF-8", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

inline bool isUnitedStatesEnglishInUtc()
{
    return g_unitedStatesEnglishInUtc && QLocale::system().name() == QLatin1String("en_US")
        && QLocale().name() == QLatin1String("en_US");
}

// The decoded body of a JSON reply, as the REST layer hands it on: map, list, text, number or
// invalid (null). Wrapped in an array, so that bodies that are no object or array parse too.
inline QVariant jsonBody(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << json.data();
    return document.array().at(0).toVariant();
}

inline QVariantMap jsonObject(const QByteArray& json)
{
    return jsonBody(json).toMap();
}

// A small schema for queries: "Client" with a text, an address and a relation field and a text
// field without display name; "Application" joined by the relation. Text and address fields
// offer "in" and their own "is" and "is not" keys.
inline constexpr const char* kQueryComponents = R"({
    "Client": {"display_name": "Computer", "is_client_component": true, "fields": [
        {"column": "name", "type": "string", "display_name": "Name"},
        {"column": "ip_address", "type": "ip", "display_name": "IP address"},
        {"column": "applications", "type": "Application", "multiple": true, "display_name": "Applications"},
        {"column": "serial", "type": "string"}]},
    "Application": {"parent": "Client", "fields": [
        {"column": "name", "type": "string", "display_name": "Application"},
        {"column": "version", "type": "string", "display_name": "Version"}]}
})";
inline constexpr const char* kQueryFieldTypes = R"({
    "ip": {"list": [["eq", "equals"], ["in_subnet", "in subnet"], ["in", "in"], ["isnull", "is empty"],
                    ["notnull", "is not empty"]],
           "default": "eq", "is": "isnull", "isnot": "notnull"},
    "string": {"list": [["eq", "equals"], ["contains", "contains"], ["in", "in"], ["isnull", "is empty"],
                        ["notnull", "is not empty"]],
               "default": "contains", "is": "isnull", "isnot": "notnull"}
})";

// Fills the component registry and the operator table with the query schema.
inline void loadQuerySchema()
{
    ComponentClass::setAllFromVariant(jsonObject(kQueryComponents));
    ComponentFieldTypeOperators::buildAllFromVariant(jsonObject(kQueryFieldTypes));
}

} // namespace schematest
