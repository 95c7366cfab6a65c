#include "core/net/NetworkLayer.h"

#include "core/bus/Message.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Ucgid.h"
#include "core/foundation/VariantHelpers.h"
#include "core/inventory_query/InventoryQueryMetaTypes.h"
#include "core/inventory_schema/InventorySchemaMetaTypes.h"

#include <QList>
#include <QMetaType>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QVariant>

#include <nats/nats.h>

#include <openssl/crypto.h>

#include <vector>

void initMetaTypesAndNetworkLayer(bool installMessageHandler, QSslSocket::PeerVerifyMode mode)
{
    if (installMessageHandler)
        dlog_install_qt_message_handler();

    qRegisterMetaType<QList<ucgid_t>>("QList<ucgid_t>");
    if (!QMetaType::hasRegisteredConverterFunction<QList<ucgid_t>, QList<QVariant>>())
        QMetaType::registerConverter<QList<ucgid_t>, QList<QVariant>>([](const QList<ucgid_t>& ids) {
            return convertIdVectorToVariantList(std::vector<ucgid_t>(ids.cbegin(), ids.cend()));
        });
    registerInventorySchemaMetaTypes();
    registerInventoryQueryMetaTypes();
    qRegisterMetaType<Action>("Action");
    msg::registerMessageMetaType();
    qRegisterMetaType<msg::Subject>("msg::Subject");
    qRegisterMetaType<ucgid_t>("ucgid_t");

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(mode);
    configuration.setSslOption(QSsl::SslOptionDisableEmptyFragments, true);
    configuration.setSslOption(QSsl::SslOptionDisableCompression, true);
    QSslConfiguration::setDefaultConfiguration(configuration);

    QNetworkProxyFactory::setUseSystemConfiguration(false);

    nats_Open(-1);
}

void keepTlsLibraryThroughExit()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
