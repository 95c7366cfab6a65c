#include "core/http/DjangoRestClient.h"

DjangoRestClient::DjangoRestClient(const QString& host, int port, const QString& pathPrefix, bool verifyPeer)
    : RestClient(host, port, pathPrefix, verifyPeer)
{
    register_gpb_server_meta_types();
    connect(this, &DjangoRestClient::stopTimerLater, this, &DjangoRestClient::slotStopTimer, Qt::QueuedConnection);
}

DjangoRestClient::~DjangoRestClient() = default;

gpb_server::DjangoServerData DjangoRestClient::configuration() const
{
    gpb_server::DjangoServerData data;
    QMutexLocker locker(&g_restClientMutex);
    data.set_host(m_host.toStdString());
    data.set_server_ssl_port(m_port);
    data.set_shared_secret(m_sharedSecret.toStdString());
    return data;
}

void DjangoRestClient::setSharedSecret(const QString& secret)
{
    RestClient::setSharedSecret(secret);
}

void DjangoRestClient::configure(const QString& host, int port, const QString& sharedSecret, bool checkOnline)
{
    Q_UNUSED(host);
    Q_UNUSED(port);
    Q_UNUSED(sharedSecret);
    Q_UNUSED(checkOnline);
}

void DjangoRestClient::configure(const gpb_server::DjangoServerData& data, bool checkOnline)
{
    configure(QString::fromStdString(data.host()), data.server_ssl_port(), QString::fromStdString(data.shared_secret()),
              checkOnline);
}

void DjangoRestClient::configure(const gpb_server::Preferences& preferences, bool checkOnline)
{
    configure(preferences.inventorysettings(), checkOnline);
}

void DjangoRestClient::bindToDjangoRestClient(DjangoRestClient* other)
{
    Q_UNUSED(other);
}

void DjangoRestClient::runIfOnline()
{
}

void DjangoRestClient::timerEvent(QTimerEvent* event)
{
    RestClient::timerEvent(event);
}

void DjangoRestClient::slotStopTimer()
{
    m_checkTimer.stop();
}

void DjangoRestClient::slotBoundServiceIsOnline(bool online)
{
    Q_UNUSED(online);
}

void DjangoRestClient::startCheck()
{
}

void DjangoRestClient::slotCheckOnline(const NetworkReply& reply)
{
    Q_UNUSED(reply);
}
