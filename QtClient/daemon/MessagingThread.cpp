#include "QtClient/daemon/MessagingThread.h"

#include "QtClient/catalog/Catalog.h"
#include "QtClient/servers/KioskServer.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/daemon/MainController.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/net/ClientSecurity.h"

namespace BV {

MessagingThread::MessagingThread(msg::MessagingControllerBase* bus, MainController* parent)
    : QThread(parent)
    , m_mainController(parent)
    , m_handler(bus, nullptr)
{
    setObjectName(QStringLiteral("Messaging"));
    connect(Catalog::instance()->serverConnection(), &ServerConnection::userIdChanged, &m_handler,
            &client::ClientSubscriptionController::onUserIdChanged);
    m_handler.moveToThread(this);
}

MessagingThread::~MessagingThread()
{
    quit();
    wait();
}

void MessagingThread::run()
{
    using client::ClientSubscriptionController;
    connect(&m_handler, &ClientSubscriptionController::prkChanged, m_mainController, &MainController::onPrkChanged);
    connect(&m_handler, &ClientSubscriptionController::onConnectUpdateController, BVSingleton<StatusServer>::instance(),
            &StatusServer::connectToUpdateController, Qt::DirectConnection);
    connect(&m_handler, &ClientSubscriptionController::crlChanged, ClientSecurity::instance(), &Security::getCRL);
    connect(&m_handler, &ClientSubscriptionController::verifyRequested, this,
            [] { BVSingleton<PrefManager>::instance()->verifyRequested = true; });
    connect(&m_handler, &ClientSubscriptionController::newTvSessionRequested, &Catalog::instance()->kioskServer(),
            &KioskServer::tvSessionRequested, Qt::DirectConnection);
    connect(&m_handler, &ClientSubscriptionController::tvRolloutKeyRequested, m_mainController,
            &MainController::onTvRolloutKeyRequested);
    exec();
}

} // namespace BV
