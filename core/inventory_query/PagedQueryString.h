#pragma once

// One page of an inventory query result: the page asked for (rows, sort, search and further
// parameters) as the query part of the request URL, and the page the service answers with.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class PagedQueryString {
public:
    int offset = 0;
    int limit = -1; // -1: no limit
    QString sortColumn; // "<component>.<column>"; empty: no sort
    bool sortAscending = false;
    QString searchString;
    QStringList searchColumns;
    QVariantMap additionalAttributes;

    // Offset, limit and sort only; search and attributes take no part.
    friend bool operator==(const PagedQueryString& a, const PagedQueryString& b)
    {
        return a.offset == b.offset && a.limit == b.limit && a.sortColumn == b.sortColumn
            && a.sortAscending == b.sortAscending;
    }

    // A null value (isVariantNull) removes the attribute.
    void setAdditionalAttribute(const QString& name, const QVariant& value);
    void removeAdditionalAttribute(const QString& name);

    // "?offset=..&limit=..&sort=..&search=..&search_column=..&<attribute>=.." with the parts
    // that apply, a list attribute once per element, attributes in name order; a null text
    // when nothing applies. Every name and value is percent-encoded, so none can add or change
    // a parameter.
    QString toHttpQueryString() const;
};

class PagedQueryResult {
public:
    int totalResults = 0;
    int filterResults = 0;
    int offset = 0;
    int version = -1;
    QVariantList values;
    QVariantMap genericData;

    // Missing numbers read as 0, the version too.
    static PagedQueryResult fromVariant(const QVariantMap& map);
    // All six keys, always.
    QVariantMap toVariant() const;
};

Q_DECLARE_METATYPE(PagedQueryResult)

// An invalid variant for an empty text, else the text.
QVariant nullIfEmptyString(const QString& text);
