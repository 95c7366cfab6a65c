#include "QtClient/StatusServer.h"

namespace BV {

StatusServer::StatusServer() = default;

StatusServer::~StatusServer() = default;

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

} // namespace BV
