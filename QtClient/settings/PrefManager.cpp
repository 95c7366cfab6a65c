#include "QtClient/settings/PrefManager.h"

#include "QtClient/settings/BvSettings.h"
#include "QtClient/settings/ClientBuildSettings.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/TextHelpers.h"
#include "core/foundation/Utilities.h"
#include "core/plist/PListDocument.h"
#include "core/plist/PListSettingsFormat.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/LoggedOnUsers.h"
#include "core/system/ProgramFolder.h"
#include "core/transport/KeyFilePaths.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cstdio>

namespace BV {
namespace {

const QString kServer = QStringLiteral("server");
const QString kPrimaryPort = QStringLiteral("primaryPort");
const QString kMonitorPort = QStringLiteral("monitorPort");
const QString kMonitorAllowedHosts = QStringLiteral("monitorAllowedHosts");
const QString kKioskPort = QStringLiteral("kioskPort");
const QString kFreeSpaceMargin = QStringLiteral("freeSpaceMargin");
const QString kDebugLevel = QStringLiteral("debugLevel");
const QString kFileCheckInterval = QStringLiteral("fileCheckInterval");
const QString kTickleInterval = QStringLiteral("tickleInterval");
const QString kSetUsersFilesOwner = QStringLiteral("setUsersFilesOwner");
const QString kBvUser = QStringLiteral("bvUser");
const QString kSyncComputerName = QStringLiteral("syncComputerName");
const QString kBvPassword = QStringLiteral("bvPassword");
// The scrambled password as UTF-8 bytes: in pushed preference files, and in the property-list
// store when the scrambled text holds characters XML cannot hold.
const QString kBvPasswordData = QStringLiteral("bvPasswordData");
const QString kBoosterRouting = QStringLiteral("boosterRouting");
const QString kConnectorProbeAttempts = QStringLiteral("connectorProbeAttempts");
const QString kConnectorProbeAttemptDelay = QStringLiteral("connectorProbeAttemptDelay");
const QString kSoftwareUpdateAttempts = QStringLiteral("softwareUpdateAttempts");
const QString kSoftwareUpdateAttemptDelay = QStringLiteral("softwareUpdateAttemptDelay");
const QString kDenyPersonalDataCollection = QStringLiteral("denyPersonalDataCollection");
const QString kLocationRefreshInterval = QStringLiteral("locationRefreshInterval");
const QString kDeviceState = QStringLiteral("deviceState");
// Provisioned key files; neither the status monitor nor a pushed file changes them.
const QString kBvcldPrivateKeyPath = QStringLiteral("bvcldPrivateKeyPath");
const QString kBvcldSymmetricKeyPath = QStringLiteral("bvcldSymmetricKeyPath");
// The remote-control rollout files and session host.
const QString kTvRolloutFiles = QStringLiteral("tvRolloutFiles");
const QString kTvSessionHost = QStringLiteral("tvSessionHost");

const QString blackListedHost = QStringLiteral("0.0.0.0");

// Server code of the state "Disabled": the state while the store names none.
constexpr int kDefaultDeviceStateCode = 4;

// What a stored password may end with in place of the scrambler's marker.
constexpr char16_t kAlternateScrambledMarker = u'\u02C7';
constexpr char16_t kScrambledMarker = u'\u00FF';

QString boosterKey(int index)
{
    return qstr("booster%1", index + 1);
}

QString boosterPortKey(int index)
{
    return qstr("booster%1Port", index + 1);
}

QString legacyBoosterKey(int index)
{
    return qstr("booster%1IP", index + 1);
}

constexpr qint32 kMinPort = 1024;
constexpr qint32 kMaxPort = 65530;

bool isValidPort(qint64 port)
{
    return port >= kMinPort && port <= kMaxPort;
}

// Every key a setting of the store reads, group qualifiers of an INI store aside.
bool isKnownKey(const QString& key)
{
    static const QSet<QString> known = [] {
        QSet<QString> keys = { kServer, kPrimaryPort, kMonitorPort, kMonitorAllowedHosts, kKioskPort,
                               kFreeSpaceMargin, kDebugLevel, kFileCheckInterval, kTickleInterval,
                               kSetUsersFilesOwner, kBvUser, kSyncComputerName, kBvPassword, kBvPasswordData,
                               kBoosterRouting, kConnectorProbeAttempts, kConnectorProbeAttemptDelay,
                               kSoftwareUpdateAttempts, kSoftwareUpdateAttemptDelay, kDenyPersonalDataCollection,
                               kLocationRefreshInterval, kDeviceState, kBvcldPrivateKeyPath, kBvcldSymmetricKeyPath,
                               kTvRolloutFiles, kTvSessionHost, QStringLiteral("vncManaged"),
                               QStringLiteral("vncPromptClient") };
        for (int index = 0; index < PrefManager::kBoosterCount; ++index)
            keys += { boosterKey(index), boosterPortKey(index), legacyBoosterKey(index) };
        return keys;
    }();
    for (const QLatin1String group : { QLatin1String("XClient/"), QLatin1String("XServer/") }) {
        if (key.startsWith(group))
            return known.contains(key.mid(group.size()));
    }
    return known.contains(key);
}

// The port a booster gets when the status monitor names a new host for it.
constexpr qint32 kDefaultBoosterPort = 20013;

// True for true, a non-zero number, and a text that is "true" or "yes" (any case) or a
// non-zero number.
bool flagFromValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        bool isNumber = false;
        const qlonglong number = text.toLongLong(&isNumber);
        if (isNumber)
            return number != 0;
        return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    }
    default:
        return value.toLongLong() != 0;
    }
}

// The directory users reported to the server carry this client's name.
[[maybe_unused]] const bool clientNameProviderRegistered = [] {
    LoggedOnUsers::setClientNameProvider([] {
        const PrefManager* prefs = BVSingleton<PrefManager>::instance();
        const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        return prefs->clientName;
    });
    return true;
}();

// The key holders of core/crypto read the provisioned key files these settings name.
[[maybe_unused]] const bool keyFileProviderRegistered = [] {
    setBvcldKeyFileProvider([] {
        const PrefManager* prefs = BVSingleton<PrefManager>::instance();
        const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        return BvcldKeyFileSettings { prefs->bvcldPrivateKeyPath, prefs->bvcldSymmetricKeyPath };
    });
    return true;
}();

// A store whose file does not read must keep it as it is: writing would replace it with what
// is held, or with defaults.
bool refuseUnreadable(const BvSettings& settings)
{
    if (!settings.readFailed())
        return false;
    DLOG(FATAL, "PrefManager: the settings file %1 cannot be read; it is left unchanged and the settings held are kept",
         settings.fileName());
    return true;
}

// Where "bvMain.ini" is looked for.
ProgramFolder& iniFolder()
{
    static ProgramFolder folder;
    return folder;
}

} // namespace

std::recursive_mutex& preferencesMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// HostSetting

const QString PrefManager::HostSetting::unsetServerValue_ = QStringLiteral("no.server.set");
const QString PrefManager::HostSetting::unsetBoosterValue_ = QStringLiteral("no.booster.set");

PrefManager::HostSetting::HostSetting(Flavour flavour)
    : flavour(flavour)
    , value(unsetValue(flavour))
{
}

QString PrefManager::HostSetting::unsetValue(Flavour flavour)
{
    return flavour == booster ? unsetBoosterValue_ : unsetServerValue_;
}

bool PrefManager::HostSetting::isSet() const
{
    return value != unsetValue(flavour);
}

PrefManager::HostSetting& PrefManager::HostSetting::operator=(const QString& text)
{
    const QString host = text.trimmed();
    if (host.isEmpty()) {
        value = unsetValue(flavour);
    } else if (isRefused(host)) {
        DLOG(TRACE, "Host setting invalid");
    } else {
        value = host;
    }
    return *this;
}

bool PrefManager::HostSetting::isRefused(const QString& text)
{
    return text.trimmed() == blackListedHost;
}

QString toArg(const PrefManager::HostSetting& host)
{
    return host.value;
}

// Booster

PrefManager::Booster::Booster()
    : host(HostSetting::booster)
{
}

bool PrefManager::Booster::isSet() const
{
    return host.isSet() && port != 0;
}

bool PrefManager::Booster::validate()
{
    if (port == 0 || isValidPort(port))
        return true;
    port = 0;
    return false;
}

// PrefManager

PrefManager::PrefManager()
    : pidFilePath(Platform::path(QStringLiteral("/private/var/run/bvcld.pid")))
    , logFilePath(Platform::path(QStringLiteral("/private/var/log") + QStringLiteral("/bvcld.log")))
    , dataFolder(Platform::path(QStringLiteral("/private/var/Brevane")))
    , server(HostSetting::server)
{
    qRegisterMetaType<BV::PrefManager*>();
}

PrefManager::~PrefManager() = default;

QStringList PrefManager::defaultTvRolloutFiles()
{
    return { QStringLiteral("/Library/Application Support/TeamViewer Host/rolloutfile.tv13"),
             QStringLiteral("/Library/Application Support/TeamViewer/rolloutfile.tv13") };
}

void PrefManager::setIniFolderForTests(const QString& folder)
{
    iniFolder().setOverride(folder);
}

bool PrefManager::setConfigPath(const QString& path, bool skipWriteBack)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    // Absolute, so that the store stays the same file when the current folder changes.
    const QString given = path.isEmpty() ? QStringLiteral("/usr/local/etc/bvcld.plist") : path;
    configPath = Platform::path(QDir::cleanPath(QDir::current().absoluteFilePath(given)));
    return readConfig(skipWriteBack, false);
}

std::unique_ptr<BvSettings> PrefManager::getSettings() const
{
    const QString legacyFile = Platform::path(QStringLiteral("/usr/local/etc/bvcld.conf"));
    const QString iniFile = iniFolder().path() + QStringLiteral("/bvMain.ini");
    const bool legacyExists = QFileInfo::exists(legacyFile);
    const bool configExists = !configPath.isEmpty() && QFileInfo::exists(configPath);
    const bool iniExists = QFileInfo::exists(iniFile);

    if (!legacyExists && !configExists && !iniExists) {
        // Qt's native store of the system scope, in the folder that localSettings gives it.
        const QString nativeFile
            = Utilities::localSettings(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, QStringLiteral("VuvEvizov"))
                  ->fileName();
        return std::make_unique<BvSettings>(nativeFile, QSettings::NativeFormat);
    }
    if (iniExists)
        return std::make_unique<BvSettings>(iniFile, QSettings::IniFormat);
    if (legacyExists && !configExists && !FileSystem::moveFileAndOverwrite(legacyFile, configPath)) {
        DLOG(FATAL, "Unable to rename %1 to %2, so cannot start up", legacyFile, configPath);
        return nullptr;
    }
    return std::make_unique<BvSettings>(configPath, plistSettingsFormat());
}

bool PrefManager::readConfig(bool skipWriteBack, bool notify)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    const std::unique_ptr<BvSettings> settings = getSettings();
    if (!settings || refuseUnreadable(*settings))
        return false;

    bool changed = false;
    // Takes the value read, noting whether it differs from the one held.
    auto take = [&changed](auto& field, const auto& read) {
        if (field != read) {
            changed = true;
            field = read;
        }
    };

    const QString serverText = settings->value(kServer, HostSetting::unsetServerValue_).toString();
    changed |= serverText != server.value;
    server = serverText;
    take(primaryPort, settings->value(kPrimaryPort, 20015).toInt());
    take(monitorPort, settings->value(kMonitorPort, 20010).toInt());
    take(monitorAllowedHosts, settings->value(kMonitorAllowedHosts, QString()).toString());
    take(kioskPort, settings->value(kKioskPort, 20020).toInt());
    take(vncManaged, settings->value(QStringLiteral("vncManaged"), true).toBool());
    take(vncPromptClient, settings->value(QStringLiteral("vncPromptClient"), true).toBool());
    take(tvRolloutFiles, settings->value(kTvRolloutFiles, defaultTvRolloutFiles()).toStringList());
    take(tvSessionHost, settings->value(kTvSessionHost, QString()).toString());
    take(syncComputerName, settings->value(kSyncComputerName, 0).toInt());
    take(denyPersonalDataCollection, settings->value(kDenyPersonalDataCollection, false).toBool());
    take(locationRefreshInterval, settings->value(kLocationRefreshInterval, 900).toInt());
    take(deviceState, BVIClient::convertFromValueState(settings->value(kDeviceState, kDefaultDeviceStateCode).toInt()));
    take(boosterRouting, settings->value(kBoosterRouting, false).toBool());
    take(connectorProbeAttempts, settings->value(kConnectorProbeAttempts, connectorProbeAttempts).toUInt());
    take(connectorProbeAttemptDelay,
         settings->value(kConnectorProbeAttemptDelay, connectorProbeAttemptDelay).toLongLong());
    take(softwareUpdateAttempts, settings->value(kSoftwareUpdateAttempts, softwareUpdateAttempts).toUInt());
    take(softwareUpdateAttemptDelay, settings->value(kSoftwareUpdateAttemptDelay, softwareUpdateAttemptDelay).toInt());
    take(bvcldPrivateKeyPath,
         settings->value(kBvcldPrivateKeyPath, QString::fromLatin1(kDefaultBvcldPrivateKeyFile)).toString());
    take(bvcldSymmetricKeyPath,
         settings->value(kBvcldSymmetricKeyPath, QString::fromLatin1(kDefaultBvcldSymmetricKeyFile)).toString());

    if (settings->contains(kBvUser)) {
        take(clientName, settings->value(kBvUser).toString());
        syncName(false, false);
    }

    // A change of the password alone is not announced.
    if (settings->contains(kBvPassword) || settings->contains(kBvPasswordData)) {
        // The store holds one of the two; a text an administrator added wins.
        QString stored = settings->contains(kBvPassword)
            ? settings->value(kBvPassword).toString()
            : QString::fromUtf8(settings->value(kBvPasswordData).toByteArray());
        if (stored.endsWith(QChar(kAlternateScrambledMarker)))
            stored.back() = QChar(kScrambledMarker);
        password = morphToClearText(stored);
    } else {
        password = QStringLiteral(BV_DEFAULT_MONITOR_PASSWORD);
    }

    take(debugLevel, settings->value(kDebugLevel, 10).toInt());
    take(fileCheckInterval, settings->value(kFileCheckInterval, 86400).toInt());
    take(tickleInterval, settings->value(kTickleInterval, 120).toInt());
    take(setUsersFilesOwner, settings->value(kSetUsersFilesOwner, 1).toInt());
    take(freeSpaceMargin, settings->value(kFreeSpaceMargin, 5368709120LL).toLongLong());

    for (int index = 0; index < kBoosterCount; ++index)
        changed |= readBoosterConfig(*settings, index, true);

    dlog_set_threshold(debugLevel);
    warnAboutUnknownKeys(*settings);
    checkValidity();

    if (!skipWriteBack)
        writeConfig(*settings);

    if (notify && changed) {
        DLOG(DEBUG, "Change in preferences detected, notify listeners");
        emit preferencesChanged(this);
    }
    return true;
}

bool PrefManager::readBoosterConfig(BvSettings& settings, int index, bool resetWhenUnset)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    Booster& booster = boosters.at(static_cast<size_t>(index));
    const Booster before = booster;

    booster.port = settings.value(boosterPortKey(index), resetWhenUnset ? 0 : booster.port).toInt();
    if (settings.contains(boosterKey(index)))
        booster.host = settings.value(boosterKey(index)).toString();
    const QString legacyKey = legacyBoosterKey(index);
    if (settings.contains(legacyKey)) {
        booster.host = settings.value(legacyKey).toString();
        settings.remove(legacyKey);
    }
    if (resetWhenUnset && !booster.host.isSet())
        booster.host = HostSetting(HostSetting::booster);

    return booster.port != before.port || booster.host.flavour != before.host.flavour
        || booster.host.value != before.host.value;
}

bool PrefManager::writeConfig()
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    const std::unique_ptr<BvSettings> settings = getSettings();
    if (!settings) {
        DLOG(FATAL, "PrefManager: settings are not writable.");
        return false;
    }
    if (refuseUnreadable(*settings))
        return false;
    return writeConfig(*settings);
}

void PrefManager::writePassword(BvSettings& settings) const
{
    const QString scrambled = morphToEncryptedText(password);
    if (settings.format() == plistSettingsFormat() && !PListDocument::isXmlText(scrambled)) {
        settings.setValue(kBvPasswordData, scrambled.toUtf8());
        settings.remove(kBvPassword);
    } else {
        settings.setValue(kBvPassword, scrambled);
        settings.remove(kBvPasswordData);
    }
}

bool PrefManager::writeConfig(BvSettings& settings)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    if (!settings.isWritable()) {
        DLOG(FATAL, "PrefManager: settings are not writable.");
        return false;
    }
    syncName(false, true);

    settings.setValue(kServer, server.value);
    settings.setValue(kPrimaryPort, primaryPort);
    settings.setValue(kMonitorPort, monitorPort);
    settings.setValue(kMonitorAllowedHosts, monitorAllowedHosts);
    settings.setValue(kKioskPort, kioskPort);
    settings.setValue(QStringLiteral("vncManaged"), vncManaged);
    settings.setValue(QStringLiteral("vncPromptClient"), vncPromptClient);
    settings.setValue(kTvRolloutFiles, tvRolloutFiles);
    settings.setValue(kTvSessionHost, tvSessionHost);
    settings.setValue(kFreeSpaceMargin, freeSpaceMargin);
    settings.setValue(kDebugLevel, debugLevel);
    settings.setValue(kFileCheckInterval, fileCheckInterval);
    settings.setValue(kTickleInterval, tickleInterval);
    settings.setValue(kSetUsersFilesOwner, setUsersFilesOwner);
    settings.setValue(kBvUser, clientName);
    settings.setValue(kSyncComputerName, syncComputerName);
    settings.setValue(kConnectorProbeAttempts, connectorProbeAttempts);
    settings.setValue(kConnectorProbeAttemptDelay, connectorProbeAttemptDelay);
    settings.setValue(kSoftwareUpdateAttempts, softwareUpdateAttempts);
    settings.setValue(kSoftwareUpdateAttemptDelay, softwareUpdateAttemptDelay);
    settings.setValue(kDenyPersonalDataCollection, denyPersonalDataCollection);
    settings.setValue(kLocationRefreshInterval, locationRefreshInterval);
    settings.setValue(kDeviceState, static_cast<qint64>(BVIClient::convertToValueState(deviceState)));
    writePassword(settings);
    settings.setValue(kBoosterRouting, boosterRouting);
    settings.setValue(kBvcldPrivateKeyPath, bvcldPrivateKeyPath);
    settings.setValue(kBvcldSymmetricKeyPath, bvcldSymmetricKeyPath);
    for (int index = 0; index < kBoosterCount; ++index) {
        const Booster& booster = boosters.at(static_cast<size_t>(index));
        settings.setValue(boosterKey(index), booster.host.value);
        settings.setValue(boosterPortKey(index), booster.port);
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        DLOG(FATAL, "PrefManager: the settings could not be written to %1", settings.fileName());
        return false;
    }
    return true;
}

void PrefManager::checkValidity()
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    // A value outside low to high becomes the fallback.
    const auto bound = [this](const QString& key, qint32& value, qint32 low, qint32 high, qint32 fallback) {
        if (value >= low && value <= high)
            return;
        warnAboutSetting(qstr("PrefManager: the setting %1 is %2, outside %3 to %4; %5 is used instead", key, value,
                              low, high, fallback));
        value = fallback;
    };
    bound(kFileCheckInterval, fileCheckInterval, 900, 2592000, 86400);
    bound(kPrimaryPort, primaryPort, kMinPort, kMaxPort, 20015);
    bound(kMonitorPort, monitorPort, kMinPort, kMaxPort, 20010);
    bound(kKioskPort, kioskPort, kMinPort, kMaxPort, 20020);
    bound(kDebugLevel, debugLevel, 5, 101, 10);
    bound(kTickleInterval, tickleInterval, 1, 28800, 120);
    for (int index = 0; index < kBoosterCount; ++index) {
        Booster& booster = boosters.at(static_cast<size_t>(index));
        const qint32 port = booster.port;
        if (!booster.validate())
            warnAboutSetting(qstr("PrefManager: the setting %1 is %2, neither 0 nor within %3 to %4; 0 is used instead",
                                  boosterPortKey(index), port, kMinPort, kMaxPort));
    }
    if (clientName.isEmpty())
        syncName(true, false);
}

QStringList PrefManager::settingWarnings() const
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    return m_settingWarnings;
}

void PrefManager::warnAboutUnknownKeys(const BvSettings& settings)
{
    for (const QString& key : settings.allKeys()) {
        if (!isKnownKey(key))
            // Without its value: a misspelt key may hold a password.
            warnAboutSetting(qstr("PrefManager: the settings file %1 holds the key %2, which no setting reads; it is "
                                  "ignored",
                                  settings.fileName(), key));
    }
}

void PrefManager::warnAboutSetting(const QString& text)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    if (m_settingWarnings.contains(text))
        return;
    m_settingWarnings.append(text);
    DLOG(WARN, "%1", text);
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void PrefManager::syncName(bool force, bool keepWhenComputerNameEmpty)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    if (syncComputerName == 0 && !force)
        return;
    const QString computerName = FileSystem::getThisComputerName();
    if (computerName == clientName)
        return;
    if (computerName.isEmpty() && keepWhenComputerNameEmpty)
        return;
    FingerprintHandler* fingerprint = BVSingleton<ClientFingerprint>::instance();
    fingerprint->clearStoredFingerprint();
    clientName = computerName;
}

void PrefManager::setNameFromServer(const QString& name)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    if (name == clientName)
        return;
    DLOG(INFO, "PrefManager received new user from server: %1", name);
    clientName = name;
    syncComputerName = 0;
    writeConfig();
}

QString PrefManager::getComputerName() const
{
    return FileSystem::getThisComputerName();
}

bool PrefManager::shouldExecuteDuringVerify() const
{
    return executeDuringVerify;
}

void PrefManager::migrateVuvEvizovPrefs(BvSettings& settings)
{
    Q_UNUSED(settings);
}

void PrefManager::mergeWithNewPrefs(const QString& path)
{
    DLOG(INFO, "Activating superprefs file from %1", path);
    std::unique_lock<std::recursive_mutex> lock(preferencesMutex());
    // Not opened here: opening a FIFO would wait for a writer.
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable())
        return;
    const PListDocument document = PListDocument::fromPath(path, true);

    // Sets the field when the document holds the key.
    const auto apply = [&document](const QString& key, auto& field, auto convert) {
        const auto found = document.constFind(key);
        if (found != document.constEnd())
            field = convert(found.value());
    };
    const auto toInt = [](const QVariant& value) { return value.toInt(); };
    const auto toBool = [](const QVariant& value) { return value.toBool(); };

    apply(kServer, server, [](const QVariant& value) { return value.toString(); });
    apply(kPrimaryPort, primaryPort, toInt);
    apply(kMonitorPort, monitorPort, toInt);
    apply(kKioskPort, kioskPort, toInt);
    apply(QStringLiteral("vncManaged"), vncManaged, toBool);
    apply(QStringLiteral("vncPromptClient"), vncPromptClient, toBool);
    apply(kFreeSpaceMargin, freeSpaceMargin, [](const QVariant& value) { return value.toLongLong(); });
    apply(kDebugLevel, debugLevel, toInt);
    apply(kFileCheckInterval, fileCheckInterval, toInt);
    apply(kTickleInterval, tickleInterval, toInt);
    apply(kSetUsersFilesOwner, setUsersFilesOwner, toInt);
    apply(kSyncComputerName, syncComputerName, toInt);
    apply(kLocationRefreshInterval, locationRefreshInterval, toInt);
    apply(kDeviceState, deviceState,
          [](const QVariant& value) { return BVIClient::convertFromValueState(value.toInt()); });
    apply(kDenyPersonalDataCollection, denyPersonalDataCollection, flagFromValue);
    apply(kConnectorProbeAttempts, connectorProbeAttempts, [](const QVariant& value) { return value.toUInt(); });
    apply(kConnectorProbeAttemptDelay, connectorProbeAttemptDelay,
          [](const QVariant& value) { return value.toLongLong(); });
    apply(kSoftwareUpdateAttempts, softwareUpdateAttempts, [](const QVariant& value) { return value.toUInt(); });
    apply(kSoftwareUpdateAttemptDelay, softwareUpdateAttemptDelay, toInt);

    // Scrambled or clear; the data form wins.
    if (document.contains(kBvPasswordData))
        password = morphToClearText(QString::fromUtf8(document.value(kBvPasswordData).toByteArray()));
    else if (document.contains(kBvPassword))
        password = morphToClearText(document.value(kBvPassword).toString());

    apply(kBoosterRouting, boosterRouting, toBool);
    for (int index = 0; index < kBoosterCount; ++index)
        readBoosterConfig(document, index, false);

    syncName(false, false);
    checkValidity();
    writeConfig();
    lock.unlock();
    emit preferencesChanged(this);
}

void PrefManager::readBoosterConfig(const PListDocument& document, int index, bool resetWhenUnset)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    Booster& booster = boosters.at(static_cast<size_t>(index));

    booster.port = document.value(boosterPortKey(index), resetWhenUnset ? 0 : booster.port).toInt();
    if (document.contains(boosterKey(index)))
        booster.host = document.value(boosterKey(index)).toString();
    if (document.contains(legacyBoosterKey(index)))
        booster.host = document.value(legacyBoosterKey(index)).toString();
    if (resetWhenUnset && !booster.host.isSet())
        booster.host = HostSetting(HostSetting::booster);
}

QVariantMap PrefManager::toClientMonitorFormat() const
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    QVariantMap map;
    map.insert(kSyncComputerName, syncComputerName);
    map.insert(QStringLiteral("clientName"), clientName);
    map.insert(QStringLiteral("serverName"), server.value);
    map.insert(QStringLiteral("serverPort"), primaryPort);
    map.insert(QStringLiteral("vncManaged"), vncManaged);
    map.insert(QStringLiteral("vncPromptClient"), vncPromptClient);
    map.insert(kDebugLevel, debugLevel);
    map.insert(QStringLiteral("fsInterval"), fileCheckInterval);
    map.insert(QStringLiteral("tickleTime"), tickleInterval);
    map.insert(kDenyPersonalDataCollection, denyPersonalDataCollection);
    map.insert(kLocationRefreshInterval, locationRefreshInterval);
    map.insert(kBoosterRouting, boosterRouting);
    for (int index = 0; index < kBoosterCount; ++index) {
        const Booster& booster = boosters.at(static_cast<size_t>(index));
        map.insert(boosterKey(index), booster.host.value);
        map.insert(boosterPortKey(index), booster.port);
    }
    map.insert(QStringLiteral("freeSpace"), freeSpaceMargin);
    return map;
}

void PrefManager::fromClientMonitorFormat(const QVariantMap& map)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    vncManaged = map.value(QStringLiteral("vncManaged"), vncManaged).toBool();
    vncPromptClient = map.value(QStringLiteral("vncPromptClient"), vncPromptClient).toBool();
    debugLevel = map.value(kDebugLevel, debugLevel).toInt();
    fileCheckInterval = map.value(QStringLiteral("fsInterval"), fileCheckInterval).toInt();
    tickleInterval = map.value(QStringLiteral("tickleTime"), tickleInterval).toInt();
    denyPersonalDataCollection = map.value(kDenyPersonalDataCollection, denyPersonalDataCollection).toBool();
    locationRefreshInterval = map.value(kLocationRefreshInterval, locationRefreshInterval).toInt();
    boosterRouting = map.value(kBoosterRouting, boosterRouting).toBool();
    for (int index = 0; index < kBoosterCount; ++index)
        readBoosterConfigFromClientMonitorFormat(map, index);
    freeSpaceMargin = map.value(QStringLiteral("freeSpace"), freeSpaceMargin).toLongLong();
}

void PrefManager::readBoosterConfigFromClientMonitorFormat(const QVariantMap& map, int index)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    Booster& booster = boosters.at(static_cast<size_t>(index));
    const QString text = map.value(boosterKey(index), booster.host.value).toString();
    if (text == booster.host.value)
        return;
    booster.host = text;
    // A refused host keeps the old one, and with it its port.
    if (HostSetting::isRefused(text))
        return;
    booster.port = booster.host.isSet() ? kDefaultBoosterPort : 0;
}

} // namespace BV
