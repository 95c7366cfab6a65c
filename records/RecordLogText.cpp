#include "records/RecordLogText.h"

#include "core/foundation/Qstr.h"
#include "core/foundation/SecretKeys.h"
#include "records/RecordSupport.h"

#include <QStringList>
#include <QVariantList>

namespace {

bool isUnset(const QVariant& value)
{
    return value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isEmpty());
}

bool isMap(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

QString text(const QVariant& value);

QString mapText(const QVariantMap& fields)
{
    QStringList entries;
    entries.reserve(fields.size());
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const bool secret = isSecretLogKey(it.key());
        entries.append(qstr("[%1]: %2", it.key(), secret && !isUnset(it.value()) ? BV::kRedactedText : text(it.value())));
    }
    return QLatin1Char('{') + entries.join(QStringLiteral(",\n ")) + QLatin1Char('}');
}

QString text(const QVariant& value)
{
    if (isMap(value))
        return mapText(value.toMap());
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList elements;
        const QVariantList list = value.toList();
        elements.reserve(list.size());
        for (const QVariant& element : list)
            elements.append(text(element));
        return QLatin1Char('[') + elements.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return value.toString();
}

} // namespace

bool isSecretLogKey(QStringView key)
{
    return BV::Records::isSecretFieldKey(key) || BV::isSecretKeyName(key);
}

QString recordLogText(const QVariantMap& fields)
{
    return mapText(fields);
}

QString recordLogText(const QVariant& value)
{
    return text(value);
}
