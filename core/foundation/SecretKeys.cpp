#include "core/foundation/SecretKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace BV {

const QString kRedactedText = QStringLiteral("<redacted>");

bool isSecretKeyName(QStringView key)
{
    return key.contains(u"password", Qt::CaseInsensitive) || key.contains(u"secret", Qt::CaseInsensitive)
        || key.contains(u"pwd", Qt::CaseInsensitive);
}

namespace {

using SecretKeyTest = bool (*)(QStringView);

QJsonValue redacted(const QJsonValue& value, SecretKeyTest isSecret);

QJsonObject redactedObject(const QJsonObject& object, SecretKeyTest isSecret)
{
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool secret = isSecret(it.key()) && !it.value().isNull()
            && !(it.value().isString() && it.value().toString().isEmpty());
        result.insert(it.key(), secret ? QJsonValue(kRedactedText) : redacted(it.value(), isSecret));
    }
    return result;
}

QJsonArray redactedArray(const QJsonArray& array, SecretKeyTest isSecret)
{
    QJsonArray result;
    for (const QJsonValue& element : array)
        result.append(redacted(element, isSecret));
    return result;
}

QJsonValue redacted(const QJsonValue& value, SecretKeyTest isSecret)
{
    if (value.isObject())
        return redactedObject(value.toObject(), isSecret);
    if (value.isArray())
        return redactedArray(value.toArray(), isSecret);
    return value;
}

} // namespace

QString redactedBodyText(const QByteArray& body, bool (*isSecret)(QStringView))
{
    if (body.isEmpty())
        return QString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return QStringLiteral("(%1 bytes)").arg(body.size());
    const QJsonDocument shown = document.isObject() ? QJsonDocument(redactedObject(document.object(), isSecret))
                                                    : QJsonDocument(redactedArray(document.array(), isSecret));
    return QString::fromUtf8(shown.toJson(QJsonDocument::Compact));
}

} // namespace BV
