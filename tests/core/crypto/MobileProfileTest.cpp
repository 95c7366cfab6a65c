#include "core/crypto/MobileProfile.h"

#include "tests/core/crypto/CryptoTestFiles.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

using namespace cryptotest;

namespace {

QVariantMap payload(const QString& type, const QVariantMap& more = {})
{
    QVariantMap map = more;
    map.insert(QStringLiteral("PayloadType"), type);
    return map;
}

PListDocument profile(const QVariantList& content)
{
    PListDocument doc;
    doc.insert(QStringLiteral("PayloadIdentifier"), QStringLiteral("com.example.profile"));
    doc.insert(QStringLiteral("PayloadContent"), content);
    return doc;
}

QByteArray signedFile(const CertFiles& signer, const QByteArray& content)
{
    const QString contentPath = bvtest::testPath("content.mobileconfig");
    bvtest::writeFile(contentPath, content);
    return opensslOutput({ "cms", "-sign", "-nodetach", "-outform", "DER", "-in", contentPath, "-signer",
                           signer.certPath, "-inkey", signer.keyPath });
}

} // namespace

TEST(MobileProfileTest, ProfileFilesSignedOrNot)
{
    PListDocument doc;
    doc.insert(QStringLiteral("PayloadIdentifier"), QStringLiteral("com.example.wifi"));
    doc.insert(QStringLiteral("PayloadDisplayName"), QStringLiteral("Wi-Fi"));
    doc.insert(QStringLiteral("PayloadDescription"), QStringLiteral("Office network"));
    doc.insert(QStringLiteral("PayloadScope"), QStringLiteral("User"));
    const QByteArray xml = doc.toData(true);

    CertificateSet certs;
    const QString signedPath = bvtest::testPath("signed.mobileconfig");
    bvtest::writeFile(signedPath, signedFile(certs.client(), xml));
    const QString plainPath = bvtest::testPath("plain.mobileconfig");
    bvtest::writeFile(plainPath, xml);

    const struct {
        const char* name;
        QString path;
        bool wasSigned;
    } cases[] = { { "signed", signedPath, true }, { "plain", plainPath, false } };
    for (const auto& c : cases) {
        bool wasSigned = !c.wasSigned;
        PListDocument read = getMobileProfilePayload(c.path, &wasSigned);
        EXPECT_EQ(wasSigned, c.wasSigned) << c.name;
        EXPECT_EQ(getMobileProfilePayloadIdentifier(read), "com.example.wifi") << c.name;
        EXPECT_EQ(getMobileProfilePayloadDisplayName(read), "Wi-Fi") << c.name;
        EXPECT_EQ(getMobileProfilePayloadDescription(read), "Office network") << c.name;
        EXPECT_EQ(getMobileProfilePayloadScope(read), "User") << c.name;
        EXPECT_EQ(getMobileProfilePayloadIdentifierFromFile(c.path), "com.example.wifi") << c.name;
        setMobileProfilePayloadScope(read, QStringLiteral("System"));
        EXPECT_EQ(getMobileProfilePayloadScope(read), "System") << c.name;
    }

    bool wasSigned = true;
    EXPECT_TRUE(getMobileProfilePayload(signedFile(certs.client(), xml), &wasSigned).contains("PayloadScope"));
    EXPECT_TRUE(wasSigned);
    EXPECT_TRUE(getMobileProfilePayload(QByteArray("not a property list"), &wasSigned).isEmpty());
    EXPECT_FALSE(wasSigned);
    EXPECT_TRUE(getMobileProfilePayloadIdentifier(PListDocument()).isEmpty());
}

TEST(MobileProfileTest, MissingLargeAndSpecialFilesReadAsEmpty)
{
    PListDocument doc;
    doc.insert(QStringLiteral("PayloadIdentifier"), QStringLiteral("com.example.big"));
    doc.insert(QStringLiteral("Padding"), QString(17 * 1024 * 1024, QLatin1Char('x')));
    const QString big = bvtest::testPath("big.mobileconfig");
    bvtest::writeFile(big, doc.toData(false));
    const QString fifo = bvtest::testPath("fifo.mobileconfig");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const struct {
        const char* name;
        QString path;
        bool warns;
    } cases[] = {
        { "missing", bvtest::testPath("missing.mobileconfig"), false },
        { "larger than 16 MiB", big, true },
        { "FIFO", fifo, true },
        { "folder", bvtest::testPath(""), true },
    };
    for (const auto& c : cases) {
        bvtest::LogCapture log;
        bool wasSigned = true;
        EXPECT_TRUE(getMobileProfilePayload(c.path, &wasSigned).isEmpty()) << c.name;
        EXPECT_FALSE(wasSigned) << c.name;
        EXPECT_TRUE(getMobileProfilePayloadIdentifierFromFile(c.path).isEmpty()) << c.name;
        EXPECT_EQ(!log.messagesOf("WARN").isEmpty(), c.warns) << c.name;
    }
}

TEST(MobileProfileTest, PayloadQuestions)
{
    const QVariantMap vault = payload("com.apple.MCX.FileVault2",
                                      { { "PayloadDisplayName", "Disk Encryption" }, { "DEConfigurationName", "FV" } });
    const struct {
        const char* name;
        QVariantList content;
        bool commands;
        bool de;
        QString configurationName;
        bool vpn;
        QString vpnId;
    } cases[] = {
        { "no payloads", {}, false, false, "untouched", false, "untouched" },
        { "commands", { payload(kCommandPolicyPayloadType) }, true, false, "untouched", false, "untouched" },
        { "commands in other case", { payload(kCommandPolicyPayloadType.toUpper()) }, false, false, "untouched", false,
          "untouched" },
        { "disk encryption", { vault }, false, true, "FV", false, "untouched" },
        { "FileVault in other case",
          { payload("com.apple.mcx.filevault2", { { "PayloadDisplayName", "Disk Encryption" } }) }, false, false,
          "untouched", false, "untouched" },
        { "FileVault of another name", { payload("com.apple.MCX.FileVault2", { { "PayloadDisplayName", "Other" } }) },
          false, false, "untouched", false, "untouched" },
        { "disk encryption without a name",
          { payload("com.apple.MCX.FileVault2", { { "PayloadDisplayName", "Disk Encryption" } }) }, false, true, "",
          false, "untouched" },
        { "two per-app VPNs, the first wins",
          { payload("com.apple.vpn.managed.applayer", { { "VPNUUID", "first" } }),
            payload("com.apple.vpn.managed.applayer", { { "VPNUUID", "second" } }) },
          false, false, "untouched", true, "first" },
        { "per-app VPN without an identifier", { payload("com.apple.vpn.managed.applayer") }, false, false,
          "untouched", true, "" },
        { "elements that are no dictionary are skipped",
          { QStringLiteral("text"), QVariantList { 1 }, 7, payload(kCommandPolicyPayloadType), vault }, true, true,
          "FV", false, "untouched" },
    };
    for (const auto& c : cases) {
        const PListDocument doc = profile(c.content);
        EXPECT_EQ(MobileProfileContainsCommands(doc), c.commands) << c.name;
        QString configurationName = QStringLiteral("untouched");
        EXPECT_EQ(MobileProfileContainsDEPayload(doc, configurationName), c.de) << c.name;
        EXPECT_EQ(configurationName, c.configurationName) << c.name;
        QString vpnId = QStringLiteral("untouched");
        EXPECT_EQ(MobileProfileContainsPerAppVPNPayload(doc, vpnId), c.vpn) << c.name;
        EXPECT_EQ(vpnId, c.vpnId) << c.name;
    }

    // "PayloadContent" that is no array holds no payloads.
    PListDocument notAnArray;
    notAnArray.insert(QStringLiteral("PayloadContent"), payload(kCommandPolicyPayloadType));
    EXPECT_FALSE(MobileProfileContainsCommands(notAnArray));
}

TEST(MobileProfileTest, PerAppPayloadsByTypeAndKey)
{
    const PListDocument doc = profile({
        payload("com.apple.webcontent-filter", { { "ContentFilterUUID", "filter" }, { "VPNUUID", "wrong key" } }),
        payload("com.apple.dnsProxy.managed", { { "DNSProxyUUID", "proxy" } }),
        payload("com.apple.relay.managed", { { "RelayUUID", "relay" } }),
    });
    QString filter, proxy, relay, vpn = QStringLiteral("untouched");
    EXPECT_TRUE(MobileProfileContainsContentFilterPayload(doc, filter));
    EXPECT_TRUE(MobileProfileContainsDNSProxyPayload(doc, proxy));
    EXPECT_TRUE(MobileProfileContainsRelayPayload(doc, relay));
    EXPECT_FALSE(MobileProfileContainsPerAppVPNPayload(doc, vpn));
    EXPECT_EQ(QStringList({ filter, proxy, relay, vpn }), QStringList({ "filter", "proxy", "relay", "untouched" }));
}

TEST(MobileProfileTest, VpnIdentifiersOfDependentPayloads)
{
    const struct {
        const char* name;
        QVariantList content;
        QStringList before;
        bool result;
        QStringList after;
    } cases[] = {
        { "mail without a VPN", { payload("com.apple.mail.managed") }, {}, true, {} },
        { "two accounts, one VPN",
          { payload("com.apple.caldav.account", { { "VPNUUID", "A" } }),
            payload("com.apple.carddav.account", { { "VPNUUID", "A" } }) },
          {}, true, { "A" } },
        { "listed before the call", { payload("com.apple.eas.account", { { "VPNUUID", "A" } }) }, { "A" }, true,
          { "A" } },
        { "case-sensitive identifiers",
          { payload("com.apple.ldap.account", { { "VPNUUID", "a" } }),
            payload("com.apple.google-oauth", { { "VPNUUID", "B" } }),
            payload("com.apple.subscribedcalendar.account") },
          { "A" }, true, { "A", "a", "B" } },
        { "other payload types", { payload("com.apple.wifi.managed", { { "VPNUUID", "A" } }) }, {}, false, {} },
    };
    for (const auto& c : cases) {
        QStringList identifiers = c.before;
        EXPECT_EQ(MobileProfileVPNUUIDsInPayloads(profile(c.content), identifiers), c.result) << c.name;
        EXPECT_EQ(identifiers, c.after) << c.name;
    }
}
