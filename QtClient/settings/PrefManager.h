#pragma once

// The daemon's settings: every setting in memory with its default, read from and written to
// one store that is chosen anew on each access, range-checked, and announced on change.
// One process-wide instance: BV::BVSingleton<BV::PrefManager>::instance(). Read and change
// the fields only while holding preferencesMutex().

#include "core/transport/KeyFilePaths.h"
#include "records/BVIClient.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

class PListDocument;

namespace BV {

class BvSettings;

// The one recursive mutex of the settings.
std::recursive_mutex& preferencesMutex();

class PrefManager : public QObject {
    Q_OBJECT

public:
    // A host text with an unset marker per flavour; "0.0.0.0" is never taken.
    class HostSetting {
    public:
        enum Flavour : quint8 {
            server = 0,
            booster = 1,
        };

        static const QString unsetServerValue_;
        static const QString unsetBoosterValue_;

        explicit HostSetting(Flavour flavour = server);

        static QString unsetValue(Flavour flavour);
        // The value differs from the marker of the flavour.
        bool isSet() const;
        // Trimmed; empty becomes the marker, "0.0.0.0" is refused and the value stays.
        HostSetting& operator=(const QString& text);
        // The text is one that assignment refuses.
        static bool isRefused(const QString& text);

        Flavour flavour;
        QString value;
    };

    // A booster entry; port 0 means none.
    class Booster {
    public:
        Booster();

        // The host is set and the port is not 0.
        bool isSet() const;
        // True when the port is 0 or within 1024 to 65530; otherwise the port becomes 0.
        bool validate();

        HostSetting host;
        qint32 port = 0;
    };

    static constexpr int kBoosterCount = 5;

    PrefManager();
    ~PrefManager() override;

    // Takes the store's path ("/usr/local/etc/bvcld.plist" when empty; a relative one against
    // the current folder) and reads it.
    bool setConfigPath(const QString& path, bool skipWriteBack);
    // Reads every key; false when no store could be opened or its file does not read (a
    // format error: the values held stay, nothing is written or announced). Unless
    // skipWriteBack, the complete set is written back; with notify, a change is announced.
    bool readConfig(bool skipWriteBack, bool notify);
    // Writes every key; false when the store cannot be opened, is not writable, its file does
    // not read (it is then left as it is) or the write fails.
    bool writeConfig();
    // Restores the default of every value outside its range, with a warning that names the
    // key, the value and the default.
    void checkValidity();
    // The warnings about the store given so far (unknown keys, values out of range), each once
    // per process, in order: also written to standard error and, once the log is open, to it.
    QStringList settingWarnings() const;
    // Adopts the computer name as the client name (when name syncing is on, or with force),
    // clearing the stored machine fingerprint when the name changes.
    void syncName(bool force, bool keepWhenComputerNameEmpty);
    // The client name the server sends; a new one turns name syncing off and is written.
    void setNameFromServer(const QString& name);
    QString getComputerName() const;
    bool shouldExecuteDuringVerify() const;

    // The store: the INI file beside the program when it exists; else the property list at
    // configPath (after moving a legacy "bvcld.conf" onto it); else the system-wide native
    // store of "Brevane"/"VuvEvizov". None when the legacy file cannot be moved.
    std::unique_ptr<BvSettings> getSettings() const;
    // Reads booster index + 1; true when the entry changed.
    bool readBoosterConfig(BvSettings& settings, int index, bool resetWhenUnset);
    void migrateVuvEvizovPrefs(BvSettings& settings);

    // Merges a pushed preference file (a property list with the store's keys) into the
    // settings, writes them and announces it; nothing happens when the file cannot be read.
    // The client name is not taken from it.
    void mergeWithNewPrefs(const QString& path);
    // Reads booster index + 1 from a pushed document; the document is not changed.
    void readBoosterConfig(const PListDocument& document, int index, bool resetWhenUnset);

    // The status monitor's preference map: 23 entries, no password and no monitor or kiosk port.
    QVariantMap toClientMonitorFormat() const;
    // Applies the entries the status monitor may change; absent ones keep their values. Does
    // not validate, write or announce.
    void fromClientMonitorFormat(const QVariantMap& map);
    // A new booster host from the map; a new host gets port 20013, an unset one port 0.
    void readBoosterConfigFromClientMonitorFormat(const QVariantMap& map, int index);

    // Test hook: the folder searched for "bvMain.ini" in place of the program's folder;
    // empty restores it.
    static void setIniFolderForTests(const QString& folder);

    static QStringList defaultTvRolloutFiles();

    QString pidFilePath;
    QString configPath;
    QString logFilePath;
    QString dataFolder;
    QString clientName;
    QString password; // clear in memory, scrambled in the store; never logged
    HostSetting server;
    qint32 primaryPort = 20015;
    qint32 monitorPort = 20010;
    // Status-monitor hosts besides the loopback (addresses or names, separated by commas or
    // white space); while empty the status server listens on 127.0.0.1 only.
    QString monitorAllowedHosts;
    qint32 kioskPort = 20020;
    bool vncManaged = true;
    bool vncPromptClient = true;
    // The remote-control rollout files, tried in order (macOS paths, mapped under the platform
    // root when read), and the host of the remote-control session links (none: no link).
    QStringList tvRolloutFiles = defaultTvRolloutFiles();
    QString tvSessionHost;
    qint32 debugLevel = 10;
    qint32 fileCheckInterval = 86400;
    qint32 tickleInterval = 120;
    qint64 freeSpaceMargin = 5368709120LL;
    qint32 setUsersFilesOwner = 1;
    std::atomic<bool> verifyRequested { false };
    bool verifyOnly = false;
    qint32 syncComputerName = 1;
    bool executeDuringVerify = false;
    bool denyPersonalDataCollection = true;
    qint32 locationRefreshInterval = -1;
    BVIClient::EState deviceState = BVIClient::EState::Untracked;
    bool boosterRouting = false;
    BVIClient::EManagement_mode managementMode = BVIClient::EManagement_mode::Managed;
    quint32 connectorProbeAttempts = 3;
    qint64 connectorProbeAttemptDelay = 5000;
    quint32 softwareUpdateAttempts = 4;
    qint32 softwareUpdateAttemptDelay = 1200;
    std::array<Booster, kBoosterCount> boosters;
    // The provisioned key files: a name in the certificates folder or an absolute path.
    QString bvcldPrivateKeyPath = QString::fromLatin1(kDefaultBvcldPrivateKeyFile);
    QString bvcldSymmetricKeyPath = QString::fromLatin1(kDefaultBvcldSymmetricKeyFile);

signals:
    void preferencesChanged(BV::PrefManager* settings);

private:
    bool writeConfig(BvSettings& settings);
    // bvPassword, scrambled; as bvPasswordData in a property-list store whose XML cannot hold
    // the scrambled text. The other key is removed.
    void writePassword(BvSettings& settings) const;
    // Warns about the keys of the store that no setting reads.
    void warnAboutUnknownKeys(const BvSettings& settings);
    // Gives the warning once: the log at WARN and standard error.
    void warnAboutSetting(const QString& text);

    QStringList m_settingWarnings;
};

// Log texts show the host.
QString toArg(const PrefManager::HostSetting& host);

} // namespace BV
