#pragma once

// A mount on a folder of the test's own, for tests of a full or read-only disk: a small tmpfs,
// or the folder bound read-only onto itself. Mounting needs root and a mount namespace that
// allows it; mounted() is false where it cannot be made, and the test skips. Unmounted by
// unmount() or at the end of the object's life.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

namespace bvtest {

class FolderMount {
public:
    FolderMount(const FolderMount&) = delete;
    FolderMount& operator=(const FolderMount&) = delete;
    ~FolderMount() { unmount(); }

    bool mounted() const { return m_mounted; }
    void unmount()
    {
        if (m_mounted && ::umount2(m_folder.constData(), 0) != 0)
            ::umount2(m_folder.constData(), MNT_DETACH);
        m_mounted = false;
    }

protected:
    explicit FolderMount(const QString& folder)
        : m_folder(QFile::encodeName(folder))
    {
    }

    QByteArray m_folder;
    bool m_mounted = false;
};

// A tmpfs of the size given in bytes.
class SmallTmpfs : public FolderMount {
public:
    SmallTmpfs(const QString& folder, qint64 bytes)
        : FolderMount(folder)
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    }
};

// The folder, with what it holds, made read-only where it is.
class ReadOnlyFolder : public FolderMount {
public:
    explicit ReadOnlyFolder(const QString& folder)
        : FolderMount(folder)
    {
        m_mounted = ::mount(m_folder.constData(), m_folder.constData(), nullptr, MS_BIND, nullptr) == 0;
        if (m_mounted
            && ::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            unmount();
    }
};

} // namespace bvtest
