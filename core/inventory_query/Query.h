#pragma once

// An inventory query as a value: the criteria tree, the return fields, the folder of stored
// queries, and their JSON objects as the inventory service stores them. Validity consults the
// component registry and the operator table, so a query read before the schema has loaded is
// kept whole but is not valid until then.

#include "core/inventory_schema/ComponentField.h"
#include "records/JsonObjectList.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class Expression {
public:
    // The operator of an address criterion whose qualifier may be a subnet.
    inline static const QString LOGIC_IN_SUBNET = QStringLiteral("in_subnet");

    QString component;
    QString column;
    QString operatorKey;
    QVariant qualifier;
    QString unit;
    bool negated = false;

    static Expression fromVariant(const QVariantMap& map);
    QVariantMap toVariant() const;

    bool isValid() const;
    // The field named by component and column, else the empty field.
    ComponentField componentField() const;
};

class ExpressionOrExpressionList;

class ExpressionList {
public:
    QString logic;
    JsonObjectList<ExpressionOrExpressionList> expressions;

    static ExpressionList fromVariant(const QVariantMap& map);
    QVariantMap toVariant() const;

    // A logic and at least one element, every element valid.
    bool isValid() const;
    int size() const;
    void appendExpression(const ExpressionOrExpressionList& node);

    static ExpressionList createListFromExpression(const Expression& expression, const QString& logic);
};

// One node of the criteria tree: kind tells whether it stands for its expression or its list.
class ExpressionOrExpressionList {
public:
    enum Kind { KindNone = 0, KindExpression = 1, KindList = 2 };

    Kind kind = KindNone;
    Expression expression;
    ExpressionList list;

    // The deepest nesting of lists read: a list below it reads as no node, which leaves the
    // list holding it, and so the whole tree, not valid.
    static constexpr int kMaxDepth = 32;

    ExpressionOrExpressionList() = default;
    ExpressionOrExpressionList(const Expression& expression);
    ExpressionOrExpressionList(const ExpressionList& list);
    ExpressionOrExpressionList(Expression&& expression);
    ExpressionOrExpressionList(ExpressionList&& list);
    ExpressionOrExpressionList(const ExpressionOrExpressionList&) = default;
    ExpressionOrExpressionList(ExpressionOrExpressionList&&) = default;
    ExpressionOrExpressionList& operator=(const ExpressionOrExpressionList&) = default;
    ExpressionOrExpressionList& operator=(ExpressionOrExpressionList&&) = default;

    // A map with "logic" is a list; any other non-empty map is an expression, kept as read
    // whether or not it is valid; an empty map is no node.
    static ExpressionOrExpressionList fromVariant(const QVariantMap& map);
    // As fromVariant, for a node below depth lists.
    static ExpressionOrExpressionList fromVariant(const QVariantMap& map, int depth);
    // The expression's map, or the list's (also for no node: empty logic, no expressions).
    QVariant toVariant() const;

    bool isEmpty() const;
    bool isValid() const;
    // Every expression of the tree, depth first.
    QList<Expression> expressions() const;

    // Copies of the members, whatever the kind.
    explicit operator Expression() const { return expression; }
    explicit operator ExpressionList() const { return list; }
};

class QueryReturnField {
public:
    QString component;
    QString column;
    QString displayName;

    QueryReturnField() = default;
    QueryReturnField(const QString& component, const QString& column, const QString& displayName);
    QueryReturnField(const ComponentField& field, const QString& displayName);

    static QueryReturnField fromVariant(const QVariantMap& map);
    QVariant toVariant() const;

    // Component and column only; the display name takes no part.
    friend bool operator==(const QueryReturnField& a, const QueryReturnField& b)
    {
        return a.component == b.component && a.column == b.column;
    }
};

// A folder of stored queries.
class QueryGroup {
public:
    quint32 id = 0;
    QString name;

    static QueryGroup fromVariant(const QVariantMap& map);
    // The name alone (the id is never written); an empty map without a name.
    QVariantMap toVariant() const;
};

class Query {
public:
    // The id of a query that is not a stored one.
    static constexpr quint32 kNoId = 4294967295u;
    static constexpr int kNoVersion = -1;

    ExpressionOrExpressionList criteria;
    QString name;
    int version = kNoVersion;
    quint32 id = kNoId;
    // Absent keys stay absent; a stored false or 0 is written back.
    std::optional<quint32> group;
    std::optional<bool> favorite;
    QString dashboardGroupByField;
    QString dashboardCountField;
    QString mainComponent;
    QVariantMap options;
    JsonObjectList<QueryReturnField> fields;

    static Query fromVariant(const QVariantMap& map);
    // The query as the service runs it: no id, no version.
    QVariantMap toVariant() const;
    // The same with "id" and "version", always.
    QVariantMap toVariantQA() const;

    // Return fields, and criteria that are either none or valid.
    bool isValid() const;
    void setIncludeArchivedClientOption(bool include);
    // The return fields with "*" expanded to the component's non-relation fields, and missing
    // components and display names taken from the registry.
    JsonObjectList<QueryReturnField> returnFieldsExtended() const;
};
