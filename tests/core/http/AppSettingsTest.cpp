// Proxy settings: the stored credentials, encrypted with the database key, and the factory that
// puts them on the system's proxies (on Linux taken from http_proxy and its siblings).

#include "core/http/AppSettings.h"
#include "core/crypto/BvcldCryptography.h"
#include "core/transport/GPBUtilities.h"
#include "platform/PlatformRoot.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using Protocol = gpb_server::ProxyAuthentication;

gpb_server::ProxyAuthentications records(
    const QList<std::tuple<Protocol::ProxyProtocol, const char*, quint32, const char*>>& entries)
{
    gpb_server::ProxyAuthentications record;
    for (const auto& [protocol, host, port, user] : entries) {
        gpb_server::ProxyAuthentication* entry = record.add_authentications();
        entry->set_protocol(protocol);
        entry->set_hostname(host);
        entry->set_port(port);
        entry->set_username(user);
        entry->set_password(std::string("pw-of-") + user);
    }
    return record;
}

// Answers every query with one marker proxy, to see whether a factory replaced it.
class MarkerFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery&) override
    {
        return { QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("marker.invalid"), 1) };
    }
};

const QNetworkProxyQuery kUrlQuery(QUrl(QStringLiteral("http://www.example.invalid/page")));
const QNetworkProxyQuery kTcpQuery(QStringLiteral("www.example.invalid"), 443);

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("http_proxy", "http://proxy.example.invalid:3128");
        qputenv("https_proxy", "http://proxy.example.invalid:3128");
        qunsetenv("all_proxy");
        qunsetenv("no_proxy");
        const QString certs = BV::Platform::path(QStringLiteral("/usr/local/brevane/certs"));
        QDir().mkpath(certs);
        keyFile = certs + "/db_symmetric_key.aes";
        bvtest::writeFile(keyFile, QByteArray(32, '\x07') + "\n__sep__\n" + QByteArray(16, '\x5a'));
        QNetworkProxyFactory::setApplicationProxyFactory(new MarkerFactory);
    }
    void TearDown() override { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }

    static QNetworkProxy installedFor(const QNetworkProxyQuery& query)
    {
        return QNetworkProxyFactory::proxyForQuery(query).value(0);
    }

    QString keyFile;
    bvtest::LogCapture log;
};

TEST_F(AppSettingsTest, RecordIsStoredEncryptedAndAnEmptyOneRemovesIt)
{
    const gpb_server::ProxyAuthentications record = records({ { Protocol::HTTPProtocol, "proxy.example.invalid", 3128, "amy" } });
    AppSettings::writeToSettings(record);
    const QByteArray stored = AppSettings::settings()->value("proxyConfig").toByteArray();
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_NE(stored, BV::GPBUtilities::convertToByteArray(record));
    EXPECT_FALSE(stored.contains("pw-of-amy"));

    bool ok = false;
    EXPECT_EQ(AppSettings::readFromSettings(true, &ok).SerializePartialAsString(), record.SerializePartialAsString());
    EXPECT_TRUE(ok);
    EXPECT_EQ(AppSettings::readFromSettings(keyFile).authentications(0).username(), "amy");

    AppSettings::writeToSettings({});
    EXPECT_FALSE(AppSettings::settings()->contains("proxyConfig"));
    EXPECT_EQ(AppSettings::readFromSettings(true, &ok).authentications_size(), 0);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(log.text().contains("pw-of-"));
}

TEST_F(AppSettingsTest, StoredBytesThatDoNotDecryptOrParseGiveAnEmptyRecordAndApplyNothing)
{
    struct Case {
        const char* name;
        QByteArray stored;
        bool otherKey;
    };
    const QByteArray plain = BV::GPBUtilities::convertToByteArray(
        records({ { Protocol::HTTPProtocol, "proxy.example.invalid", 3128, "amy" } }));
    const QList<Case> cases = {
        { "not a cipher text", QByteArray(16, 'x'), false },
        { "under another key", {}, true },
        { "decrypts to no record", QByteArray("\xff\xff\xff garbage"), false },
    };
    for (const Case& c : cases) {
        QByteArray stored = c.stored;
        if (c.otherKey) {
            const QString other = bvtest::testPath("other.aes");
            bvtest::writeFile(other, QByteArray(32, '\x01') + "\n__sep__\n" + QByteArray(16, '\x02'));
            stored = BV::encryptUsingDBEncryptionKeyFile(other, plain);
        } else if (c.stored.startsWith('\xff')) {
            stored = BV::encryptUsingDBEncryptionKeyFile(keyFile, c.stored);
        }
        AppSettings::settings()->setValue("proxyConfig", stored);
        const int fatalBefore = log.newMessagesOf("FATAL").size();
        bool ok = true;
        EXPECT_EQ(AppSettings::readFromSettings(true, &ok).authentications_size(), 0) << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(log.newMessagesOf("FATAL").size() - fatalBefore, 1) << c.name;

        AppSettings::setupProxies({}, true);
        const QNetworkProxy proxy = installedFor(kUrlQuery);
        EXPECT_EQ(proxy.hostName(), "proxy.example.invalid") << c.name;
        EXPECT_TRUE(proxy.user().isEmpty()) << c.name;
    }
    // A missing key file is no crash either.
    QFile::remove(keyFile);
    bool ok = true;
    EXPECT_EQ(AppSettings::readFromSettings(true, &ok).authentications_size(), 0);
    EXPECT_FALSE(ok);
}

TEST_F(AppSettingsTest, SetupFollowsTheSwitchAndPrefersTheStoredRecord)
{
    AppSettings::settings()->setValue("useSystemProxySettings", false);
    AppSettings::setupProxies(records({ { Protocol::HTTPProtocol, "proxy.example.invalid", 3128, "given" } }), true);
    EXPECT_TRUE(log.has("INFO", "Network proxy will use system settings: NO"));
    EXPECT_EQ(installedFor(kUrlQuery).hostName(), "marker.invalid");

    AppSettings::settings()->setValue("useSystemProxySettings", true);
    AppSettings::setupProxies(records({ { Protocol::HTTPProtocol, "proxy.example.invalid", 3128, "given" } }), true);
    EXPECT_TRUE(log.has("INFO", "Network proxy will use system settings: YES"));
    EXPECT_EQ(installedFor(kUrlQuery).user(), "given");

    AppSettings::writeToSettings(records({ { Protocol::HTTPProtocol, "proxy.example.invalid", 3128, "stored" } }));
    AppSettings::setupProxies(records({ { Protocol::HTTPProtocol, "proxy.example.invalid", 3128, "given" } }), true);
    const QNetworkProxy proxy = installedFor(kUrlQuery);
    EXPECT_EQ(proxy.user(), "stored");
    EXPECT_EQ(proxy.password(), "pw-of-stored");
    EXPECT_FALSE(log.text().contains("pw-of-"));
}

TEST_F(AppSettingsTest, FactoryPutsMatchingCredentialsOnTheSystemProxies)
{
    struct Case {
        const char* name;
        gpb_server::ProxyAuthentications record;
        QNetworkProxyQuery query;
        QNetworkProxy::ProxyType type;
        QString user;
    };
    const QList<Case> cases = {
        { "raw socket gets no HTTP proxy", records({ { Protocol::HTTPProtocol, "proxy.example.invalid", 3128, "amy" } }),
          kTcpQuery, QNetworkProxy::NoProxy, {} },
        { "URL request keeps it", records({}), kUrlQuery, QNetworkProxy::HttpProxy, {} },
        { "SOCKS entry skipped, later HTTP entry applies",
          records({ { Protocol::SOCKSProtocol, "proxy.example.invalid", 3128, "socks" },
                    { Protocol::HTTPProtocol, "proxy.example.invalid", 3128, "http" } }),
          kUrlQuery, QNetworkProxy::HttpProxy, "http" },
        { "SOCKS entry alone applies to none",
          records({ { Protocol::SOCKSProtocol, "proxy.example.invalid", 3128, "socks" } }), kUrlQuery,
          QNetworkProxy::HttpProxy, {} },
        { "other port or host", records({ { Protocol::HTTPProtocol, "proxy.example.invalid", 3129, "a" },
                                          { Protocol::HTTPProtocol, "PROXY.example.invalid", 3128, "b" } }),
          kUrlQuery, QNetworkProxy::HttpProxy, {} },
        { "first match wins", records({ { Protocol::HTTPProtocol, "proxy.example.invalid", 3128, "first" },
                                        { Protocol::HTTPProtocol, "proxy.example.invalid", 3128, "second" } }),
          kUrlQuery, QNetworkProxy::HttpProxy, "first" },
    };
    for (const Case& c : cases) {
        SystemWideProxyFactory factory(c.record);
        const QList<QNetworkProxy> proxies = factory.queryProxy(c.query);
        // One entry per system proxy (Qt adds a direct connection after the configured one).
        ASSERT_EQ(proxies.size(), QNetworkProxyFactory::systemProxyForQuery(c.query).size()) << c.name;
        EXPECT_EQ(proxies[0].type(), c.type) << c.name;
        EXPECT_EQ(proxies[0].user(), c.user) << c.name;
        if (c.type == QNetworkProxy::HttpProxy) {
            EXPECT_EQ(proxies[0].port(), 3128) << c.name;
        }
    }

    // A SOCKS system proxy stays for raw sockets and takes the SOCKS entry.
    qputenv("http_proxy", "socks5://socks.example.invalid:1080");
    SystemWideProxyFactory factory(records({ { Protocol::HTTPProtocol, "socks.example.invalid", 1080, "http" },
                                             { Protocol::SOCKSProtocol, "socks.example.invalid", 1080, "socks" } }));
    const QList<QNetworkProxy> proxies = factory.queryProxy(kTcpQuery);
    ASSERT_FALSE(proxies.isEmpty());
    EXPECT_EQ(proxies[0].type(), QNetworkProxy::Socks5Proxy);
    EXPECT_EQ(proxies[0].user(), "socks");

    // A host the system excludes has no proxy.
    qputenv("no_proxy", "www.example.invalid");
    EXPECT_EQ(SystemWideProxyFactory({}).queryProxy(kUrlQuery).value(0).type(), QNetworkProxy::NoProxy);
    EXPECT_FALSE(log.text().contains("pw-of-"));
}

} // namespace
