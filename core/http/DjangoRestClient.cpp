#include "core/http/DjangoRestClient.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"

#include <QMutexLocker>
#include <QTimerEvent>

const QString DjangoRestClient::kCheckOnlinePath = QStringLiteral("check_online/");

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
    {
        QMutexLocker locker(&g_restClientMutex);
        if (m_sharedSecret == secret)
            return;
        m_sharedSecret = secret;
    }
    DLOG(DEBUG, "%1 shared secret changed.", metaObject()->className());
    emit configurationChanged(configuration());
}

void DjangoRestClient::configure(const QString& host, int port, const QString& sharedSecret, bool checkOnline)
{
    bool changed = false;
    {
        QMutexLocker locker(&g_restClientMutex);
        changed = m_host != host || m_port != port || m_sharedSecret != sharedSecret;
    }
    if (changed) {
        setHost(host);
        setPort(port);
        {
            QMutexLocker locker(&g_restClientMutex);
            m_sharedSecret = sharedSecret;
        }
        DLOG(DEBUG, "%1 configuration changed to %2:%3", metaObject()->className(), host, port);
        emit configurationChanged(configuration());
        m_online = false;
        emit statusChanged(false);
    }
    if (checkOnline)
        checkOnlineNow();
    else
        emit stopTimerLater();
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
    connect(other, &DjangoRestClient::statusChanged, this, &DjangoRestClient::slotBoundServiceIsOnline);
    m_online = other->isOnline();
    configure(other->configuration(), false);
    connect(other, &DjangoRestClient::configurationChanged, this,
            [this](const gpb_server::DjangoServerData& data) { configure(data, false); });
}

void DjangoRestClient::runIfOnline()
{
}

void DjangoRestClient::checkOnlineNow()
{
    checkOnline(this, &DjangoRestClient::slotCheckOnline);
}

void DjangoRestClient::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_checkTimer.timerId()) {
        RestClient::timerEvent(event);
        return;
    }
    m_checkTimer.stop();
    checkOnlineNow();
}

void DjangoRestClient::slotStopTimer()
{
    m_checkTimer.stop();
}

void DjangoRestClient::slotBoundServiceIsOnline(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    emit statusChanged(online);
}

void DjangoRestClient::slotCheckOnline(const NetworkReply& reply)
{
    const bool wasOnline = m_online;
    if (!reply.errorString.isEmpty())
        DLOG(INFO, "%1::%2 status code %3 %4 (old status %5)", metaObject()->className(), "slotCheckOnline", reply.statusCode,
             reply.errorMessage(), wasOnline);
    if (wasOnline && !m_skipMark) {
        m_skipMark = true;
    } else {
        m_skipMark = false;
        m_online = reply.errorString.isEmpty();
        m_lastServerCertificate = reply.peerCertificate;
        if (!m_online)
            m_lastError = reply.errorMessage();
        if (m_online != wasOnline) {
            emit statusChanged(m_online);
            if (m_online)
                runIfOnline();
        }
    }
    m_checkTimer.start(m_checkIntervalMs, Qt::CoarseTimer, this);
}
