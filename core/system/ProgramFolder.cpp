#include "core/system/ProgramFolder.h"

#include <QCoreApplication>

namespace BV {

QString ProgramFolder::path() const
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_override.isEmpty())
            return m_override;
    }
    return QCoreApplication::applicationDirPath();
}

void ProgramFolder::setOverride(const QString& folder)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_override = folder;
}

} // namespace BV
