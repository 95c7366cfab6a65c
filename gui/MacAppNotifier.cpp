#include "gui/MacAppNotifier.h"

#include "core/foundation/DLog.h"
#include "core/inventory/AppUsageStorage.h"
#include "core/system/LoggedOnUsers.h"
#include "platform/PlatformRoot.h"

#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>

MacAppNotifier::MacAppNotifier(QObject* parent, const QString& dbPath, std::unique_ptr<RunningApplicationSource> source)
    : QObject(parent)
    , m_source(source ? std::move(source) : RunningApplicationSource::createDefault())
    , m_writer(std::make_unique<AppUsageWriter>(BV::LoggedOnUsers::currentUser()))
    , m_dbPath(dbPath.isEmpty() ? defaultDatabasePath() : dbPath)
{
    registerProcessInfoMetaType();
}

MacAppNotifier::~MacAppNotifier()
{
    stopMonitoring(false);
}

QString MacAppNotifier::defaultDatabasePath()
{
    return BV::Platform::path(QStringLiteral("/private/var/Brevane/appusage/appusage.db"));
}

ProcessInfo MacAppNotifier::getProcessInfoFromRunningApplication(const RunningApplication& application)
{
    // One provider for the whole process, made on first use.
    static QFileIconProvider* provider = new QFileIconProvider;
    QIcon icon = provider->icon(QFileInfo(application.bundlePath));
    if (icon.isNull())
        icon = provider->icon(QFileInfo(ProcessInfo::lsPath));
    const QString windowName = !application.localizedName.isEmpty() ? application.localizedName
                                                                    : QFileInfo(application.bundlePath).fileName();
    return ProcessInfo(application.pid, application.bundlePath, windowName, application.bundleIdentifier, icon);
}

void MacAppNotifier::startMonitoring()
{
    if (m_observing)
        return;
    m_writer->connectToDB(m_dbPath);
    enumerateRunningApplications();
    subscribe();
}

void MacAppNotifier::stopMonitoring(bool clear)
{
    if (!m_observing)
        return;
    unsubscribe();
    if (clear)
        m_writer->clear();
    else
        m_writer->recordQuitForActiveUserApps(QDateTime::currentDateTime());
}

void MacAppNotifier::enumerateRunningApplications()
{
    const QList<RunningApplication> applications = m_source->runningApplications();
    for (const RunningApplication& application : applications)
        appLaunchNotification(getProcessInfoFromRunningApplication(application));
}

void MacAppNotifier::appLaunchNotification(const ProcessInfo& info)
{
    DLOG(DEBUG, "application running %1 processID %2", info.name, info.pid);
    emit appLaunched(info);
    if (indexOfPid(m_runningApplications, info.pid) < 0)
        m_runningApplications.append(info);
    // Usage is kept by the application's path: without one there is nothing to keep it under.
    if (!info.name.isEmpty())
        m_writer->recordAppLaunch(info.name);
}

void MacAppNotifier::appQuitNotification(const ProcessInfo& info)
{
    DLOG(DEBUG, "application quit %1 processID %2", info.name, info.pid);
    emit appQuit(info);
    const qsizetype at = indexOfPid(m_runningApplications, info.pid);
    if (at >= 0)
        m_runningApplications.removeAt(at);
    if (!info.name.isEmpty())
        m_writer->recordAppQuit(info.name);
}

void MacAppNotifier::subscribe()
{
    connect(m_source.get(), &RunningApplicationSource::applicationLaunched, this,
            [this](const RunningApplication& application) {
                appLaunchNotification(getProcessInfoFromRunningApplication(application));
            });
    connect(m_source.get(), &RunningApplicationSource::applicationTerminated, this,
            [this](const RunningApplication& application) {
                appQuitNotification(getProcessInfoFromRunningApplication(application));
            });
    m_source->startWatching();
    m_observing = true;
}

void MacAppNotifier::unsubscribe()
{
    m_source->stopWatching();
    disconnect(m_source.get(), nullptr, this, nullptr);
    m_observing = false;
}
