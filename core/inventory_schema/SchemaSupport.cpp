#include "core/inventory_schema/SchemaSupport.h"

#include <QByteArray>
#include <QCoreApplication>

QString translateInventoryText(const QString& context, const QString& text)
{
    const QByteArray contextUtf8 = context.toUtf8();
    const QByteArray textUtf8 = text.toUtf8();
    return QCoreApplication::translate(contextUtf8.constData(), textUtf8.constData());
}

bool isJsonObjectBody(const QVariant& body)
{
    switch (body.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QJsonObject:
        return true;
    default:
        return false;
    }
}
