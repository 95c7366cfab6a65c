#include "gui/QtSingleApplication.h"

#include <cstdio>

#include <unistd.h>

QString QtSingleApplication::defaultFolder()
{
    return BV::SingleInstanceLock::defaultFolder();
}

QString QtSingleApplication::instanceName(const QString& id)
{
    return QStringLiteral("bvGUI-%1-%2").arg(id).arg(::getuid());
}

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv)
    , m_id(id)
    , m_lock(defaultFolder(), instanceName(id), kMaxMessageSize)
{
    connect(&m_lock, &BV::SingleInstanceLock::messageReceived, this,
            [this](const QByteArray& message) { emit messageReceived(QString::fromUtf8(message)); });
    if (!m_lock.acquire()) {
        m_running = true;
        return;
    }
    if (!m_lock.listenError().isEmpty())
        std::fprintf(stderr, "Cannot listen on %s: %s\n", qPrintable(socketPath()), qPrintable(m_lock.listenError()));
}

bool QtSingleApplication::sendMessage(const QString& message, int timeoutMs)
{
    if (!m_running)
        return false;
    return m_lock.send(message.toUtf8().left(kMaxMessageSize), timeoutMs);
}
