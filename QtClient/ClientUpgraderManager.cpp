#include "QtClient/ClientUpgraderManager.h"

#include "QtClient/DownloadManager.h"

const QString ClientUpgraderManager::kManagesUpgradeOfApp = QStringLiteral("client_upgrader");

ClientUpgraderManager::ClientUpgraderManager(QObject* parent)
    : QObject(parent)
    , downloadManager_(std::make_unique<DownloadManager>())
{
}

ClientUpgraderManager::~ClientUpgraderManager() = default;
