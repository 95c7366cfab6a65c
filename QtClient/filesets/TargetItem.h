#pragma once

// The item at a fileset target path. Below the users folder, and wherever a folder on the way
// is one that others than root may write to (the shared temporary folders), it is reached
// through folder handles, so that a link another account made on the way cannot lead root
// elsewhere; in root's own folders it is named by its path.

#include "core/filesystem/FolderHandle.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/stat.h>

namespace BV {

class TargetItem {
public:
    explicit TargetItem(const QString& path);

    // Reached through folder handles (below the users folder or another account's folder).
    bool inHome() const { return m_item.has_value(); }
    // Reached through folder handles, and a link that root does not own stands on the way
    // (logged as a warning that names it).
    bool refused() const { return m_refused; }
    // The folder the item is named in: AT_FDCWD outside the homes.
    int fd() const;
    // The item's name in fd(): the whole path outside the homes.
    const QByteArray& name() const { return m_name; }
    const QString& path() const { return m_path; }
    // The item reached through folder handles; only when inHome().
    const ItemBelow& below() const { return *m_item; }
    // lstat of the item; false when there is none or it cannot be reached.
    bool stat(struct stat& info) const;
    // The folder holding the item is missing.
    bool folderMissing() const;
    // Whether root may change the item's owner, mode or flags, or take it into its store: an
    // item reached through folder handles must have one link only (a folder aside) and belong
    // to root, to expectedOwner or to the user whose home holds it; otherwise false, with a
    // warning that names it. Always true for an item in root's own folders or one not there.
    bool mayChangeAccess(std::optional<uint> expectedOwner = std::nullopt) const;
    // Removes the file or link (never a folder, never through a link), clearing its locked
    // flag first, with its metadata; false when nothing was removed.
    bool remove() const;

    // Moves the item at from onto to, replacing a file there, with the locked flags of from
    // and its folders lifted for the move (see PathTool::unlockSourcePathThenMoveToTargetPath).
    // Ends below the users folder are reached through their folder handles; a link a user made
    // on the way refuses the move. Across volumes a regular file is copied, then removed.
    static bool move(const QString& from, const QString& to);
    // The same onto an item reached already.
    static bool move(const QString& from, const TargetItem& destination);
    // Copies the open file's data to another open file; false on a read or write error.
    static bool copyData(int from, int to);

private:
    QString m_path;
    QByteArray m_name;
    std::optional<ItemBelow> m_item;
    bool m_refused = false;
};

} // namespace BV
