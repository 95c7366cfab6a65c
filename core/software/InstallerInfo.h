#pragma once

// What the daemon asks about software on the machine and inside installer packages: the
// package identifiers and versions an installer item carries, whether a package (at least at
// a version) or an application bundle is installed, the installed application bundles, and
// whether installing an item asks for a restart.
//
// Packages are tested with "/usr/sbin/pkgutil", restarts with "/usr/sbin/installer" (both
// through the process executor), flat packages are read with libarchive and application
// bundles come from the application-bundle query. Every operation blocks its caller; nothing
// is cached between calls and nothing throws.

#include "brevane/bv_gpb/InstallersInfo.pb.h"
#include "records/BVIApplication.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

class QFutureWatcherBase;

class InstallerInfo {
public:
    enum InstallerType : quint8 {
        kFolderPkg = 0,   // bundle package
        kPkg = 1,         // flat package
        kFolderMpkg = 2,  // distribution bundle of several packages
        kMsi = 3,
        kFolder = 4,      // never set here; has a text only
        kUnknown = 255,
    };

    // Stores the path (without a trailing "/") and classifies the item by the suffix of its
    // file name.
    explicit InstallerInfo(QString path);
    virtual ~InstallerInfo();

    // The packages the item installs, with identifier and version. Nested distribution
    // bundles are read once each and at most 16 deep (a WARN line for each one left out).
    gpb_installer::InstallerInfoList getInstallerInfoList() const;
    // Whether installing the item asks for a restart; nested bundles as above.
    bool requiresReboot() const;

    bool isInstallerPackage() const { return m_isInstallerPackage; }
    InstallerType installerType() const { return m_installerType; }
    const QString& path() const { return m_path; }
    const QString& fileName() const { return m_fileName; }

    // Whether a package with the info's identifier is installed, and with checkVersion at
    // least at its version.
    static bool isInstallerIDInstalled(const gpb_installer::InstallerInfo& info, bool checkVersion);
    // Whether an installed application bundle has the identifier (exact text).
    static bool isAppInstalled(const QString& productId);
    // The installed application bundles; a cancelled watcher (may be null) stops the walk
    // between two bundles and the records built so far are returned.
    static std::vector<BVIApplication> enumerateInstalledProducts(const QFutureWatcherBase* watcher);
    static QString installerTypeStr(InstallerType type);

private:
    bool _isInstallerPackage();
    // Dotted versions compared part by part as numbers; a missing part counts as 0 and a
    // part that is not a number as 0.
    static bool _isInstalledNewerOrEqualVersion(const QString& installed, const QString& wanted);

    QString m_path;
    QString m_fileName;
    InstallerType m_installerType = kUnknown;
    bool m_isInstallerPackage = false;
};

// The largest "PackageInfo" member read from a flat package; larger ones are skipped.
inline constexpr qint64 kMaxPackageInfoMemberSize = 16 * 1024 * 1024;
// The most bytes of all members of one package kept together; reading stops there.
inline constexpr qint64 kMaxPackageInfoTotalSize = 64 * 1024 * 1024;

// The contents of every member of a flat package whose name contains "PackageInfo", in
// archive order; members that cannot be read completely or exceed the size cap are left out,
// and the walk stops before the members kept would exceed the total cap.
QList<QByteArray> extractPackageInfoFromXARFile(const QString& path);
// One entry per "pkg-info" element of those members (identifier and version).
gpb_installer::InstallerInfoList getInfoListFromPKG(const QString& path);
