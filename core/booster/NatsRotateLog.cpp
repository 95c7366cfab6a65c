#include "core/booster/NatsRotateLog.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

QDateTime creationTime(const QFileInfo& info)
{
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.lastModified();
}

} // namespace

NatsRotateLog::NatsRotateLog()
{
    m_dailyTimer.setInterval(kDailyInterval);
    connect(&m_midnightTimer, &QTimer::timeout, this, &NatsRotateLog::scheduleNextRun);
    connect(&m_dailyTimer, &QTimer::timeout, this, &NatsRotateLog::runTask);
}

NatsRotateLog* NatsRotateLog::instance()
{
    return BV::BVSingleton<NatsRotateLog>::instance();
}

void NatsRotateLog::setLogDirectory(const QString& folder)
{
    m_logDirectory = folder;
}

void NatsRotateLog::start()
{
    const QDateTime now = BV::Clock::current().now().toLocalTime();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    m_midnightTimer.setSingleShot(true);
    m_midnightTimer.start(std::chrono::milliseconds(qMax<qint64>(now.msecsTo(midnight), 0)));
}

void NatsRotateLog::scheduleNextRun()
{
    m_dailyTimer.start();
    cleanOldLogFiles();
}

void NatsRotateLog::runTask()
{
    cleanOldLogFiles();
}

void NatsRotateLog::cleanOldLogFiles()
{
    QDir folder(m_logDirectory);
    QFileInfoList files = folder.entryInfoList({ QStringLiteral("nats-server.log.*"), QStringLiteral("nats-booster.log.*") },
                                               QDir::Files, QDir::Time);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& first, const QFileInfo& second) {
        return creationTime(first) > creationTime(second);
    });
    DLOG(DEBUG, "Rotating old nats logs.");
    if (files.size() <= kKeptFiles)
        return;

    const int handle = ::open(QFile::encodeName(m_logDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return;
    for (qsizetype i = kKeptFiles; i < files.size(); ++i)
        ::unlinkat(handle, QFile::encodeName(files[i].fileName()).constData(), 0);
    ::close(handle);
}
