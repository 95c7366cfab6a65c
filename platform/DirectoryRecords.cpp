#include "platform/DirectoryRecords.h"

#include "platform/PlatformRoot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace BV::Platform {

namespace {

// A text or a whole number as text; nothing for other JSON values.
bool appendValue(const QJsonValue& value, QStringList& values)
{
    if (value.isString()) {
        values.append(value.toString());
        return true;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::trunc(number) != number)
            return false;
        values.append(QString::number(value.toInteger()));
        return true;
    }
    return false;
}

DirectoryRecord recordFromJson(const QJsonObject& object)
{
    DirectoryRecord record;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        QStringList values;
        if (it.value().isArray()) {
            for (const QJsonValue& element : it.value().toArray())
                appendValue(element, values);
        } else {
            appendValue(it.value(), values);
        }
        if (!values.isEmpty())
            record.insert(it.key(), values);
    }
    return record;
}

} // namespace

QString directoryFixtureFile()
{
    return path(QStringLiteral("/private/var/db/bvcld-directory.json"));
}

QList<DirectoryRecord> fixtureDirectoryRecords(const QString& recordType, const QString& recordName)
{
    // Small and read on each query, so that a changed fixture counts at once.
    QFile file(directoryFixtureFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonArray records = QJsonDocument::fromJson(file.readAll()).object().value(recordType).toArray();
    QList<DirectoryRecord> found;
    for (const QJsonValue& value : records) {
        DirectoryRecord record = recordFromJson(value.toObject());
        if (record.value(QLatin1String(kDirectoryRecordNameAttribute)).contains(recordName))
            found.append(std::move(record));
    }
    return found;
}

QList<DirectoryRecord> overlayDirectoryRecords(QList<DirectoryRecord> databaseRecords, const QString& recordType,
                                               const QString& recordName)
{
    QList<DirectoryRecord> fixture = fixtureDirectoryRecords(recordType, recordName);
    if (!databaseRecords.isEmpty() && !fixture.isEmpty()) {
        const DirectoryRecord overlay = fixture.takeFirst();
        for (auto it = overlay.constBegin(); it != overlay.constEnd(); ++it)
            databaseRecords.first().insert(it.key(), it.value());
    }
    databaseRecords.append(fixture);
    return databaseRecords;
}

} // namespace BV::Platform
