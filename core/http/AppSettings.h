#pragma once

// Proxy settings of the HTTP layer: whether requests go through the system's proxies, and the
// credentials the server distributes for known proxies, kept encrypted with the database key in
// the application's local settings. The factory puts those credentials on the system's proxies
// it recognises.

#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QString>

#include <memory>

class SystemWideProxyFactory : public QNetworkProxyFactory {
public:
    explicit SystemWideProxyFactory(const gpb_server::ProxyAuthentications& authentications);

    // The system's proxies for the query; HTTP kinds become no proxy for raw sockets, and a
    // stored authentication of the same host, port and protocol gives its user and password.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

    static QNetworkProxy::ProxyType qProxyType(gpb_server::ProxyAuthentication::ProxyProtocol protocol);

private:
    const gpb_server::ProxyAuthentications m_authentications;
};

class AppSettings {
public:
    static constexpr const char* kUseSystemProxySettingsKey = "useSystemProxySettings";
    static constexpr const char* kProxyConfigKey = "proxyConfig";

    // Organisation "brevane", the application's name; system-wide for "bvxserver".
    static std::unique_ptr<QSettings> settings();
    static bool useSystemProxySettings();

    // Bytes that do not decrypt or parse give an empty record (with a FATAL line) and ok false.
    static gpb_server::ProxyAuthentications readFromSettings(bool encrypted, bool* ok = nullptr);
    static gpb_server::ProxyAuthentications readFromSettings(const QString& keyFile);
    // An empty record removes "proxyConfig"; otherwise stored encrypted.
    static void writeToSettings(const gpb_server::ProxyAuthentications& authentications);

    // Installs the factory with the stored record, or `proxies` when that holds none; nothing
    // when the system's proxies are not to be used.
    static void setupProxies(const gpb_server::ProxyAuthentications& proxies, bool encrypted);
};
