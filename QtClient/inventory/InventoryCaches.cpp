// The inventory manager's custom-field caches: the definitions the inventory service last sent
// and the last uploaded values, both encrypted, and the inventory references of script texts.

#include "QtClient/inventory/CustomFieldCmdLineScanner.h"
#include "QtClient/inventory/CustomFieldScriptScanner.h"
#include "QtClient/inventory/InventoryManager.h"

#include "QtClient/filesets/PathTool.h"
#include "core/crypto/BvcldCryptography.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/http/JsonHelpers.h"
#include "records/BVIClient.h"
#include "records/BVICustomFields.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Caches and answer bodies larger than this are not read.
constexpr qint64 kMaxCacheSize = 16 * 1024 * 1024;

const QString& definitionsKey()
{
    static const QString key = BVICustomFields::componentName();
    return key;
}

const QString& valuesKey()
{
    static const QString key = QStringLiteral("values");
    return key;
}

// A cache is read only when it is a regular file of the daemon's own user that nobody else
// may write: its script fields run as root. Missing: false without a word; refused: FATAL.
bool isTrustedCache(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode) || info.st_size > kMaxCacheSize || info.st_uid != ::geteuid()
        || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        DLOG(FATAL, "The cache %1 is not a private file of the daemon of at most 16 MiB: ignored.", path);
        return false;
    }
    return true;
}

// The stored value of the key; invalid when the file is missing or not trusted.
QVariant readCacheValue(const QString& path, const QString& key)
{
    if (!isTrustedCache(path))
        return QVariant();
    const QSettings settings(path, QSettings::IniFormat);
    return settings.value(key);
}

// Writes the INI file with the one key through a private scratch folder beside it, then puts it
// in place with mode 0600 in one step.
void writeCacheValue(const QString& path, const QString& key, const QVariant& value)
{
    const QString folder = QFileInfo(path).absolutePath();
    QTemporaryDir scratch(folder + QStringLiteral("/.cache-XXXXXX"));
    if (!scratch.isValid())
        throw std::runtime_error(qstr("cannot make a scratch folder in %1", folder).toStdString());
    const QString staged = scratch.filePath(QStringLiteral("cache.ini"));
    {
        QSettings settings(staged, QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            throw std::runtime_error(qstr("cannot write %1", staged).toStdString());
    }
    QFile file(staged);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(qstr("cannot read %1", staged).toStdString());
    if (!BV::FileSystem::writeFileAtomically(path, file.readAll(), 0600))
        throw std::runtime_error(qstr("cannot write %1", path).toStdString());
}

// A value as it replaces a reference: date-times in ISO 8601, booleans as 1 or 0.
QString referenceText(const QVariant& value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODate);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

} // namespace

QByteArray InventoryManager::encryptJson(const QVariant& value)
{
    const QByteArray text = value.isValid() ? jsonSerialize(value) : QByteArray();
    return BV::BVSingleton<SymmetricBvcldCryptography>::instance()->encrypt(text);
}

QVariant InventoryManager::decryptJson(const QByteArray& data)
{
    // Nothing stored: no text.
    if (data.isEmpty())
        return QVariant();
    try {
        const QByteArray text = BV::BVSingleton<SymmetricBvcldCryptography>::instance()->decrypt(data);
        // Bytes encrypted with the public key pass the symmetric padding check now and then (about
        // one in 256): what they give is no JSON.
        const QVariant parsed = jsonParse(text);
        if (parsed.isValid() || text.trimmed().isEmpty())
            return parsed;
        DLOG(INFO, "Symmetric decryption failed: what it gives is no JSON. Trying asymmetric decryption.");
    } catch (const std::runtime_error& error) {
        DLOG(INFO, "Symmetric decryption failed: %1. Trying asymmetric decryption.", QString::fromUtf8(error.what()));
    }
    return jsonParse(BV::BVSingleton<BvcldCryptography>::instance()->decrypt(data));
}

void InventoryManager::loadCaches()
{
    // Definitions: the encrypted list that the answers store; an older plain list also serves.
    const QVariant stored = readCacheValue(BV::PathTool::getCustomFieldDefinitionFilePath(), definitionsKey());
    QVariantList definitions;
    bool found = false;
    if (stored.typeId() == QMetaType::QByteArray) {
        try {
            const QVariant decrypted = decryptJson(stored.toByteArray());
            found = decrypted.typeId() == QMetaType::QVariantList || !decrypted.isValid();
            definitions = decrypted.toList();
        } catch (const std::exception& error) {
            DLOG(DEBUG, "The stored custom fields definition does not decrypt: %1", QString::fromUtf8(error.what()));
        }
    }
    if (!found && stored.typeId() == QMetaType::QVariantList) {
        definitions = stored.toList();
        found = true;
    }
    bool ok = false;
    const CustomFieldList fields = CustomFieldList::fromVariant(definitions, &ok);
    if (found && ok && m_cmdLineScanner)
        m_cmdLineScanner->setFieldList(fields);

    const QString valuesPath = BV::PathTool::getCustomFieldValueCacheFilePath();
    if (!QFileInfo::exists(valuesPath) || !isTrustedCache(valuesPath)) {
        DLOG(DEBUG, "no CustomFieldValues file found, skipping caching.");
        return;
    }
    try {
        const QSettings settings(valuesPath, QSettings::IniFormat);
        const QVariant cache = decryptJson(settings.value(valuesKey()).toByteArray());
        if (cache.typeId() == QMetaType::QVariantMap) {
            m_valueCache = cache.toMap();
            publishValueCache();
        } else {
            DLOG(FATAL, "The file %1 has an incorrect format for its data: cannot convert it to cache.", valuesPath);
        }
    } catch (const std::exception& error) {
        DLOG(FATAL, "Unable to retrieve the contents of the cached custom field values: %1",
             QString::fromUtf8(error.what()));
    }
}

void InventoryManager::updateCustomFieldsDefinition(const NetworkReply& reply)
{
    if (m_imaging || reply.body.isEmpty())
        return;
    DLOG(INFO, "Received custom fields definition.");
    QJsonParseError error {};
    const QJsonDocument document = reply.body.size() <= kMaxCacheSize
        ? QJsonDocument::fromJson(reply.body, &error)
        : QJsonDocument();
    if (!document.isObject()) {
        DLOG(FATAL, "The custom fields definition received is no JSON object of at most 16 MiB: nothing stored.");
        emit customFieldDefinitionReceived();
        return;
    }
    const QVariantMap answer = document.object().toVariantMap();
    const QVariant values = answer.value(valuesKey());
    if (values.isValid() && values.canConvert<QVariantMap>())
        updateInventoryValuesCache({ { BVICustomFields::componentName(), values } }, true, true);
    try {
        writeCacheValue(BV::PathTool::getCustomFieldDefinitionFilePath(), definitionsKey(),
                        encryptJson(answer.value(QStringLiteral("definitions"))));
    } catch (const std::exception& failure) {
        DLOG(FATAL, "Unable to store the contents of the custom fields definition: %1",
             QString::fromUtf8(failure.what()));
    }
    emit customFieldDefinitionReceived();
}

void InventoryManager::updateInventoryValuesCache(const QVariantMap& data, bool save, bool replace)
{
    if (data.isEmpty())
        return;
    const QString client = BVIClient::componentName();
    const QString customFields = BVICustomFields::componentName();
    QVariantMap clientFields;
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        if (it.key() != client && it.key() != customFields) {
            clientFields.insert(it.key(), it.value());
            continue;
        }
        if (!m_valueCache.contains(it.key()))
            m_valueCache.insert(it.key(), QVariantMap());
        if (it.value().typeId() != QMetaType::QVariantMap) {
            DLOG(FATAL, "Trying to insert not a dictionary in the Inventory Cache under the key %1. The value is: %2",
                 it.key(), QString::fromUtf8(jsonSerialize(it.value())));
            continue;
        }
        const QVariantMap given = it.value().toMap();
        if (replace) {
            m_valueCache.insert(it.key(), given);
        } else {
            QVariantMap merged = m_valueCache.value(it.key()).toMap();
            for (auto entry = given.cbegin(); entry != given.cend(); ++entry)
                merged.insert(entry.key(), entry.value());
            m_valueCache.insert(it.key(), merged);
        }
    }
    if (!clientFields.isEmpty())
        updateInventoryValuesCache({ { client, clientFields } }, false, false);
    publishValueCache();
    if (save)
        saveValueCache();
}

void InventoryManager::saveValueCache()
{
    try {
        writeCacheValue(BV::PathTool::getCustomFieldValueCacheFilePath(), valuesKey(), encryptJson(m_valueCache));
    } catch (const std::exception& error) {
        DLOG(FATAL, "Unable to store the contents of the custom field values: %1", QString::fromUtf8(error.what()));
    }
}

void InventoryManager::publishValueCache()
{
    auto snapshot = std::make_shared<const QVariantMap>(m_valueCache);
    QMutexLocker lock(&m_snapshotMutex);
    m_snapshot = std::move(snapshot);
}

void InventoryManager::runCustomFieldsScanners()
{
    if (m_imaging) {
        m_customFieldRerun = false;
        return;
    }
    try {
        const QVariant stored = readCacheValue(BV::PathTool::getCustomFieldDefinitionFilePath(), definitionsKey());
        bool ok = false;
        const CustomFieldList fields = CustomFieldList::fromVariant(decryptJson(stored.toByteArray()).toList(), &ok);
        if (ok) {
            if (m_cmdLineScanner && !m_running.count(m_cmdLineScanner)) {
                m_cmdLineScanner->setFieldList(fields);
                m_running.insert(m_cmdLineScanner);
                m_cmdLineScanner->startScan();
            }
            if (m_scriptScanner && !m_running.count(m_scriptScanner)) {
                m_scriptScanner->setFieldList(fields);
                if (!fields.isEmpty()) {
                    m_running.insert(m_scriptScanner);
                    m_scriptScanner->startScan();
                }
            }
        }
    } catch (const std::exception& error) {
        DLOG(FATAL, "Unable to retrieve the contents of the custom fields definition: %1",
             QString::fromUtf8(error.what()));
    }
    m_customFieldRerun = false;
}

QString InventoryManager::replaceCacheValues(const QString& text) const
{
    // The shortest text between two percent signs.
    static const QRegularExpression reference(QStringLiteral("[%](.+)[%]"),
                                              QRegularExpression::InvertedGreedinessOption);
    std::shared_ptr<const QVariantMap> cache;
    {
        QMutexLocker lock(&m_snapshotMutex);
        cache = m_snapshot;
    }
    if (!cache)
        return text;
    // One pass: inserted values are never read for references again.
    QString result;
    qsizetype done = 0;
    QRegularExpressionMatchIterator matches = reference.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QVariant value = lookupCacheDotNotationString(match.captured(1), *cache);
        const QString replacement = value.isValid() ? referenceText(value) : QString();
        if (replacement.isEmpty())
            continue;
        result += QStringView(text).mid(done, match.capturedStart() - done);
        result += replacement;
        done = match.capturedEnd();
    }
    result += QStringView(text).mid(done);
    return result;
}

QVariant InventoryManager::lookupCacheDotNotationString(const QString& name, const QVariantMap& cache)
{
    if (cache.contains(name))
        return cache.value(name);
    static const QStringList components { BVIClient::componentName(), BVICustomFields::componentName() };
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() >= 2 && components.contains(parts.first())) {
        QVariantMap current = cache;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (!current.contains(parts.at(i)))
                return QVariant();
            const QVariant value = current.value(parts.at(i));
            if (i == parts.size() - 1)
                return value;
            current = value.toMap();
            if (current.isEmpty())
                return QVariant();
        }
        return QVariant();
    }
    for (const QString& component : components) {
        const QVariant value = lookupCacheDotNotationString(component + QLatin1Char('.') + name, cache);
        if (value.isValid())
            return value;
    }
    return QVariant();
}
