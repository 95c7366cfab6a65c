#pragma once

// One user of an identity provider as the administration side shows it in a table: the user's
// JSON object, and the table's columns with the record key that fills each.

#include "core/http/VariantMapModel.h"
#include "core/inventory_schema/HeaderLabel.h"
#include "records/JsonObjectList.h"

#include <QList>
#include <QVariantList>

class IdpUserInfo : public VariantMapModel<IdpUserInfo> {
public:
    inline static const QString NAME_ATTRIBUTE = QStringLiteral("name");
    inline static const QString USERNAME_ATTRIBUTE = QStringLiteral("short_name");
    inline static const QString EMAIL_ATTRIBUTE = QStringLiteral("email");
    inline static const QString FIRST_NAME_ATTRIBUTE = QStringLiteral("first_name");
    inline static const QString LAST_NAME_ATTRIBUTE = QStringLiteral("last_name");
    inline static const QString DISPLAY_NAME_ATTRIBUTE = QStringLiteral("full_name");
    inline static const QString ACCOUNT_IDS_ATTRIBUTE = QStringLiteral("accounts");

    using VariantMapModel::fromVariant;
    // The value's map form; anything that is not a map gives an empty user.
    static IdpUserInfo fromVariant(const QVariant& value) { return fromVariant(value.toMap()); }

    // The seven columns, built once: name, user name, e-mail, first, last and full name, and
    // the accounts under an empty label.
    static const QList<HeaderLabel>& jsonModelHeaderLabels();
    // The first column whose record key is exactly the key, or -1.
    static int indexOfColumn(const QString& key);

    // One row: the value under each column's key, in column order; an invalid value where the
    // key is absent, an empty list for absent accounts.
    QVariant toJsonModelItem() const;
};

// One row per user, in list order.
QVariantList toJsonModel(const JsonObjectList<IdpUserInfo>& users);
