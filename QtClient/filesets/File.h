#pragma once

// One file of one fileset revision: the description its container file carries, and the
// operations that put it in place on disk (target path) or park it in the data folder (passive
// path, "BV<file id>"). A file is a regular file or a symbolic link, whose data is its
// destination as UTF-16 big-endian text.

#include "QtClient/filesets/FileSystemObject.h"
#include "QtClient/filesets/PathTool.h"
#include "core/filesystem/SecurityDescriptor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

class BVFileMetadata;
class PListDocument;

namespace gpb_client {
class FileToExecute;
}

namespace BV {

class TargetItem;

class File : public FileSystemObject {
public:
    File(quint32 revisionId, quint32 fileId, quint32 folderId, QString name, quint32 typeCode, quint32 creatorCode,
         quint32 creationDate, quint32 modificationDate, qint64 dataSize, qint64 resourceSize, quint32 dataCrc,
         quint32 resourceCrc, quint32 osFlags, accessRecord access, quint32 flags, QByteArray securityDescriptor);
    ~File() override;

    // The owner and mode the item at a path must have.
    struct RequiredAccess {
        quint32 uid = 0;
        quint32 gid = 0;
        quint32 mode = 0;
        // False when the owner is left as it is (a record with owner, group and mode all 0).
        bool setOwner = true;
    };
    // The rules of the owner and mode: the owner of the user's Library folder for an item in a
    // user's home (with the setting setUsersFilesOwner), root for the installers folder, 0777
    // (in /Users) or 0775 with the owner left alone for an all-zero record, 0775 for a zero mode.
    // Activation applies this and verification compares with it.
    RequiredAccess requiredAccess(const QString& path) const;

    // The folders that the checks of a file compare its paths with, made once for a walk over
    // many files.
    struct VerificationPaths {
        VerificationPaths();
        PathTool::VerificationIgnoreRule ignored;
        PathTool::UserHomes homes;
        QString installersFolder;
        QString usersPrefix;
        QString allUsersFolder;
    };

    bool isSymLink() const;

    int activateFile(const PListDocument& properties);
    int activateSymLinkFile(bool overwrite);
    // True when the link is in place.
    bool activateSymLink(const QString& linkDestination);

    bool setFileAccess();
    // The same for the item at the target path, reached already.
    bool setFileAccess(const TargetItem& item);
    // Both true on failure.
    static bool setOwnership(const QString& path, uint uid, uint gid);
    static bool setMode(const QString& path, uint mode);
    // The same on the entry name of the open folder, never following a link there; path names
    // the item in log lines.
    static bool setOwnershipAt(int folder, const QByteArray& name, const QString& path, uint uid, uint gid);
    static bool setModeAt(int folder, const QByteArray& name, const QString& path, uint mode);
    uint getMode() const;

    void setFileCreationAndModificationDate();
    void setFileCreationAndModificationDate(const TargetItem& item);
    static bool setCreationAndModificationDates(const QString& path, uint creation, uint modification);
    // status, when given, is that of the item just read by the caller.
    static bool setCreationAndModificationDatesAt(int folder, const QByteArray& name, const QString& path,
                                                  uint creation, uint modification,
                                                  const struct stat* status = nullptr);
    bool setBundleBit();
    static bool copyPathToPath(const QString& source, const QString& target, bool overwrite);
    // The resource fork and the stored metadata of source become those of target (whose data
    // has been copied).
    static bool copyForkAndMetadata(const QString& source, const QString& target);

    // Comparison with the item on disk.
    bool activeFileDataMatchesExactly();
    bool activeFileDataMatchesExactly(const QString& path);
    // The same with the item's metadata, read on first need, for the caller to use further.
    bool activeFileDataMatchesExactly(const QString& path, BVFileMetadata& existing);
    bool fileShouldBeIgnoredForDeployment();
    bool fileShouldBeIgnoredForDeployment(BVFileMetadata& existing);
    bool fileCreationDateisNewerOrEqualAndOnlyOverwriteIfOlderIsSet(uint date) const;
    static bool sameEnoughDateTime(long a, long b);

    // Verification; true when the item passes.
    bool verifyFileSizesAndCreationModification(const QString& path);
    bool verifyPermissions(const QString& path, bool skipOwner);
    // The same with the item's metadata, read on first need: both checks of one path share it.
    bool verifyFileSizesAndCreationModification(const QString& path, BVFileMetadata& existing);
    bool verifyPermissions(const QString& path, bool skipOwner, BVFileMetadata& existing);
    // True when the file failed and must be activated again; repairs owner and mode itself.
    bool verifyFile();
    // The same with the folders made by the walk.
    bool verifyFile(const VerificationPaths& paths);

    int makeFilePassive();
    int makeSymLinkPassive();
    bool makeHardLink();
    int deleteActiveFile();
    bool deletePassiveFile();
    // Something (a file or a link) lies at the passive path.
    bool hasPassiveFile() const;

    QString passivePath() const;

    // Runs the file at its target path as the execution data says: a child process with the
    // daemon's environment and the configured variables, its output appended to the file's
    // script log, within the time limit; or detached without waiting. The exit code, or 2
    // (id 0 or nothing at the path), 0 (not executable, or launched detached), -1000 (ended
    // by a crash), -1001 (still running at the limit, then killed), -1003 (not started).
    // The buffers, when given, take standard output and standard error apart from the log.
    int executeScript(const gpb_client::FileToExecute& data, QByteArray* output, QByteArray* error) const;
    // The time limit of a waited-for run in seconds: wait_seconds when present, else 300 s
    // per wait_minutes (0 or less: one day), at least 300; at most 2147483 either way.
    static qint64 scriptTimeLimitSeconds(const gpb_client::FileToExecute& data);
    // "<log folder>/bvcld/<revision id>/<name>.log"; creates nothing.
    static QString getLogFilePath(quint32 revisionId, const QString& name);
    // Replaces the log folder of script logs when not empty.
    static QString getQARootPath();
    static void setQARootPath(const QString& path);

    // The ownership call (lchown); tests replace it to refuse changes. Returns 0 or -1 with errno.
    using OwnershipCall = std::function<int(const QByteArray& path, uid_t uid, gid_t gid)>;
    static void setOwnershipCallForTests(OwnershipCall call);

    quint32 revisionId;
    quint32 fileId;
    quint32 folderId;
    QString name;
    quint32 typeCode;
    quint32 creatorCode;
    quint32 creationDate;
    quint32 modificationDate;
    qint64 dataSize;
    qint64 resourceSize;
    quint32 dataCrc;
    quint32 resourceCrc;
    quint32 osFlags;
    accessRecord access;
    QByteArray securityDescriptor;

    QString targetPath;
    bool recentlyVerified = false;
    // The fileset's 64-bit mark; nothing depends on it on this platform.
    bool win64Bit = false;
    // Where executeScript runs the file; empty: the folder of its target path.
    QString scriptWorkingFolder;

private:
    RequiredAccess requiredAccess(const QString& path, const QString& installersFolder, const QString& usersPrefix,
                                  const PathTool::UserHomes& homes) const;
    RequiredAccess requiredAccess(const QString& path, const VerificationPaths& paths) const;
    // The checks with the ignore rule's answer for the path given.
    bool verifySizesAndDates(const QString& path, BVFileMetadata& existing, bool ignored);
    bool verifyAccess(const QString& path, bool skipOwner, BVFileMetadata& existing, bool ignored,
                      const VerificationPaths& paths);
};

// The script log path of a revision's script, its folders created; throws std::runtime_error
// when they cannot be.
QString createLogFilePath(quint32 revisionId, const QString& scriptPath);

// Hooks of the script runner that have nothing to do on this platform.
// Leaves program and arguments unchanged and answers that nothing changed.
bool alterExecutablePathAndParameters(QString& program, QStringList& arguments);
// Always false: no session is looked at.
bool isSessionActive();
// Starts the program detached in the folder, without the given environment; the process id
// in pid. False when it could not start.
bool startDetached(const QString& program, const QStringList& arguments, const QString& workingFolder,
                   const QStringList& environment, qint64* pid);

} // namespace BV
