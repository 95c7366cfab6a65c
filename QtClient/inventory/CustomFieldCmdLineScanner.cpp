#include "QtClient/inventory/CustomFieldCmdLineScanner.h"

#include "QtClient/settings/CustomFields.h"
#include "core/foundation/DLog.h"
#include "records/BVICustomFields.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutexLocker>
#include <QSettings>

CustomFieldCmdLineScanner::CustomFieldCmdLineScanner(QObject* parent, const QString& path)
    : InventoryScanner(parent)
    , m_path(path)
    , m_watcher(new QFileSystemWatcher(this))
{
    // An editor that renames a new file over the old one ends the old watch: the new file is
    // watched before the scan starts.
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        watchFile();
        startScan();
    });
    if (QFileInfo::exists(m_path)) {
        const bool added = m_watcher->addPath(m_path);
        DLOG(added ? DEBUG : FATAL, "adding watcher to custom file result = %1", int(added));
    }
}

CustomFieldCmdLineScanner::~CustomFieldCmdLineScanner()
{
    waitForScan();
}

void CustomFieldCmdLineScanner::setFieldList(const CustomFieldList& list)
{
    QMutexLocker lock(&m_mutex);
    m_fields = list;
}

void CustomFieldCmdLineScanner::watchFile()
{
    if (QFileInfo::exists(m_path) && !m_watcher->files().contains(m_path))
        m_watcher->addPath(m_path);
}

void CustomFieldCmdLineScanner::createEmptyValues(QSettings* settings, const QStringList& keys)
{
    BV::writeEmptyCustomFieldValues(*settings, keys);
}

BVIMacOSClient CustomFieldCmdLineScanner::runScanner()
{
    BVIMacOSClient result;
    const QFileInfo info(m_path);
    const bool exists = info.exists();
    // A FIFO or device would block the reader, a huge file fill the memory.
    const bool readable = !exists || (info.isFile() && info.size() <= kMaxFileSize);
    QSettings::Status status = readable ? QSettings::NoError : QSettings::AccessError;
    std::unique_ptr<QSettings> settings;
    if (readable && exists) {
        settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
        status = settings->status();
    }

    if (status != QSettings::NoError) {
        DLOG(FATAL, "%1 %2", "Error reading custom data file.",
             status == QSettings::AccessError ? "Access error." : "File format error.");
    } else if (exists) {
        result = readNewCustomFieldValues(*settings);
        for (const QString& key : BV::defaultOldCF())
            result.insert(key, settings->value(key));
    } else if (!BV::createCustomFieldFile(m_path)) {
        DLOG(FATAL, "%1 %2", "Error reading custom data file.", "Access error.");
    }

    // On the scanner's thread: the watcher lives there.
    QMetaObject::invokeMethod(this, &CustomFieldCmdLineScanner::watchFile, Qt::QueuedConnection);
    return result;
}

BVIMacOSClient CustomFieldCmdLineScanner::readNewCustomFieldValues(const QSettings& settings)
{
    CustomFieldList fields;
    {
        QMutexLocker lock(&m_mutex);
        fields = m_fields;
    }
    QVariantMap values;
    for (const QSharedPointer<CustomField>& field : std::as_const(fields)) {
        if (field->provider() != CustomField::Provider::Client_Command_Line || !settings.contains(field->fieldName()))
            continue;
        QVariantMap entry;
        entry.insert(QStringLiteral("updateTime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        entry.insert(QStringLiteral("exitCode"), QVariant::fromValue(nullptr));
        const QVariant stored = settings.value(field->fieldName());
        QVariant value = stored;
        const int status = field->convertAndValidateValue(value);
        entry.insert(QStringLiteral("value"), value);
        entry.insert(QStringLiteral("status"), status);
        if (status == CustomField::ValueNotAcceptable)
            DLOG(FATAL, "Custom Field value is not acceptable, name: %1, type: %2, value: %3", field->fieldName(),
                 ComponentField::stringFromType(field->dataType().type()), stored.toString());
        else if (status == CustomField::ValueConversionError)
            DLOG(FATAL, "Custom Field value conversion failed, name: %1, type: %2", field->fieldName(),
                 ComponentField::stringFromType(field->dataType().type()));
        values.insert(field->fieldName(), entry);
    }
    BVIMacOSClient record;
    record.insert(BVICustomFields::componentName(), values);
    return record;
}
