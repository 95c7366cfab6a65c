#include "QtClient/filesets/StatusServer.h"

#include "core/foundation/Clock.h"
#include "core/foundation/Utilities.h"

#include <QSettings>

namespace BV {

namespace {

std::unique_ptr<QSettings> statusStore()
{
    return Utilities::localSettings(QSettings::UserScope, QString(), QString());
}

} // namespace

const QString StatusServer::kLastSuccessfulConnection = QStringLiteral("LastSuccessfulConnection");

StatusServer::StatusServer()
{
    m_lastSuccessfulConnection = static_cast<qint64>(statusStore()->value(kLastSuccessfulConnection, 0).toULongLong());
}

StatusServer::~StatusServer()
{
    statusStore()->setValue(kLastSuccessfulConnection, static_cast<qulonglong>(m_lastSuccessfulConnection.load()));
}

void StatusServer::setStatusText(const QString& text)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_statusText = text;
}

QString StatusServer::getCurrentStatusText() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_statusText;
}

void StatusServer::setFileName(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_fileName = name;
}

QString StatusServer::getFileName() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_fileName;
}

void StatusServer::setMoreDescriptiveStatusText(const QString& text)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_moreDescriptiveStatusText = text;
}

QString StatusServer::getMoreDescriptiveStatusText() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_moreDescriptiveStatusText;
}

void StatusServer::initWithPort(int port)
{
    m_port = port;
}

void StatusServer::setProgressMaximum(int maximum)
{
    m_progressMax = maximum;
}

void StatusServer::stepCurrentProgressValue()
{
    ++progressCurrent;
}

double StatusServer::getProgressPercentage() const
{
    const int maximum = m_progressMax.load();
    return maximum == 0 ? 0.0 : double(progressCurrent.load()) / maximum;
}

void StatusServer::setConnectedToServer(bool connected)
{
    m_connectedToServer = connected;
}

void StatusServer::setUpdatesFound(bool found)
{
    m_updatesFound = found;
}

void StatusServer::refreshLastConnectionAttempt()
{
    m_lastConnectionAttempt = Clock::current().secsSinceEpoch();
}

void StatusServer::refreshLastSuccessfulConnection()
{
    m_lastSuccessfulConnection = Clock::current().secsSinceEpoch();
    refreshLastConnectionAttempt();
}

void StatusServer::setLastModelNumber(unsigned int number)
{
    modelNumber = static_cast<int>(number);
}

} // namespace BV
