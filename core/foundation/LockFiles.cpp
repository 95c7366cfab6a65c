#include "core/foundation/LockFiles.h"

#include <QDateTime>
#include <QFileInfo>

namespace BV {

bool removeLockFileNamingNobody(QLockFile& lock, std::chrono::milliseconds minimumAge)
{
    if (lock.isLocked() || lock.error() != QLockFile::LockFailedError || lock.getLockInfo(nullptr, nullptr, nullptr))
        return false;
    const QDateTime modified = QFileInfo(lock.fileName()).lastModified();
    if (!modified.isValid() || qAbs(modified.msecsTo(QDateTime::currentDateTime())) < minimumAge.count())
        return false;
    return lock.removeStaleLockFile();
}

} // namespace BV
