#pragma once

// Folders and items below a trusted folder, reached part by part through folder handles
// (openat with O_NOFOLLOW), never by resolving a whole path. Below the trusted folder no
// symbolic link is followed unless root owns it: a user who swaps a folder of their home for a
// link cannot lead root to write, re-own or delete elsewhere. A link of root's is read once and
// its destination opened, so swapping it meanwhile changes nothing.

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/stat.h>
#include <vector>

namespace BV {

class FolderHandle {
public:
    enum class Status {
        Open,
        Missing,     // a part does not exist
        Link,        // a part is a symbolic link that root does not own
        NotAFolder,  // a part is something else
        Outside,     // the folder does not lie below the trusted folder
        Failed,      // a part could not be opened or made
    };
    // Called for each folder the walk made, with the handle of the folder holding it.
    using FolderMade = std::function<void(int parent, const QByteArray& name, const QString& path)>;

    FolderHandle() = default;
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    // Opens folder, which is base or lies below it; base itself is trusted as it is. With
    // made, each missing part is created with mode 0700 and handed to made.
    static FolderHandle open(const QString& base, const QString& folder, const FolderMade& made = {});

    // Tests: called with the name of each link of root's once its destination has been read.
    static void setRootLinkHookForTests(std::function<void(const QByteArray& name)> hook);

    bool isOpen() const { return m_status == Status::Open; }
    Status status() const { return m_status; }
    int fd() const { return m_fd; }
    // The path of the part where the walk stopped; empty when it did not.
    const QString& stoppedAt() const { return m_stoppedAt; }

private:
    int m_fd = -1;
    Status m_status = Status::Failed;
    QString m_stoppedAt;
};

// The item at a path below a trusted folder, named in the handle of the folder that holds it.
// Operations on it go through that handle and never follow a link at the item itself.
class ItemBelow {
public:
    ItemBelow(const QString& base, const QString& path, const FolderHandle::FolderMade& made = {});

    bool isOpen() const { return m_folder.isOpen() && !m_name.isEmpty(); }
    const FolderHandle& folder() const { return m_folder; }
    int fd() const { return m_folder.fd(); }
    const QByteArray& name() const { return m_name; }
    const QString& path() const { return m_path; }

    // lstat of the item; false when there is none (or the folder is not open).
    bool stat(struct stat& info) const;
    bool exists() const;

private:
    FolderHandle m_folder;
    QByteArray m_name;
    QString m_path;
};

// openat2 of path from folder (AT_FDCWD for an absolute one) with RESOLVE_NO_SYMLINKS: no link
// on the way or at its end is followed. -1 with errno (ELOOP for a link) when it cannot be opened.
int openWithoutLinks(int folder, const QByteArray& path, int flags);

// One entry of a folder listing: its name and the type the listing gives (a DT_ value of
// dirent.h, DT_UNKNOWN where the file system does not say).
struct FolderEntry {
    QByteArray name;
    unsigned char type = 0;
};

// The entries of the open folder, without "." and "..", in the listing's order. The listing
// reads through the handle from its position to the end: a handle opened for it, then closed.
std::vector<FolderEntry> folderEntries(int folder);

// Whether the entry of the open folder is a folder itself (a link to one is not), asking the
// file system only when the listing does not say.
bool isFolderEntry(int folder, const FolderEntry& entry);

} // namespace BV
