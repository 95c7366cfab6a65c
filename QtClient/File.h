#pragma once

// One file of one fileset revision: the description its container file carries, and the
// operations that put it in place on disk (target path) or park it in the data folder (passive
// path, "BV<file id>"). A file is a regular file or a symbolic link, whose data is its
// destination as UTF-16 big-endian text.

#include "QtClient/FileSystemObject.h"
#include "core/filesystem/SecurityDescriptor.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

class BVFileMetadata;
class PListDocument;

namespace BV {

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

    bool isSymLink() const;

    int activateFile(const PListDocument& properties);
    int activateSymLinkFile(bool overwrite);
    void activateSymLink(const QString& linkDestination);

    bool setFileAccess();
    // Both true on failure.
    static bool setOwnership(const QString& path, uint uid, uint gid);
    static bool setMode(const QString& path, uint mode);
    // The same on the entry name of the open folder, never following a link there; path names
    // the item in log lines.
    static bool setOwnershipAt(int folder, const QByteArray& name, const QString& path, uint uid, uint gid);
    static bool setModeAt(int folder, const QByteArray& name, const QString& path, uint mode);
    uint getMode() const;

    void setFileCreationAndModificationDate();
    static bool setCreationAndModificationDates(const QString& path, uint creation, uint modification);
    static bool setCreationAndModificationDatesAt(int folder, const QByteArray& name, const QString& path,
                                                  uint creation, uint modification);
    bool setBundleBit();
    static bool copyPathToPath(const QString& source, const QString& target, bool overwrite);
    // The resource fork and the stored metadata of source become those of target (whose data
    // has been copied).
    static bool copyForkAndMetadata(const QString& source, const QString& target);

    // Comparison with the item on disk.
    bool activeFileDataMatchesExactly();
    bool activeFileDataMatchesExactly(const QString& path);
    bool fileShouldBeIgnoredForDeployment();
    bool fileShouldBeIgnoredForDeployment(BVFileMetadata& existing);
    bool fileCreationDateisNewerOrEqualAndOnlyOverwriteIfOlderIsSet(uint date) const;
    static bool sameEnoughDateTime(long a, long b);

    // Verification; true when the item passes.
    bool verifyFileSizesAndCreationModification(const QString& path);
    bool verifyPermissions(const QString& path, bool skipOwner);
    // True when the file failed and must be activated again; repairs owner and mode itself.
    bool verifyFile();

    int makeFilePassive();
    int makeSymLinkPassive();
    bool makeHardLink();
    int deleteActiveFile();
    bool deletePassiveFile();

    QString passivePath() const;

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
};

} // namespace BV
