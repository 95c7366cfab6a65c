#include "gui/ProcessLister.h"

#include "core/foundation/DLog.h"
#include "core/foundation/ServiceLabels.h"
#include "core/foundation/Utilities.h"
#include "core/transport/DataPathSetup.h"
#include "gui/MacAppNotifier.h"
#include "gui/RunningApplicationSource.h"
#include "platform/SystemFiles.h"

#include <QFile>
#include <QTimerEvent>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString kSettings_IgnoredApps = QStringLiteral("ignoredApplications");

namespace {

// The values of an INI list ("a, b, "c d""): separated by commas outside quotes, trimmed.
QStringList iniListValues(const QString& text)
{
    QStringList values;
    QString current;
    bool quoted = false;
    bool wasQuoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            if (!quoted)
                current = current.trimmed();
            quoted = !quoted;
            wasQuoted = true;
        } else if (c == QLatin1Char(',') && !quoted) {
            values.append(wasQuoted ? current : current.trimmed());
            current.clear();
            wasQuoted = false;
        } else if (!wasQuoted || quoted) {
            current.append(c);
        }
    }
    if (!current.trimmed().isEmpty() || wasQuoted || !values.isEmpty())
        values.append(wasQuoted ? current : current.trimmed());
    return values;
}

// The value of a key outside any group (or in [General]) of an INI text.
QStringList iniTopLevelList(const QByteArray& content, const QString& key)
{
    bool topLevel = true;
    QStringList result;
    for (const QByteArray& raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            topLevel = line.compare(QLatin1String("[General]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (topLevel && equals > 0 && line.left(equals).trimmed() == key)
            result = iniListValues(line.mid(equals + 1));
    }
    return result;
}

} // namespace

void AbstractProcessLister::readDynamicListFile()
{
    m_dynamicIgnoredList.clear();
    if (BV_GUI_CUSTOM_DIR_PATH.isEmpty())
        return;
    const QString path = BV_GUI_CUSTOM_DIR_PATH + QStringLiteral("settings.ini");
    // Read through one descriptor opened without following a link, so what is checked is what
    // is read; read on every refresh, so an edit counts at once.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxSettingsFileSize) {
        ::close(fd);
        DLOG(WARN, "[%1] %2 is not a regular file of at most %3 bytes, ignored", __func__, path, kMaxSettingsFileSize);
        return;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    const QByteArray content = BV::readAtMost(&file, kMaxSettingsFileSize + 1);
    if (content.size() > kMaxSettingsFileSize)
        return;
    m_dynamicIgnoredList = iniTopLevelList(content, kSettings_IgnoredApps);
}

bool AbstractProcessLister::dynamicIgnoredListContains(const QString& bundleId) const
{
    return m_dynamicIgnoredList.contains(bundleId, Qt::CaseSensitive);
}

MacProcessLister::MacProcessLister(QObject* parent, MacAppNotifier* notifier, std::unique_ptr<WindowListSource> windows,
                                   int intervalMs)
    : AbstractProcessLister(parent)
    , m_notifier(notifier)
    , m_windows(windows ? std::move(windows) : WindowListSource::createDefault())
{
    registerProcessInfoMetaType();
    if (m_notifier)
        connect(m_notifier, &MacAppNotifier::appQuit, this, &MacProcessLister::removeProcess);
    refreshRunningProcesses();
    m_timer.start(intervalMs, Qt::CoarseTimer, this);
}

const QStringList& MacProcessLister::ignoredBundles()
{
    static const QStringList list = {
        QLatin1String(BV::ServiceLabels::kGuiAgentBundleIdentifier),
        QLatin1String(BV::ServiceLabels::kKioskBundleIdentifier),
        QStringLiteral("com.apple.finder"),
        QStringLiteral("com.apple.loginwindow"),
        QStringLiteral("com.apple.dock"),
        QStringLiteral("com.apple.systemuiserver"),
        QStringLiteral("com.apple.iTunesHelper"),
        QStringLiteral("com.apple.AppleSpell"),
        QStringLiteral("com.apple.RemoteDesktopAgent"),
        QStringLiteral("com.apple.notificationcenterui"),
        QStringLiteral("com.apple.ImageCaptureExtension2"),
        QStringLiteral("com.apple.dock.extra"),
        QStringLiteral("com.apple.QuickLookDaemon"),
        QStringLiteral("com.apple.PTPCamera"),
        QStringLiteral("com.apple.talagent"),
        QStringLiteral("com.apple.AirPlayUIAgent"),
        QStringLiteral("com.apple.securityagent"),
        QStringLiteral("com.apple.ManagedClient"),
        QStringLiteral("com.apple.ShareKitHelper"),
        QStringLiteral("com.apple.quicklook.satellite"),
        QStringLiteral("com.apple.EscrowSecurityAlert"),
        QStringLiteral("com.apple.lateragent"),
        QStringLiteral("com.apple.WebKit.WebContent"),
        QStringLiteral("com.apple.preferences.users.remoteservice"),
        QStringLiteral("com.apple.appkit.xpc.openAndSavePanelService"),
        QStringLiteral("org.mozilla.plugincontainer"),
        QStringLiteral("com.google.Chrome.helper"),
        QStringLiteral("com.google.GoogleTalkPluginD"),
        QStringLiteral("com.google.Chrome.helper.EH"),
        QStringLiteral("jp.co.canon.cijscannerregister"),
        QStringLiteral("com.apple.inputmethod.EmojiFunctionRowItem"),
        QStringLiteral("com.bitdefender.EndpointSecurityforMac"),
    };
    return list;
}

void MacProcessLister::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        refreshRunningProcesses();
    else
        AbstractProcessLister::timerEvent(event);
}

void MacProcessLister::refreshRunningProcesses()
{
    const QHash<quint32, quint32> levels = refreshWindowLevels();
    readDynamicListFile();
    if (!m_notifier)
        return;
    if (!m_notifier->isMonitoring())
        m_notifier->startMonitoring();
    const QList<ProcessInfo> running = m_notifier->runningApplications();
    for (const ProcessInfo& info : running) {
        if (shouldAddProcess(info, levels))
            addProcessInfo(info);
        else
            removeProcess(info);
    }
}

QHash<quint32, quint32> MacProcessLister::refreshWindowLevels() const
{
    QHash<quint32, quint32> levels;
    for (const WindowEntry& window : m_windows->windows()) {
        const quint32 owner = quint32(window.ownerPid);
        const quint32 layer = quint32(window.layer);
        // Negative layers wrap above 4 and are skipped with the high ones.
        if (layer > 4)
            continue;
        auto it = levels.find(owner);
        if (it == levels.end())
            levels.insert(owner, layer);
        else if (layer < it.value())
            it.value() = layer;
    }
    return levels;
}

bool MacProcessLister::shouldAddProcess(const ProcessInfo& info, const QHash<quint32, quint32>& levels) const
{
    if (info.bundleId.isEmpty() || info.windowName.isEmpty())
        return false;
    if (ignoredBundles().contains(info.bundleId, Qt::CaseSensitive))
        return false;
    const auto it = levels.constFind(quint32(info.pid));
    if (it == levels.cend() || it.value() > 4)
        return false;
    return !dynamicIgnoredListContains(info.bundleId);
}

void MacProcessLister::addProcessInfo(const ProcessInfo& info)
{
    if (indexOfPid(m_processes, info.pid) >= 0)
        return;
    const int index = int(m_processes.size());
    m_processes.append(info);
    DLOG(DEBUG, "[%1] new process added %2 pid %3 bundleID %4", "addProcessInfo", info.name, info.pid, info.bundleId);
    emit newProcessFound(info, index);
}

void MacProcessLister::removeProcess(const ProcessInfo& info)
{
    const qsizetype at = indexOfPid(m_processes, info.pid);
    if (at < 0)
        return;
    DLOG(INFO, "[%1] removing process %2 pid %3", "removeProcess", info.name, info.pid);
    const ProcessInfo removed = m_processes.takeAt(at);
    emit processTerminated(removed, int(at));
}

bool MacProcessLister::terminateProcess(qint32 pid)
{
    // 0 and negative ids would signal process groups.
    if (pid <= 0)
        return false;
    const std::optional<QByteArray> status =
        BV::Platform::readSystemFile(QStringLiteral("/proc/%1/status").arg(pid), ProcfsApplicationSource::kMaxProcFileSize);
    if (!status || ProcfsApplicationSource::realUidFromStatus(*status) != qint64(getuid()))
        return false;
    return ::kill(pid, SIGTERM) == 0;
}

bool MacProcessLister::killProcess(const ProcessInfo& info)
{
    DLOG(INFO, "[%1] quitting application %2 pid %3, bundle id %4", "killProcess", info.name, info.pid, info.bundleId);
    return terminateProcess(info.pid);
}

int MacProcessLister::processCount() const
{
    return int(m_processes.size());
}

ProcessInfo MacProcessLister::processAt(int row) const
{
    return m_processes.value(row);
}

bool MacProcessLister::killProcessAt(int row)
{
    return killProcess(processAt(row));
}

bool MacProcessLister::killAllProcesses()
{
    const QList<ProcessInfo> processes = m_processes;
    for (const ProcessInfo& info : processes) {
        if (!killProcess(info))
            return false;
    }
    return true;
}
