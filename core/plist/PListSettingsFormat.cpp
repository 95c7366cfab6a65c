#include "core/plist/PListSettingsFormat.h"

#include "core/foundation/DLog.h"
#include "core/plist/PListDocument.h"

#include <QIODevice>

namespace BV {
namespace {

// Nested dicts become groups; an empty dict stays a value, so that it is written back.
void flatten(const QVariantMap& map, const QString& prefix, QSettings::SettingsMap& keys)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString key = prefix + it.key();
        if (it.value().typeId() == QMetaType::QVariantMap && !it.value().toMap().isEmpty())
            flatten(it.value().toMap(), key + QLatin1Char('/'), keys);
        else
            keys.insert(key, it.value());
    }
}

// Puts the value under its slash-separated path, making the dicts on the way.
void insertPath(QVariantMap& map, const QString& fullKey, QStringView path, const QVariant& value)
{
    const qsizetype slash = path.indexOf(u'/');
    QVariant& slot = map[path.left(slash < 0 ? path.size() : slash).toString()];
    const bool slotIsDict = slot.typeId() == QMetaType::QVariantMap;
    if (slash < 0) {
        if (slotIsDict && value.typeId() == QMetaType::QVariantMap) {
            QVariantMap dict = slot.toMap();
            const QVariantMap added = value.toMap();
            for (auto it = added.cbegin(); it != added.cend(); ++it)
                dict.insert(it.key(), it.value());
            slot = dict;
        } else {
            slot = value;
        }
        return;
    }
    if (slot.isValid() && !slotIsDict && dlog_level_enabled(WARN))
        dlog_impl(WARN, qstr("Settings key %1 lies in a group that also holds a value; the value is dropped", fullKey));
    QVariantMap group = slotIsDict ? slot.toMap() : QVariantMap();
    insertPath(group, fullKey, path.mid(slash + 1), value);
    slot = group;
}

// A file that is not a property list is a format error: the store then holds none of its keys.
bool readPList(QIODevice& device, QSettings::SettingsMap& keys)
{
    return readPListSettings(device, keys, nullptr);
}

bool writePList(QIODevice& device, const QSettings::SettingsMap& keys)
{
    PListDocument document;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        insertPath(document, it.key(), it.key(), it.value());
    // Empty when a text cannot be written: the store then reports an error and the file stays.
    const QByteArray bytes = document.toData(true);
    return !bytes.isEmpty() && device.write(bytes) == bytes.size();
}

} // namespace

bool readPListSettings(QIODevice& device, QSettings::SettingsMap& keys, PListDocument::ReadFailure* failure)
{
    PListDocument document;
    if (!PListDocument::read(&device, document, failure))
        return false;
    flatten(document, QString(), keys);
    return true;
}

QSettings::Format plistSettingsFormat()
{
    static const QSettings::Format format
        = QSettings::registerFormat(QStringLiteral("plist"), readPList, writePList, Qt::CaseSensitive);
    return format;
}

} // namespace BV
