#pragma once

// Autopkg filesets: the fileset names a vendor package and a version (or "latest"); the
// server's catalogue of such packages is one JSON value in its key-value bucket on the bus.
// The manager looks the package up there, downloads the vendor's installer package over HTTPS
// into a folder only root can enter and installs it through the system installer.

#include "QtClient/filesets/ThirdPartyPackageManager.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gpb_installer {
class InstallerInfo;
} // namespace gpb_installer

namespace msg {
class KeyValueReaderBase;
class MessagingControllerBase;
} // namespace msg

// The package version that asks for automatic upgrades.
extern const std::string autopkgLatestVersion;

// One catalogue entry.
struct AutopkgInfo {
    std::string name;
    std::string url;
    std::string version;
    bool latest = false;
    std::string created_at;
    std::string publisher;
    std::string description;
    std::string revision;
    std::string recipe_url;
};

// Reads and searches the catalogue; it is read anew on every lookup.
class AutopkgReader {
public:
    // The largest catalogue value read; a larger one counts as an empty catalogue.
    static constexpr qsizetype kMaxCatalogueSize = 16 * 1024 * 1024;

    virtual ~AutopkgReader();

    // (URL, version) of the first entry of that name that is marked latest (latestWanted) or
    // has exactly that version; two empty texts when there is none.
    virtual std::pair<std::string, std::string> getAutopkgUrlByName(const msg::MessagingControllerBase* controller,
                                                                    const std::string& name,
                                                                    const std::string& version, bool latestWanted);
    // The catalogue JSON; empty on failure (logged).
    virtual QByteArray fetchData(const std::unique_ptr<msg::KeyValueReaderBase>& reader);
    virtual QByteArray fetchData(const msg::MessagingControllerBase* controller);

    // The entries in catalogue order: packages by key, then their versions in order. Members
    // of the wrong type read as empty.
    static std::vector<AutopkgInfo> parseJsonData(const QByteArray& json);
};

class AutopkgPackageManager : public ThirdPartyPackageManager {
public:
    // Reads the package name and version of the fileset's properties.
    AutopkgPackageManager(BV::FilesetContainer* container, const msg::MessagingControllerBase* controller);

    // The installer's result; -1 when no https URL was found or every download failed.
    int installPackage() override;
    // Autopkg packages are not uninstalled: false.
    bool uninstallPackage() override;
    bool isUpgradeAvailable() const override;
    bool isPackageInstalled() const override;
    bool autoUpgradeEnabled() const override;

    virtual std::unique_ptr<AutopkgReader> autopkgReader() const;
    virtual bool isPkgInstalledOnSystem(const gpb_installer::InstallerInfo& info, bool checkVersion) const;

    // Downloads the URL into the fileset's download folder; path is set to the package file at
    // once. True when the file is on disk.
    bool downloadFromURL(const QString& url, QString& path);
    // The installers folder's "autopkg_<filesetId>".
    static QDir tempDownloadDirectory(const QString& filesetId);
    // The URL's last path segment without its query; "package.pkg" when that names no file.
    static QString packageFileName(const QString& url);

private:
    const msg::MessagingControllerBase* m_controller;
    std::string m_packageName;
    std::string m_packageVersion;
};
