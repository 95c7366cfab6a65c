#include "core/http/IdpUserInfo.h"

#include <QObject>

const QList<HeaderLabel>& IdpUserInfo::jsonModelHeaderLabels()
{
    static const QList<HeaderLabel> labels {
        { QObject::tr("Name"), NAME_ATTRIBUTE, QString() },
        { QObject::tr("UserName"), USERNAME_ATTRIBUTE, QString() },
        { QObject::tr("EMail"), EMAIL_ATTRIBUTE, QString() },
        { QObject::tr("First Name"), FIRST_NAME_ATTRIBUTE, QString() },
        { QObject::tr("Last Name"), LAST_NAME_ATTRIBUTE, QString() },
        { QObject::tr("Full Name"), DISPLAY_NAME_ATTRIBUTE, QString() },
        { QString(), ACCOUNT_IDS_ATTRIBUTE, QString() },
    };
    return labels;
}

int IdpUserInfo::indexOfColumn(const QString& key)
{
    const QList<HeaderLabel>& labels = jsonModelHeaderLabels();
    for (qsizetype column = 0; column < labels.size(); ++column) {
        if (labels[column].key == key)
            return static_cast<int>(column);
    }
    return -1;
}

QVariant IdpUserInfo::toJsonModelItem() const
{
    QVariantList row;
    for (const HeaderLabel& label : jsonModelHeaderLabels()) {
        const QVariant absent = label.key == ACCOUNT_IDS_ATTRIBUTE ? QVariant(QVariantList()) : QVariant();
        row.append(m_map.value(label.key, absent));
    }
    return row;
}

QVariantList toJsonModel(const JsonObjectList<IdpUserInfo>& users)
{
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(users.size()));
    for (const IdpUserInfo& user : users)
        rows.append(user.toJsonModelItem());
    return rows;
}
