#pragma once

// Static helpers for files and folders: those that are the same on every platform
// (FileSystem.cpp) and those of the macOS platform layer (FileSystemMac.cpp).

#include <QChar>
#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>

class QFile;

namespace BV {

class FileSystem {
public:
    FileSystem() = delete;

    // Gives path the owner and group of the web-server account "_www" and the mode, following
    // no symbolic link at path. Without that account (or when its user id is 0) nothing
    // changes and the result is true. An ownership failure is logged at FATAL and the mode is
    // still set; the result is that of the mode change (logged at FATAL when it fails).
    static bool setApacheOwnershipAndMode(const QString& path, quint16 mode);
    // Tests: the account that stands for "_www"; only before the first use of the above.
    static void setWebServerAccountNameForTests(const QString& name);

    // Creates the folder path with its missing parents (mode 0755); with webServerOwner it then
    // gets the web-server account and mode 0770, also when it existed already.
    static bool makeDataFolderPath(const QString& path, bool webServerOwner);

    // Clears the locked flag of path and of each folder above it, up to but not including
    // "/", appending each item unlocked to unlocked (entries already there stay). False at once
    // when an unlock fails, and for an empty path.
    static bool unlockPathRecursively(const QString& path, QStringList& unlocked);

    // True for a name that stays inside the folder it is joined to: not empty, no "/" and no
    // NUL, and not starting with "." (so neither "." nor ".." nor a hidden name).
    static bool isPlainFileName(const QString& name);

    // Opens a regular file read-only without waiting on a FIFO or device; without
    // followFinalLink a symbolic link at path is refused. On failure the file stays closed and
    // error holds the reason.
    static bool openRegularFileForReading(QFile& file, const QString& path, QString& error,
                                          bool followFinalLink = true);

    // Replaces the file at path with the content in one step: a temporary file beside it gets
    // the mode before anything is written, is flushed and renamed over path. A symbolic link at
    // path is replaced, never followed. False when that fails; what was at path then stays.
    static bool writeFileAtomically(const QString& path, const QByteArray& content, quint16 mode);

    // What tells one version of the file at path from another, following links: the path, its
    // device, inode, size and change and modification times; the same for every missing file.
    // A file rewritten or replaced has another stamp.
    static QByteArray fileStamp(const QString& path);

    // Control characters and / \ : ? * < > " | become the replacement.
    static QString replaceInvalidCharsInFileName(QString name, QChar replacement);

    // Makes everything written so far to the file systems that hold the given paths durable:
    // one syncfs per file system (paths that do not exist are passed over). False when one
    // fails; errno is then that of the failure.
    static bool syncFileSystemsOf(const QStringList& paths);

    // Removes the file or symbolic link at path (not a folder), clearing its locked flag
    // first, with its metadata. The second argument has no effect.
    static bool deleteFileAtPath(const QString& path, bool unused = false);

    // Removes the empty folder at path (not a link) with its metadata; false when it is not
    // empty, is locked or lies in a locked folder.
    static bool deleteEmptyFolderAtPath(const QString& path);
    // The same for the entry name of the open folder parent (a file or link, or with folder an
    // empty folder), never following a link; path names it for its flags and metadata.
    static bool deleteItemAt(int parent, const QByteArray& name, const QString& path, bool folder);

    // Removes the item at path and everything below it, following no symbolic link, and
    // reports whether the item is gone. A path ending in "/" names the item itself (a link,
    // not its target). Below the item the walk goes by folder handles, never by paths, so a
    // folder that is swapped for a link meanwhile cannot lead it elsewhere. Nothing is removed when the item does not exist, when
    // its path ends in "_deleted", or when internalVolumeOnly is set and the item lies on an
    // unmountable volume. Locked files are unlocked as they are removed; a locked folder stays
    // unless unlockFirst is set, which unlocks each item and the folders above it first.
    // passOn is only handed on to the nested calls.
    static bool deletePathRecursively(const QString& path, bool internalVolumeOnly, bool passOn, bool unlockFirst);

    // (total, available to unprivileged users) in bytes of the root volume; (0, 0) when it
    // cannot be examined.
    static QPair<quint64, quint64> getDiskTotalAndFreeSize();
    // The same for the volume of the server's data folder, BV_SERVER_DEFAULT_DATA_FOLDER.
    static QPair<quint64, quint64> getDataSizeTotalAndFreeSizeForServer();

    // Moves source onto target, replacing what is there. The target is replaced in one step:
    // when the move fails it stays as it was. A locked target is not replaced. The item's
    // metadata (flags, access list, resource fork) moves with it.
    static bool moveFileAndOverwrite(const QString& source, const QString& target);

    // False only when the volume holding path is known to be unmountable (external, removable
    // or network).
    static bool pathInInternalVolume(const QString& path);

    // The computer name; empty when there is none.
    static QString getThisComputerName();

    // Set and clear the locked (immutable) flag; true on success.
    static bool lockFileAtPath(const QString& path);
    static bool unlockFileAtPath(const QString& path);
    // The locked flag; false when the item cannot be examined.
    static bool isFilePathOnDiskLocked(const QString& path);
};

} // namespace BV
