#include "QtClient/filesets/TargetItem.h"

#include "QtClient/filesets/AllUsers.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"

#include <QFile>

#include <fcntl.h>

namespace BV {

TargetItem::TargetItem(const QString& path)
    : m_path(path)
{
    const QString users = BVSingleton<AllUsers>::instance()->usersRoot();
    if (!path.startsWith(users + QLatin1Char('/'))) {
        m_name = QFile::encodeName(path);
        return;
    }
    m_item.emplace(users, path);
    m_name = m_item->name();
    if (m_item->folder().status() == FolderHandle::Status::Link) {
        m_refused = true;
        DLOG(WARN, "Refusing %1: %2 is a symbolic link", path, m_item->folder().stoppedAt());
    }
}

int TargetItem::fd() const
{
    return m_item ? m_item->fd() : AT_FDCWD;
}

bool TargetItem::stat(struct stat& info) const
{
    if (m_item)
        return m_item->stat(info);
    return ::fstatat(AT_FDCWD, m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TargetItem::folderMissing() const
{
    if (m_item)
        return m_item->folder().status() == FolderHandle::Status::Missing;
    return false;
}

} // namespace BV
