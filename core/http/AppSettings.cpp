#include "core/http/AppSettings.h"

#include "core/crypto/BvcldCryptography.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/transport/GPBUtilities.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <exception>
#include <functional>

namespace {

QString appName()
{
    const QString name = QCoreApplication::applicationName();
    if (!name.isEmpty())
        return name;
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
}

bool isHttpKind(QNetworkProxy::ProxyType type)
{
    return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::HttpCachingProxy
        || type == QNetworkProxy::FtpCachingProxy;
}

gpb_server::ProxyAuthentications readRecord(const std::function<QByteArray(const QByteArray&)>& decrypt,
                                            bool* ok)
{
    if (ok)
        *ok = true;
    const QByteArray stored = AppSettings::settings()->value(AppSettings::kProxyConfigKey).toByteArray();
    gpb_server::ProxyAuthentications record;
    if (stored.isEmpty())
        return record;
    QByteArray bytes;
    try {
        bytes = decrypt(stored);
    } catch (const std::exception& error) {
        DLOG(FATAL, "[%1] Cannot decrypt the stored proxy configuration: %2", "readFromSettings", error.what());
        if (ok)
            *ok = false;
        return record;
    }
    // The decryption logs its own failure and gives nothing.
    if (bytes.isEmpty() || !BV::GPBUtilities::parseMessage(record, bytes)) {
        if (!bytes.isEmpty())
            DLOG(FATAL, "[%1] The stored proxy configuration does not parse", "readFromSettings");
        record.Clear();
        if (ok)
            *ok = false;
    }
    return record;
}

} // namespace

SystemWideProxyFactory::SystemWideProxyFactory(const gpb_server::ProxyAuthentications& authentications)
    : m_authentications(authentications)
{
}

QNetworkProxy::ProxyType SystemWideProxyFactory::qProxyType(gpb_server::ProxyAuthentication::ProxyProtocol protocol)
{
    switch (protocol) {
    case gpb_server::ProxyAuthentication::HTTPProtocol:
        return QNetworkProxy::HttpProxy;
    case gpb_server::ProxyAuthentication::SOCKSProtocol:
        return QNetworkProxy::Socks5Proxy;
    }
    return QNetworkProxy::NoProxy;
}

QList<QNetworkProxy> SystemWideProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(query);
    DLOG(TRACE, "%1 sys proxies, checking network proxy query for url: %2", system.size(), query.url());
    QList<QNetworkProxy> result;
    for (const QNetworkProxy& proxy : system) {
        if (proxy.type() == QNetworkProxy::NoProxy
            || (query.queryType() != QNetworkProxyQuery::UrlRequest && isHttpKind(proxy.type()))) {
            result.append(QNetworkProxy(QNetworkProxy::NoProxy));
            continue;
        }
        QNetworkProxy copy = proxy;
        for (const gpb_server::ProxyAuthentication& authentication : m_authentications.authentications()) {
            if (QString::fromStdString(authentication.hostname()) == proxy.hostName()
                && authentication.port() == proxy.port() && qProxyType(authentication.protocol()) == proxy.type()) {
                copy.setUser(QString::fromStdString(authentication.username()));
                copy.setPassword(QString::fromStdString(authentication.password()));
                DLOG(TRACE, "REPLACED PROXY for type %1, hostname: %2, will use user: %3", int(proxy.type()),
                     proxy.hostName(), copy.user());
                break;
            }
        }
        result.append(copy);
    }
    return result;
}

std::unique_ptr<QSettings> AppSettings::settings()
{
    const QString application = appName();
    const QSettings::Scope scope
        = application == QLatin1String("bvxserver") ? QSettings::SystemScope : QSettings::UserScope;
    return BV::Utilities::localSettings(scope, QStringLiteral("brevane"), application);
}

bool AppSettings::useSystemProxySettings()
{
    return settings()->value(kUseSystemProxySettingsKey, true).toBool();
}

gpb_server::ProxyAuthentications AppSettings::readFromSettings(bool encrypted, bool* ok)
{
    return readRecord(
        [encrypted](const QByteArray& stored) { return encrypted ? BV::decryptUsingDBEncryptionKey(stored) : stored; },
        ok);
}

gpb_server::ProxyAuthentications AppSettings::readFromSettings(const QString& keyFile)
{
    return readRecord(
        [&keyFile](const QByteArray& stored) { return BV::decryptUsingDBEncryptionKeyFile(keyFile, stored); },
        nullptr);
}

void AppSettings::writeToSettings(const gpb_server::ProxyAuthentications& authentications)
{
    const QByteArray bytes = BV::GPBUtilities::convertToByteArray(authentications);
    const std::unique_ptr<QSettings> store = settings();
    if (bytes.isEmpty())
        store->remove(kProxyConfigKey);
    else
        store->setValue(kProxyConfigKey, BV::encryptUsingDBEncryptionKey(bytes));
    store->sync();
}

void AppSettings::setupProxies(const gpb_server::ProxyAuthentications& proxies, bool encrypted)
{
    const bool useSystem = useSystemProxySettings();
    DLOG(INFO, "Network proxy will use system settings: %1", useSystem ? "YES" : "NO");
    if (!useSystem)
        return;
    gpb_server::ProxyAuthentications record = readFromSettings(encrypted);
    if (record.authentications_size() == 0)
        record = proxies;
    QNetworkProxyFactory::setApplicationProxyFactory(new SystemWideProxyFactory(record));
}
