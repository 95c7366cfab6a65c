#pragma once

// One folder of one fileset revision: its description from the container file, and the
// operations that create it with its owner, mode, flags and access list, and that decide whether
// it may go when its fileset goes.

#include "QtClient/filesets/FileSystemObject.h"
#include "core/filesystem/SecurityDescriptor.h"

#include <QByteArray>
#include <QString>

namespace BV {

class FilesetContainer;

class Folder : public FileSystemObject {
public:
    Folder(quint32 folderId, quint32 parentFolderId, QString name, quint32 creationDate, quint32 modificationDate,
           quint32 osFlags, accessRecord access, quint32 flags, QByteArray securityDescriptor, bool hasPlaceholder);
    ~Folder() override;

    // 0 when the folder exists afterwards, -1 on failure, -2 when a missing parent is not a
    // folder of the fileset.
    int createFolder(FilesetContainer* container, bool skipAccessOfExisting);
    void setFolderAccess();
    bool existsOnDisk() const;
    static bool folderExists(const QString& path);
    // As File::setOwnership and File::setMode, only for an existing folder.
    static bool setOwnership(const QString& path, uint uid, uint gid);
    static bool setMode(const QString& path, uint mode);
    static uint getMode(const QString& path);

    bool isDeletable() const;
    bool isBadFolder() const;
    // Holding nothing but ".DS_Store" files and folders that are empty by the same rule.
    bool isEmptyAtPath(const QString& path) const;

    quint32 folderId;
    quint32 parentFolderId;
    QString name;
    quint32 creationDate;
    quint32 modificationDate;
    quint32 osFlags;
    accessRecord access;
    QByteArray securityDescriptor;
    bool hasPlaceholder;

    QString path;
    bool created = false;
};

} // namespace BV
