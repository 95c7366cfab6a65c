#include "QtClient/inventory/CustomFieldScriptScanner.h"

#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/ScriptException.h"
#include "core/foundation/DLog.h"
#include "core/foundation/TextHelpers.h"
#include "core/foundation/Utilities.h"
#include "records/BVICustomFields.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

std::atomic<int> g_scriptWaitSeconds { CustomFieldScriptScanner::kScriptWaitSeconds };

} // namespace

CustomFieldScriptScanner::CustomFieldScriptScanner(QObject* parent)
    : InventoryScanner(parent)
{
}

CustomFieldScriptScanner::~CustomFieldScriptScanner()
{
    waitForScan();
}

void CustomFieldScriptScanner::setScriptWaitSecondsForTesting(int seconds)
{
    g_scriptWaitSeconds = seconds;
}

void CustomFieldScriptScanner::setFieldList(const CustomFieldList& list)
{
    QMutexLocker lock(&m_mutex);
    m_fields = list;
}

QString CustomFieldScriptScanner::safeExtension(const QString& extension, const QString& fieldName)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    if (plain.match(extension).hasMatch())
        return extension;
    DLOG(WARN, "[%1] Custom field %2 has an unusable script extension \"%3\": using \"sh\"", "runScanner", fieldName,
         extension);
    return QStringLiteral("sh");
}

BVIMacOSClient CustomFieldScriptScanner::runScanner()
{
    CustomFieldList fields;
    {
        QMutexLocker lock(&m_mutex);
        fields = m_fields;
    }
    const BV::ScriptPlatform macOS = BV::ScriptPlatformMacOS;
    const QString dataFolder = BV::PathTool::getBasePath().absolutePath();
    QVariantMap values;
    for (const QSharedPointer<CustomField>& field : std::as_const(fields)) {
        if (field->provider() != CustomField::Provider::Client_Script)
            continue;
        const QString name = field->fieldName();
        const QString source = field->scriptSource(macOS);
        if (source.isEmpty()) {
            DLOG(WARN, "[%1] Custom field %2 has empty source", "runScanner", name);
            continue;
        }
        QVariantMap entry;
        entry.insert(QStringLiteral("updateTime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));

        gpb_client::FileToExecute run;
        run.set_id(1);
        run.set_wait(true);
        run.set_wait_seconds(quint32(qMax(1, g_scriptWaitSeconds.load())));
        for (const QString& argument : field->scriptArguments(macOS))
            run.add_arguments(argument.toStdString());
        const ScriptEnvironment environment = field->scriptEnvironment(macOS);
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            gpb_client::EnvironmentVariable* variable = run.add_env_variables();
            variable->set_name(it.key().toStdString());
            variable->set_value(it.value().toStdString());
        }
        const QByteArray script = source.toUtf8();
        const QString path = QStringLiteral("%1/custom_field_script.%2")
                                 .arg(dataFolder, safeExtension(field->scriptExtension(macOS), name));

        DLOG(TRACE, "Executing Custom Field script, name: %1", name);
        int exitCode = -1003;
        QByteArray output;
        QByteArray error;
        try {
            exitCode = BV::FilesetContainer::executeScriptFromTemp(path, 1, run, script.constData(), script.size(),
                                                                   PListDocument(), &output, &error);
        } catch (const BV::ScriptException& failure) {
            DLOG(FATAL, "Exception while executing Custom Field script, name: %1, what: %2", name, failure.message());
            entry.insert(QStringLiteral("status"), int(CustomField::ValueFailure));
            entry.insert(QStringLiteral("exitCode"), -1003);
            values.insert(name, entry);
            continue;
        }
        DLOG(exitCode >= -1003 && exitCode <= -1000 ? FATAL : DEBUG,
             "Custom Field script run, name: %1, exit code: %2, stderr: %3", name, exitCode,
             QString::fromUtf8(error));
        entry.insert(QStringLiteral("exitCode"), exitCode);

        if (field->mustExitZero(macOS) && exitCode != 0) {
            entry.insert(QStringLiteral("status"), int(CustomField::ValueFailure));
        } else {
            QVariant value;
            const int status = convertAndValidateValue(field, output, values, macOS, entry, value);
            if (status == -1)
                continue;
            entry.insert(QStringLiteral("value"), value);
            entry.insert(QStringLiteral("status"), status);
            if (status == CustomField::ValueNotAcceptable)
                DLOG(FATAL, "Custom Field value is not acceptable, name: %1, type: %2, value: %3", name,
                     ComponentField::stringFromType(field->dataType().type()), QString::fromUtf8(output));
            else if (status == CustomField::ValueConversionError)
                DLOG(TRACE, "Custom Field value conversion failed, name: %1, type: %2", name,
                     ComponentField::stringFromType(field->dataType().type()));
        }
        values.insert(name, entry);
    }
    BVIMacOSClient record;
    record.insert(BVICustomFields::componentName(), values);
    return record;
}

int CustomFieldScriptScanner::convertAndValidateValue(const QSharedPointer<CustomField>& field,
                                                      const QByteArray& output, QVariantMap& values,
                                                      BV::ScriptPlatform platform, QVariantMap& entry,
                                                      QVariant& value) const
{
    QString text = QString::fromUtf8(output);
    removeLastLineEnding(text);
    if (!text.isEmpty()) {
        switch (field->dataType().type()) {
        case ComponentField::DateTime: {
            QDateTime time = BV::Utilities::dateTimeFromString(text, Qt::ISODate);
            if (!time.isValid()) {
                entry.insert(QStringLiteral("value"), QVariant::fromValue(nullptr));
                entry.insert(QStringLiteral("status"), int(CustomField::ValueConversionError));
                values.insert(field->fieldName(), entry);
                return -1;
            }
            time.setTime(QTime(time.time().hour(), time.time().minute()));
            value = time;
            break;
        }
        case ComponentField::String:
            if (field->isReplaceLineFeed(platform))
                text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            value = text;
            break;
        default:
            value = text.trimmed();
            break;
        }
    }
    return field->convertAndValidateValue(value);
}
