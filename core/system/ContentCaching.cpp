#include "core/system/ContentCaching.h"

#include "core/foundation/DLog.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace BV {

namespace {

class UtilitiesExecutor : public ProcessExecutorInterface {
public:
    bool executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                        QByteArray& output) const override
    {
        return Utilities::readProcessOutput(program, arguments, timeoutMs, output);
    }
    bool executeProcess(const QString& program, const QStringList& arguments, int timeoutMs, const QByteArray& input,
                        QByteArray& output) const override
    {
        return Utilities::readProcessOutput(program, arguments, timeoutMs, input, output);
    }
    ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                             const std::optional<QByteArray>& input) const override
    {
        return Utilities::runProcess(program, arguments, timeoutMs, input);
    }
    ProcessResult runProcess(const ProcessRequest& request) const override { return Utilities::runProcess(request); }
};

} // namespace

const ProcessExecutorInterface& utilitiesProcessExecutor()
{
    static const UtilitiesExecutor executor;
    return executor;
}

ContentCachingManagerUtility::ContentCachingManagerUtility(const ProcessExecutorInterface& executor)
    : m_executor(executor)
{
}

QString ContentCachingManagerUtility::utilityCommand(const QStringList& arguments, bool* ok, const QString& input,
                                                     int timeoutMs, bool emptyOnFailure) const
{
    QByteArray output;
    const bool finished = m_executor.executeProcess(QStringLiteral("AssetCacheManagerUtil"), arguments, timeoutMs,
                                                    input.toUtf8(), output);
    output.truncate(kMaxToolOutputSize);
    if (ok)
        *ok = finished;
    if (finished)
        return QString::fromUtf8(output);
    DLOG(FATAL, "[%1] Failed to read output from AssetCacheManagerUtil with params: %2", "utilityCommand",
         arguments.join(QLatin1Char(' ')));
    return emptyOnFailure ? QString() : QString::fromUtf8(output);
}

bool ContentCachingManagerUtility::isActivated(bool* ok) const
{
    const QString answer = utilityCommand({ QStringLiteral("-j"), QStringLiteral("isActivated") }, ok, QString(),
                                          kActivationTimeoutMs, true);
    const QJsonObject object = QJsonDocument::fromJson(answer.toUtf8()).object();
    if (object.value(QStringLiteral("name")).toString() != QLatin1String("isActivated"))
        return false;
    return object.value(QStringLiteral("result")).toBool(false);
}

bool ContentCachingHelpers::isContentCachingActivated()
{
    bool ok = false;
    const bool activated = ContentCachingManagerUtility(utilitiesProcessExecutor()).isActivated(&ok);
    return ok && activated;
}

} // namespace BV
