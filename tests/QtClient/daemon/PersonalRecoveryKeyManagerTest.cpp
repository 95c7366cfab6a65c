// The personal recovery key store: the fetch from the MDM service, the encrypted owner-only
// store file, its two readable forms and the property list handed to the authenticated restart.

#include "QtClient/daemon/PersonalRecoveryKeyManager.h"

#include "core/crypto/KeyCryptography.h"
#include "core/plist/PListDocument.h"
#include "tests/QtClient/daemon/RecoveryKeyFixture.h"
#include "tests/support/LogCapture.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>

namespace {

using bvtest::ScriptedReply;

const char kKey[] = "ABCD-EFGH-IJKL-MNOP";

class PersonalRecoveryKeyManagerTest : public bvtest::HttpTest {
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        ASSERT_TRUE(keys.provision());
        bvtest::useMdmService(server);
    }

    // One fetch, until its reply was handled.
    void fetch(BV::PersonalRecoveryKeyManager& manager, int exchangesBefore = 0)
    {
        manager.fetchPersonalRecoveryKey();
        ASSERT_TRUE(network.waitForExchanges(exchangesBefore + 1));
    }

    static QByteArray storeBytes() { return bvtest::readFile(bvtest::recoveryKeyStorePath()); }

    // Writes a store holding the value as it is, as another writer would have.
    static void writeStore(const QByteArray& value)
    {
        QSettings settings(bvtest::recoveryKeyStorePath(), QSettings::IniFormat);
        settings.setValue(QLatin1String(BV::PersonalRecoveryKeyManager::kStoreKey), value);
    }

    bvtest::DaemonKeyFiles keys;
    bvtest::WatchingNetworkManager network;
    bvtest::LogCapture log { TRACE };
    BV::PersonalRecoveryKeyManager manager;
};

TEST_F(PersonalRecoveryKeyManagerTest, TheFetchedReplyIsStoredEncryptedAndOwnerOnly)
{
    server.route("GET", bvtest::recoveryKeyRoute(),
                 ScriptedReply::json(200, QByteArray(R"({"prk":")") + kKey + R"(","escrowed":"2026-12-01"})"));
    const mode_t previousMask = ::umask(0);
    fetch(manager);
    ::umask(previousMask);

    ASSERT_EQ(server.requestCount(), 1);
    const bvtest::RecordedRequest sent = server.requests()[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.header("Authorization"), QByteArray("mdm-secret").toBase64());
    EXPECT_TRUE(sent.body.isEmpty());

    const QString path = bvtest::recoveryKeyStorePath();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "owner-only also under umask 0";
    const QByteArray bytes = storeBytes();
    EXPECT_TRUE(bytes.startsWith("[General]\npersonal_recovery_key=")) << bytes.constData();
    EXPECT_FALSE(bytes.contains(kKey));
    EXPECT_FALSE(bytes.contains("escrowed"));
    EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).entryList(QStringList { ".prk-*", "prk.ini.*" },
                                                                 QDir::AllEntries | QDir::Hidden)
                    .isEmpty())
        << "no scratch file is left beside the store";

    // The whole object is kept, as it came, and decrypts with the symmetric key file.
    SymmetricKeyCryptography reference;
    reference.initWithAES(keys.symmetricPath);
    const QSettings stored(path, QSettings::IniFormat);
    EXPECT_EQ(reference.decrypt(stored.value("personal_recovery_key").toByteArray()),
              QByteArray(R"({"escrowed":"2026-12-01","prk":")") + kKey + "\"}");
    EXPECT_EQ(manager.loadAndDecryptData().toMap().value("prk").toString(), kKey);

    EXPECT_TRUE(log.has("INFO", "[encryptAndStoreData] New Personal Recovery Key data stored in " + path));
    EXPECT_FALSE(log.text().contains(kKey)) << "no log line holds the key, TRACE included";
}

TEST_F(PersonalRecoveryKeyManagerTest, TheKeyListHoldsOnlyThePassword)
{
    manager.encryptAndStoreData(QVariantMap { { "prk", kKey }, { "serial", "C02X" } });
    const QByteArray keyList = manager.loadPersonalRecoveryKey();
    EXPECT_TRUE(keyList.startsWith("<?xml")) << keyList.constData();
    const QVariantMap document = PListDocument(keyList);
    EXPECT_EQ(document, (QVariantMap { { "Password", kKey } }));
    EXPECT_FALSE(log.text().contains(kKey));
}

// Replies that must leave the stored key as it was.
TEST_F(PersonalRecoveryKeyManagerTest, RepliesWithoutAKeyKeepTheStore)
{
    const struct {
        const char* name;
        ScriptedReply reply;
        const char* fatalPrefix; // null: no FATAL line
    } cases[] = {
        { "not JSON", ScriptedReply::text(200, "prk=NEW-KEY"), "[fetchPersonalRecoveryKey] The reply holds no personal recovery key" },
        { "JSON without prk", ScriptedReply::json(200, R"({"key":"NEW-KEY"})"),
          "[fetchPersonalRecoveryKey] The reply holds no personal recovery key" },
        { "prk not a text", ScriptedReply::json(200, R"({"prk":42})"),
          "[fetchPersonalRecoveryKey] The reply holds no personal recovery key" },
        { "empty prk", ScriptedReply::json(200, R"({"prk":""})"),
          "[fetchPersonalRecoveryKey] The reply holds no personal recovery key" },
        { "a list", ScriptedReply::json(200, R"([{"prk":"NEW-KEY"}])"),
          "[fetchPersonalRecoveryKey] The reply holds no personal recovery key" },
        { "no key escrowed", ScriptedReply::json(404, R"({"detail":"Not found."})"), nullptr },
        { "server error", ScriptedReply::json(500, R"({"detail":"database down"})"),
          "[fetchPersonalRecoveryKey] Error loading PRK for the device: " },
    };
    manager.encryptAndStoreData(QVariantMap { { "prk", kKey } });
    const QByteArray before = storeBytes();
    ASSERT_FALSE(before.isEmpty());

    int exchanges = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        server.route("GET", bvtest::recoveryKeyRoute(), test.reply);
        bvtest::LogCapture caseLog;
        fetch(manager, exchanges++);

        EXPECT_EQ(storeBytes(), before);
        const QStringList fatal = bvtest::linesOf(caseLog, "FATAL");
        EXPECT_TRUE(bvtest::linesOf(caseLog, "INFO").filter("stored").isEmpty());
        if (!test.fatalPrefix) {
            EXPECT_TRUE(fatal.isEmpty() && bvtest::linesOf(caseLog, "WARN").isEmpty()
                        && bvtest::linesOf(caseLog, "INFO").isEmpty())
                << caseLog.text().constData();
            continue;
        }
        ASSERT_EQ(fatal.size(), 1) << caseLog.text().constData();
        EXPECT_TRUE(fatal[0].startsWith(QLatin1String(test.fatalPrefix))) << fatal[0].toStdString();
        if (test.reply.status == 500) {
            EXPECT_TRUE(fatal[0].endsWith(": database down")) << fatal[0].toStdString();
        }
    }
    EXPECT_EQ(manager.loadAndDecryptData().toMap().value("prk").toString(), kKey);
    EXPECT_EQ(server.requestCount(), exchanges);
}

TEST_F(PersonalRecoveryKeyManagerTest, TwoFetchesStoreTheSecondReplyAlone)
{
    server.route("GET", bvtest::recoveryKeyRoute(),
                 QList<ScriptedReply> { ScriptedReply::json(200, R"({"prk":"FIRST-KEY","first":true})"),
                                        ScriptedReply::json(200, R"({"prk":"SECOND-KEY"})") });
    fetch(manager);
    fetch(manager, 1);

    EXPECT_EQ(manager.loadAndDecryptData(), QVariant(QVariantMap { { "prk", "SECOND-KEY" } }));
    const QSettings stored(bvtest::recoveryKeyStorePath(), QSettings::IniFormat);
    EXPECT_EQ(stored.allKeys(), QStringList { "personal_recovery_key" });
}

// A fetch that ends without a reply, or with the cancelled one, keeps the stored key.
TEST_F(PersonalRecoveryKeyManagerTest, ACancelledFetchKeepsTheStore)
{
    server.route("GET", bvtest::recoveryKeyRoute(), ScriptedReply::stalling());
    manager.encryptAndStoreData(QVariantMap { { "prk", kKey } });
    const QByteArray before = storeBytes();

    {
        // The daemon quits: the manager goes with its controller while the reply is awaited.
        BV::PersonalRecoveryKeyManager leaving;
        leaving.fetchPersonalRecoveryKey();
        ASSERT_TRUE(server.waitForRequestCount(1));
    }
    ASSERT_TRUE(network.waitForExchanges(1));
    EXPECT_EQ(storeBytes(), before);

    // The network thread stops under a request in flight.
    bvtest::LogCapture caseLog;
    manager.fetchPersonalRecoveryKey();
    ASSERT_TRUE(server.waitForRequestCount(2));
    network.clean();
    ASSERT_TRUE(network.waitForExchanges(2));
    EXPECT_EQ(storeBytes(), before);
    EXPECT_TRUE(bvtest::linesOf(caseLog, "INFO").filter("stored").isEmpty());
    EXPECT_EQ(manager.loadAndDecryptData().toMap().value("prk").toString(), kKey);
}

// What each stored value loads as.
TEST_F(PersonalRecoveryKeyManagerTest, StoredFormsLoad)
{
    SymmetricKeyCryptography symmetric;
    symmetric.initWithAES(keys.symmetricPath);
    // RSA blocks are whole AES blocks: take a ciphertext whose AES padding check fails, as it
    // does for all but about one in 256.
    QByteArray legacy;
    for (int attempt = 0; attempt < 20 && legacy.isEmpty(); ++attempt) {
        legacy = keys.encryptForPrivateKey(R"({"prk":"LEGACY-KEY"})");
        try {
            symmetric.decrypt(legacy);
            legacy.clear();
        } catch (const std::runtime_error&) {
        }
    }
    ASSERT_FALSE(legacy.isEmpty());

    const struct {
        const char* name;
        QByteArray stored; // null: no store file
        QByteArray password; // null: no key list
        const char* fatal;   // null: nothing logged at FATAL
    } cases[] = {
        { "nothing stored", QByteArray(), QByteArray(), nullptr },
        { "symmetric", symmetric.encrypt(R"({"prk":"CURRENT-KEY"})"), "CURRENT-KEY", nullptr },
        { "private key only", legacy, "LEGACY-KEY", nullptr },
        { "object without prk", symmetric.encrypt(R"({"key":"X"})"), "", nullptr },
        { "encrypted empty text", symmetric.encrypt(""), QByteArray(), nullptr },
        // Not whole blocks of either cipher.
        { "neither key decrypts", QByteArray(17, '\x17'), QByteArray(),
          "[loadAndDecryptData] Error loading personal recovery key: " },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QFile::remove(bvtest::recoveryKeyStorePath());
        if (!test.stored.isNull())
            writeStore(test.stored);
        bvtest::LogCapture caseLog;

        const QByteArray keyList = manager.loadPersonalRecoveryKey();
        if (test.password.isNull()) {
            EXPECT_TRUE(keyList.isEmpty()) << keyList.constData();
            EXPECT_TRUE(manager.loadAndDecryptData().isNull());
        } else {
            const QVariantMap document = PListDocument(keyList);
            EXPECT_EQ(document, (QVariantMap { { "Password", QString::fromUtf8(test.password) } }));
        }
        const QStringList fatal = bvtest::linesOf(caseLog, "FATAL");
        if (test.fatal) {
            ASSERT_FALSE(fatal.isEmpty());
            EXPECT_TRUE(fatal[0].startsWith(QLatin1String(test.fatal))) << fatal[0].toStdString();
        } else {
            EXPECT_TRUE(fatal.isEmpty()) << fatal.join('\n').toStdString();
        }
    }
}

// Without the symmetric key file nothing is stored, and what was there stays.
TEST_F(PersonalRecoveryKeyManagerTest, AStoreWithoutTheKeyFileKeepsTheOldFile)
{
    writeStore("stored before");
    const QByteArray before = storeBytes();
    ASSERT_TRUE(QFile::remove(keys.symmetricPath));

    manager.encryptAndStoreData(QVariantMap { { "prk", kKey } });
    EXPECT_EQ(storeBytes(), before);
    EXPECT_TRUE(log.has("FATAL", "[encryptAndStoreData] Error storing personal recovery key: Cannot open db "
                                 "encryption key file "
                                     + keys.symmetricPath))
        << log.text().constData();
}

TEST_F(PersonalRecoveryKeyManagerTest, AStoreThatCannotBeReplacedIsLogged)
{
    const QString path = bvtest::recoveryKeyStorePath();
    ASSERT_TRUE(QDir().mkpath(path + "/occupied"));
    manager.encryptAndStoreData(QVariantMap { { "prk", kKey } });
    EXPECT_TRUE(log.has("FATAL", "[encryptAndStoreData] Error storing personal recovery key: Cannot write " + path));
    EXPECT_TRUE(QFileInfo(path + "/occupied").isDir());
    EXPECT_TRUE(bvtest::linesOf(log, "INFO").filter("stored").isEmpty());
}

} // namespace
