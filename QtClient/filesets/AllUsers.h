#pragma once

// Items of a fileset placed under the all-users folder "/Users/All Users" are copied, linked,
// created, re-owned, moved and deleted in every local user's home, with "All Users" replaced by
// the user's name. The items under the all-users folder itself are only a staging copy.
// Preference files of the ByHost kind get the machine's hardware UUID in their name.
//
// Everything done in a user's home goes through folder handles from the users folder on: no
// symbolic link below it is followed unless root made it, so a user who replaces a folder of
// their home by a link cannot make root write, re-own or delete elsewhere. Such a user path is
// refused with the operation's error line.

#include <QByteArray>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <mutex>
#include <unordered_set>

namespace BV {

class File;
class ItemBelow;

class AllUsers {
public:
    AllUsers();
    ~AllUsers();

    // "/Users" under the fileset root path.
    QString usersRoot() const;
    // "/Users/All Users".
    QString allUsersDir() const;
    // The path starts with the all-users folder, in any letter case.
    bool isAllUsersFile(const QString& path) const;
    // The same against the all-users folder as allUsersDir() gave it.
    static bool isAllUsersFile(const QString& path, const QString& allUsersFolder);
    // A ".plist" file whose folder path contains "/Users/All Users/Library/Preferences/ByHost".
    bool isByHostPreferencesFile(const QString& path) const;

    // Rebuilds the user list and the owners of their Library folders; true when a user was
    // added to the owners.
    bool prepareUserAttributes();
    QStringList userList();
    // The path of an all-users item in each user's home, in user-list order; empty when path
    // is not an all-users path. The all-users prefix is replaced as found (in whatever case),
    // so a user path never equals its source.
    QStringList getStringListOfUserPaths(const QString& path) const;
    // The path of an all-users item in one user's home.
    QString userPathFor(const QString& path, const QString& user) const;

    // True when the file's staging copy exists (and so was copied where needed).
    bool copyFiletoAllUsers(File* file, bool force);
    // These return whether path is an all-users path.
    bool deleteFileFromAllUsers(const QString& path, bool unlockFirst);
    bool createSymLinkForAllUsers(const QString& destination, const QString& path);
    bool createFolderForAllUsers(const QString& path);
    bool deleteFolderFromAllUsersInSet(const QString& path, const std::unordered_set<QString>& folderSet);
    // False when path is not an all-users path or a user's copy refuses the access list.
    bool setSecurityDescriptorForPath(const QString& path, const QByteArray& descriptor);
    void updateOSFlagsForFile(QSharedPointer<File>& file);
    void updateModeForFile(const QSharedPointer<File>& file);
    // Moves (or copies) the users' copies along with a moved all-users item; true when either
    // path is an all-users path. The staging copies are moved by the caller.
    bool unlockSourcePathThenMoveToTargetPath(const QString& source, const QString& target);

    // The user whose home holds path, when that user is in the list.
    QString getUserNameFromPath(const QString& path) const;
    // Gives the item at path (in a user's home) that user's owner.
    void setOwnershipOfFileAtPath(const QString& path);
    // The mode of the item at path in a user's home; true on failure.
    bool setModeOfFileAtPath(const QString& path, uint mode);
    void setDefaultOwnershipForUserFolders();
    bool deleteAllUsersDir();

    // Set when verification found a user's copy failing; cleared when a fileset activation
    // starts. While set, activation only fills missing or failing copies.
    bool repairUserCopies = false;

    // Copies source's data, fork and metadata onto a new file at target, replacing a file
    // there; false when target is a folder or cannot be reached.
    static bool copyToUserPath(const QString& source, const ItemBelow& target);
    // Removes the file or link at item; true when nothing is there afterwards.
    static bool deleteUserItem(const ItemBelow& item);

private:
    quint32 uidOf(const QString& user) const;
    quint32 gidOf(const QString& user) const;

    mutable std::recursive_mutex m_mutex;
    QStringList m_userNames;
    QMap<QString, quint32> m_uidByUser;
    QMap<QString, quint32> m_gidByUser;
};

} // namespace BV
