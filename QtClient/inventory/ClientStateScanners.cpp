#include "QtClient/inventory/ClientStateScanners.h"

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/catalog/Catalog.h"
#include "QtClient/servers/KioskServer.h"
#include "QtClient/connection/ClientUpgraderManager.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/policies/PolicyManager.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/DLog.h"

#include <mutex>

namespace {

BV::Catalog* catalog()
{
    return BV::Catalog::instance();
}

BV::PrefManager* settings()
{
    return BV::BVSingleton<BV::PrefManager>::instance();
}

} // namespace

FilesetScanner::FilesetScanner(QObject* parent)
    : InventoryScanner(parent)
{
    connect(catalog(), &BV::Catalog::catalogChanged, this, &InventoryScanner::startScan);
}

bool FilesetScanner::runInThread() const
{
    return false;
}

BVIMacOSClient FilesetScanner::runScanner()
{
    BVIMacOSClient record;
    const QList<BVIFileset> filesets = catalog()->getListForInventory();
    record.setFilesets(JsonObjectList<BVIFileset>(filesets.begin(), filesets.end()));
    return record;
}

BrevaneScanner::BrevaneScanner(QObject* parent)
    : InventoryScanner(parent)
{
    BV::ServerConnection* server = catalog()->serverConnection();
    connect(catalog(), &BV::Catalog::connected, this, &InventoryScanner::startScan);
    connect(catalog(), &BV::Catalog::newModelNumber, this, &InventoryScanner::startScan);
    connect(server, &BV::ServerConnection::lockStatusChanged, this, &InventoryScanner::startScan);
    connect(server->policyManager(), &PolicyManager::policyChanged, this, &InventoryScanner::startScan);
}

bool BrevaneScanner::runInThread() const
{
    return false;
}

BVIMacOSClient BrevaneScanner::runScanner()
{
    BV::Catalog* current = catalog();
    BV::ServerConnection* server = current->serverConnection();
    BVIMacOSClient record;
    const quint64 clientId = current->userId().value();
    if (clientId != 0)
        record.setBrevane_id(qint64(clientId));
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        record.setBrevane_client_name(settings()->clientName);
    }
    record.setBrevane_model_number(current->modelNumber());
    record.setBrevane_client_locked(!server->lastAllowed());
    const QList<BVIPolicy> policies = server->policyManager()->policyInfo();
    record.setPolicies(JsonObjectList<BVIPolicy>(policies.begin(), policies.end()));
    record.setSu_via_mdm(true);
    record.setIs_mdm_enrolled_from_device_perspective(ProfileHelper::isMDMEnrolled());
    return record;
}

BrevaneClientVersionScanner::BrevaneClientVersionScanner(QObject* parent)
    : InventoryScanner(parent)
{
}

bool BrevaneClientVersionScanner::runInThread() const
{
    return false;
}

BVIMacOSClient BrevaneClientVersionScanner::runScanner()
{
    const BrevaneVersion version;
    BVIMacOSClient record;
    record.setBrevane_client_version(version.toString(3));
    record.setBrevane_client_revision(version.revision());
    return record;
}

UpgraderVersionScanner::UpgraderVersionScanner(QObject* parent)
    : InventoryScanner(parent)
{
}

bool UpgraderVersionScanner::runInThread() const
{
    return false;
}

BVIMacOSClient UpgraderVersionScanner::runScanner()
{
    BVIMacOSClient record;
    ClientUpgraderManager upgrader;
    const QString version = upgrader.getInstalledUpgraderVersion();
    if (version.isEmpty()) {
        DLOG(DEBUG, "UpgraderVersionScanner: No upgrader version found");
        return record;
    }
    DLOG(DEBUG, "UpgraderVersionScanner: Found upgrader version: %1", version);
    record.setBrevane_upgrader_version(version);
    return record;
}

LoginScanner::LoginScanner(QObject* parent)
    : InventoryScanner(parent)
{
    connect(&catalog()->kioskServer(), &KioskServer::loggedInUserDataChanged, this, &InventoryScanner::startScan);
}

bool LoginScanner::runInThread() const
{
    return false;
}

void LoginScanner::slotAllowedUserDataCollectionChanged(bool)
{
    startScan();
}

BVIMacOSClient LoginScanner::runScanner()
{
    KioskServer& kiosk = catalog()->kioskServer();
    const JsonObjectList<BVIUserLogin> logins = kiosk.userLoginListSortedByLoginTime();
    QString lastUser;
    for (const BVIUserLogin& login : logins) {
        if (login.getUsername() != QLatin1String("SYSTEM")) {
            lastUser = login.getUsername();
            break;
        }
    }
    BVIMacOSClient record;
    record.setUser_logins(logins);
    // Empty, not null: the field says that no user logged in.
    record.setLast_logged_in_username(lastUser.isNull() ? QStringLiteral("") : lastUser);
    kiosk.saveData();
    return record;
}

ClientConfigurationScanner::ClientConfigurationScanner(QObject* parent)
    : InventoryScanner(parent)
{
}

ClientConfigurationScanner::~ClientConfigurationScanner()
{
    waitForScan();
}

bool ClientConfigurationScanner::expressDelivery() const
{
    return true;
}

JsonObjectList<BVIBoosterSource> ClientConfigurationScanner::gatherBoosterSourceList()
{
    JsonObjectList<BVIBoosterSource> list;
    const BV::PrefManager* prefs = settings();
    for (int slot = 0; slot < BV::PrefManager::kBoosterCount; ++slot) {
        const BV::PrefManager::Booster& booster = prefs->boosters[size_t(slot)];
        if (!booster.host.isSet())
            continue;
        BVIBoosterSource source;
        source.setAddress(booster.host.value);
        source.setPort(booster.port);
        source.setOrder_number(slot + 1);
        list.append(source);
    }
    return list;
}

BVIMacOSClient ClientConfigurationScanner::runScanner()
{
    BVIMacOSClient record;
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        const BV::PrefManager* prefs = settings();
        record.setBooster_source(gatherBoosterSourceList());
        record.setServer_address(prefs->server.value);
        record.setRoute_messages_is_used(prefs->boosterRouting);
        using Policy = BVIDesktopClient::ERemote_access_policy;
        if (!prefs->vncManaged)
            record.setRemote_access_policy(Policy::No_access);
        else
            record.setRemote_access_policy(prefs->vncPromptClient ? Policy::Attended_access_only
                                                                  : Policy::Unattended_access);
    }
    const BV::ServerConnection::UpstreamSnapshot upstream = catalog()->serverConnection()->upstreamSnapshot();
    record.setCurrent_upstream_host(upstream.host);
    record.setCurrent_upstream_port(upstream.port);
    record.setCurrent_messaging_upstream(upstream.messagingUpstream);
    return record;
}

SoftwareUpdateScanner::SoftwareUpdateScanner(QObject* parent)
    : InventoryScanner(parent)
{
}

SoftwareUpdateScanner::~SoftwareUpdateScanner()
{
    // A pool scan that has not begun yet would call a scanner that is gone.
    waitForScan();
}

BVIMacOSClient SoftwareUpdateScanner::runScanner()
{
    return {};
}
