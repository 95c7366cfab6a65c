#include "core/system/SystemInfoScanner.h"

#include "core/filesystem/FileSystem.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/PlatformTools.h"
#include "core/foundation/Utilities.h"
#include "core/plist/PListDocument.h"
#include "core/system/ContentCaching.h"
#include "core/system/FileVault.h"
#include "core/system/LoggedOnUsers.h"
#include "core/system/OSVersion.h"
#include "core/system/SystemProbes.h"
#include "platform/PlatformRoot.h"
#include "records/BVIIOSSecurity.h"

#include <QFileInfo>
#include <QTimeZone>

SystemInfoScanner::SystemInfoScanner(QObject* parent)
    : InventoryScanner(parent)
{
}

SystemInfoScanner::~SystemInfoScanner() = default;

BVIMacOSClient SystemInfoScanner::runScanner()
{
    BVIMacOSClient client;
    gatherSystemInfo(client);
    client.setOperating_system(gatherOperatingSystem());
    client.setTime_zone(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    return client;
}

void SystemInfoScanner::gatherSystemInfo(BVIClient& client)
{
    const QPair<quint64, quint64> disk = BV::FileSystem::getDiskTotalAndFreeSize();
    client.setFree_disk_space(static_cast<long long>(disk.second));
    client.setTotal_disk_space(static_cast<long long>(disk.first));
    client.setSerial_number(machineSerialNumber());
    client.setRam_size(static_cast<long long>(getMemSize()));
    client.setCpu_count(getNCpu());
    if (const quint64 frequency = getCpuFrequency())
        client.setCpu_speed(static_cast<long long>(frequency));
    bool cachingAnswered = false;
    const bool caching = BV::ContentCachingManagerUtility(BV::utilitiesProcessExecutor()).isActivated(&cachingAnswered);
    client.setIs_content_caching_enabled(cachingAnswered && caching);
    client.setCpu_type(BV::macCpuName());
    client.setDevice_name(BV::FileSystem::getThisComputerName());

    client.setIs_system_integrity_protection_enabled(false);
    QByteArray status;
    if (BV::Utilities::readProcessOutput(QStringLiteral("csrutil"), { QStringLiteral("status") },
                                         kProtectionStatusTimeoutMs, status)) {
        status.truncate(BV::kMaxToolOutputSize);
        client.setIs_system_integrity_protection_enabled(status.contains("System Integrity Protection status: enabled"));
    }

    bool enabledOk = false;
    const bool enabled = BV::fdeIsEnabled(&enabledOk);
    if (enabledOk) {
        bool restartOk = false;
        const bool restart = BV::fdeSupportAuthRestart(&restartOk);
        if (restartOk) {
            BVIIOSSecurity security;
            security.setFde_enabled(enabled);
            security.setFde_auth_restart_supported(restart);
            client.setSecurity(security);
        }
    }

    client.setDevice_product_name(BV::IOPlatformProperty(QStringLiteral("model")));
    const QString ldapUser = BV::LoggedOnUsers::activeLDAPUser();
    if (!ldapUser.isEmpty())
        client.setLast_ldap_username(ldapUser);
}

void SystemInfoScanner::gatherSystemInfo(BVIMacOSClient& client)
{
    gatherSystemInfo(static_cast<BVIClient&>(client));
    client.setDevice_manufacturer(BV::IOPlatformProperty(QStringLiteral("manufacturer")));
    client.setRom_bios_version(BV::IORegistryEntryProperty(QStringLiteral("IODeviceTree:/rom@0"), QStringLiteral("version")));
}

BVIOperatingSystem SystemInfoScanner::gatherOperatingSystem()
{
    const OSVersion& version = OSVersion::systemVersion();
    BVIOperatingSystem system;
    system.setVersion(version.toString(false));
    system.setBuild(version.build);
    system.setType(BVIOperatingSystem::EType::macOS);
    system.setName(PlatformTools::platformDescription(PlatformTools::macPlatformConstantForVersion(version.major, version.minor),
                                                      QString()));
    bool server = QFileInfo::exists(BV::Platform::path(QStringLiteral("/System/Library/CoreServices/ServerVersion.plist")));
    if (!server) {
        const PListDocument info
            = PListDocument::fromPath(BV::Platform::path(QStringLiteral("/Applications/Server.app/Contents/Info.plist")), false);
        server = info.value(QStringLiteral("CFBundleIdentifier")).toString().startsWith(QLatin1String("com.apple.Server"));
    }
    system.setEdition(server ? QStringLiteral("Server") : QStringLiteral("Desktop"));
    return system;
}
