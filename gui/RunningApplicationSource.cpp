#include "gui/RunningApplicationSource.h"

#include "core/plist/PListDocument.h"
#include "platform/SystemFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTimerEvent>

#include <unistd.h>

RunningApplicationSource::~RunningApplicationSource() = default;

std::unique_ptr<RunningApplicationSource> RunningApplicationSource::createDefault()
{
    return std::make_unique<ProcfsApplicationSource>();
}

namespace {

QString statusName(const QByteArray& status)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("Name:"))
            return QString::fromUtf8(line.mid(5).trimmed());
    }
    return {};
}

// "/x/Name.app" for a program inside "/x/Name.app/Contents/MacOS/"; empty otherwise.
QString bundleOfProgram(const QString& program)
{
    static const QString marker = QStringLiteral(".app/Contents/MacOS/");
    const qsizetype at = program.lastIndexOf(marker);
    if (at <= 0 || program.at(at - 1) == QLatin1Char('/'))
        return {};
    return program.left(at + 4);
}

QString infoPlistText(const PListDocument& info, const char* key)
{
    return info.value(QLatin1String(key)).toString();
}

} // namespace

qint64 ProcfsApplicationSource::realUidFromStatus(const QByteArray& status)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("Uid:")) {
            bool ok = false;
            const qint64 uid = line.mid(4).simplified().split(' ').value(0).toLongLong(&ok);
            return ok ? uid : -1;
        }
    }
    return -1;
}

ProcfsApplicationSource::ProcfsApplicationSource(int intervalMs)
    : m_intervalMs(intervalMs)
{
}

ProcfsApplicationSource::~ProcfsApplicationSource() = default;

std::optional<RunningApplication> ProcfsApplicationSource::readProcess(qint32 pid)
{
    const QString folder = QStringLiteral("/proc/%1/").arg(pid);
    const std::optional<QByteArray> status =
        BV::Platform::readSystemFile(folder + QStringLiteral("status"), kMaxProcFileSize);
    if (!status || realUidFromStatus(*status) != qint64(getuid()))
        return std::nullopt;
    QString program = QFileInfo(BV::Platform::systemFilePath(folder + QStringLiteral("exe"))).symLinkTarget();
    const std::optional<QByteArray> cmdline =
        BV::Platform::readSystemFile(folder + QStringLiteral("cmdline"), kMaxProcFileSize);
    if (program.isEmpty() || !cmdline)
        return std::nullopt;
    // A program started through a link into a bundle keeps its bundle.
    const QString argument0 = QString::fromLocal8Bit(cmdline->left(cmdline->indexOf('\0')));
    if (bundleOfProgram(program).isEmpty() && !bundleOfProgram(argument0).isEmpty())
        program = argument0;

    RunningApplication application;
    application.pid = pid;
    const QString bundle = bundleOfProgram(program);
    if (!bundle.isEmpty()) {
        application.bundlePath = bundle;
        const PListDocument info =
            PListDocument::fromPath(bundle + QStringLiteral("/Contents/Info.plist"), false);
        application.bundleIdentifier = infoPlistText(info, "CFBundleIdentifier");
        application.localizedName = infoPlistText(info, "CFBundleDisplayName");
        if (application.localizedName.isEmpty())
            application.localizedName = infoPlistText(info, "CFBundleName");
        if (application.localizedName.isEmpty())
            application.localizedName = QFileInfo(bundle).completeBaseName();
    } else if (const DesktopEntry* entry = desktopEntryFor(program)) {
        application.bundlePath = entry->path;
        application.bundleIdentifier = entry->id;
        application.localizedName = entry->name;
    }
    if (application.localizedName.isEmpty())
        application.localizedName = QFileInfo(program).fileName();
    if (application.localizedName.isEmpty())
        application.localizedName = statusName(*status);
    return application;
}

QList<RunningApplication> ProcfsApplicationSource::runningApplications()
{
    QList<RunningApplication> result;
    const QDir proc(BV::Platform::systemFilePath(QStringLiteral("/proc")));
    QList<qint32> pids;
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint32 pid = entry.toInt(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    for (qint32 pid : pids) {
        // A process that ends while it is read is left out, and so is one of no application.
        std::optional<RunningApplication> application = readProcess(pid);
        if (application && !application->bundlePath.isEmpty())
            result.append(*application);
    }
    return result;
}

void ProcfsApplicationSource::startWatching()
{
    m_known.clear();
    for (const RunningApplication& application : runningApplications())
        m_known.insert(application.pid, application);
    m_timer.start(m_intervalMs, Qt::CoarseTimer, this);
}

void ProcfsApplicationSource::stopWatching()
{
    m_timer.stop();
    m_known.clear();
}

void ProcfsApplicationSource::poll()
{
    QHash<qint32, RunningApplication> now;
    QList<RunningApplication> launched;
    for (const RunningApplication& application : runningApplications()) {
        now.insert(application.pid, application);
        if (!m_known.contains(application.pid))
            launched.append(application);
    }
    QList<RunningApplication> quit;
    for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
        if (!now.contains(it.key()))
            quit.append(it.value());
    }
    std::sort(quit.begin(), quit.end(),
              [](const RunningApplication& a, const RunningApplication& b) { return a.pid < b.pid; });
    m_known = now;
    for (const RunningApplication& application : quit)
        emit applicationTerminated(application);
    for (const RunningApplication& application : launched)
        emit applicationLaunched(application);
}

void ProcfsApplicationSource::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        poll();
    else
        RunningApplicationSource::timerEvent(event);
}

const ProcfsApplicationSource::DesktopEntry* ProcfsApplicationSource::desktopEntryFor(const QString& program)
{
    loadDesktopEntries();
    auto byPath = m_desktopByPath.constFind(program);
    if (byPath != m_desktopByPath.cend())
        return &byPath.value();
    auto byName = m_desktopByName.constFind(QFileInfo(program).fileName());
    return byName != m_desktopByName.cend() ? &byName.value() : nullptr;
}

// The desktop entries of the user's and the system's application folders, read once; the first
// entry found for a program wins (the user's come first).
void ProcfsApplicationSource::loadDesktopEntries()
{
    if (m_desktopEntriesLoaded)
        return;
    m_desktopEntriesLoaded = true;
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString& folder : folders) {
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const QFileInfo& file : files) {
            if (file.isSymLink() && !file.exists())
                continue;
            const std::optional<QByteArray> content =
                BV::Platform::readSystemFile(file.absoluteFilePath(), kMaxProcFileSize);
            if (!content)
                continue;
            bool inMainGroup = false;
            DesktopEntry entry;
            entry.path = file.absoluteFilePath();
            entry.id = file.completeBaseName();
            QString exec;
            for (const QByteArray& rawLine : content->split('\n')) {
                const QByteArray line = rawLine.trimmed();
                if (line.startsWith('[')) {
                    inMainGroup = line == "[Desktop Entry]";
                    continue;
                }
                if (!inMainGroup)
                    continue;
                if (line.startsWith("Name="))
                    entry.name = QString::fromUtf8(line.mid(5));
                else if (line.startsWith("Exec="))
                    exec = QString::fromUtf8(line.mid(5)).trimmed();
            }
            QString command = exec.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
            command.remove(QLatin1Char('"'));
            if (command.isEmpty())
                continue;
            if (QDir::isAbsolutePath(command) && !m_desktopByPath.contains(command))
                m_desktopByPath.insert(command, entry);
            const QString fileName = QFileInfo(command).fileName();
            if (!m_desktopByName.contains(fileName))
                m_desktopByName.insert(fileName, entry);
        }
    }
}
