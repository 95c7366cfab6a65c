#include "kiosk/shell/SingleInstanceGuard.h"

#include "kiosk/AppHost.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace kiosk::shell {

QString SingleInstanceGuard::defaultFolder()
{
    return BV::SingleInstanceLock::defaultFolder();
}

QString SingleInstanceGuard::guardName()
{
    return QString::fromLatin1(kKioskBundleIdentifier) + QLatin1Char('.') + QString::number(geteuid());
}

SingleInstanceGuard::SingleInstanceGuard(const QString& folder, QObject* parent)
    : QObject(parent)
    // Longer than the one message: not ours to read.
    , m_lock(folder, guardName(), qsizetype(std::strlen(kShowWindowMessage)))
{
    connect(&m_lock, &BV::SingleInstanceLock::messageReceived, this, [this](const QByteArray& message) {
        if (message == kShowWindowMessage)
            emit showWindowRequested();
    });
}

bool SingleInstanceGuard::acquire()
{
    if (!m_lock.acquire())
        return false;
    if (!m_lock.listenError().isEmpty())
        std::fprintf(stderr, "[Brevane Kiosk] Cannot listen on %s: %s\n", qPrintable(socketPath()),
                     qPrintable(m_lock.listenError()));
    return true;
}

bool SingleInstanceGuard::notifyRunningInstance(int timeoutMs) const
{
    return m_lock.send(kShowWindowMessage, timeoutMs);
}

} // namespace kiosk::shell
