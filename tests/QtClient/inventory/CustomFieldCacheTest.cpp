// The custom-field caches: encrypted files, what the service's answers store, and the
// inventory references of script texts.

#include "QtClient/filesets/PathTool.h"
#include "QtClient/inventory/CustomFieldCmdLineScanner.h"
#include "core/crypto/BvcldCryptography.h"
#include "core/foundation/BVSingleton.h"
#include "core/http/JsonHelpers.h"
#include "tests/QtClient/inventory/DaemonKeys.h"
#include "tests/QtClient/inventory/InventoryFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QDateTime>
#include <QSettings>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using bvtest::TestScanner;

using bvtest::modeOf;

QByteArray storedBytes(const QString& path, const QString& key)
{
    return QSettings(path, QSettings::IniFormat).value(key).toByteArray();
}

// An answer of the inventory service with this body.
NetworkReply answer(const QByteArray& body)
{
    NetworkReply reply;
    reply.body = body;
    return reply;
}

const char* const kCommandLineField = R"({"field_name": "asset_tag", "data_type": "string", "provider": 2})";

class CustomFieldCacheTest : public bvtest::InventoryTest {
protected:
    void SetUp() override
    {
        keys = bvtest::DaemonKeys::provision();
        InventoryTest::SetUp();
    }

    QString valuesPath() const { return BV::PathTool::getCustomFieldValueCacheFilePath(); }
    QString definitionsPath() const { return BV::PathTool::getCustomFieldDefinitionFilePath(); }

    bvtest::DaemonKeys keys;
};

TEST_F(CustomFieldCacheTest, ReferencesAreReplacedByCachedValuesInOnePass)
{
    manager->updateInventoryValuesCache(
        { { "device_name", "Lab 12" },
          { "cpu_count", 8 },
          { "enroll_date", QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC) },
          { "CustomFields",
            QVariantMap { { "asset_tag", "A-77" },
                          { "a", "x" },
                          { "b", "y" },
                          { "off", false },
                          { "on", true },
                          { "empty", "" },
                          { "trap", "%cpu_count%" },
                          { "entry", QVariantMap { { "value", "inner" }, { "status", 0 } } } } } },
        false, false);
    const struct {
        const char* text;
        const char* replaced;
    } cases[] = {
        { "%Client.device_name%", "Lab 12" },
        { "%device_name%", "Lab 12" },
        { "%cpu_count% cores", "8 cores" },
        { "%asset_tag%/%CustomFields.asset_tag%", "A-77/A-77" },
        { "%no_such_field%", "%no_such_field%" },
        { "50% done", "50% done" },
        { "%a% and %b%", "x and y" },
        { "%a%b%", "xb%" },
        { "%%", "%%" },
        { "%off%%on%", "01" },
        { "%empty%", "%empty%" },
        { "%entry%", "%entry%" },
        { "%CustomFields.entry.value%", "inner" },
        { "%Client.asset_tag%", "%Client.asset_tag%" },
        { "%enroll_date%", "2025-03-04T05:06:07Z" },
        { "%trap% %cpu_count%", "%cpu_count% 8" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager->replaceCacheValues(c.text), c.replaced) << c.text;
}

TEST_F(CustomFieldCacheTest, TheValueCacheIsWrittenEncryptedOwnerOnlyAndReadBack)
{
    manager->updateInventoryValuesCache({ { "device_name", "Lab 12" } }, true, false);
    EXPECT_EQ(modeOf(valuesPath()), 0600u);
    const QByteArray stored = storedBytes(valuesPath(), "values");
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_EQ(jsonParse(keys.opensslDecrypt(stored)).toMap(),
              (QVariantMap { { "Client", QVariantMap { { "device_name", "Lab 12" } } } }));

    InventoryManager next(nullptr);
    EXPECT_EQ(next.valueCache(), manager->valueCache());
    EXPECT_EQ(next.replaceCacheValues("%device_name%"), "Lab 12");
    EXPECT_EQ(InventoryManager::decryptJson(InventoryManager::encryptJson(QVariantList { 1, "a" })),
              (QVariantList { 1, "a" }));
}

TEST_F(CustomFieldCacheTest, ACacheEncryptedWithThePublicKeyLoadsThroughTheFallback)
{
    const QByteArray encrypted = keys.rsaEncrypt(R"({"Client":{"device_name":"from the server"}})");
    ASSERT_FALSE(encrypted.isEmpty());
    {
        QSettings settings(valuesPath(), QSettings::IniFormat);
        settings.setValue("values", encrypted);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(valuesPath()).constData(), 0600), 0);
    InventoryManager next(nullptr);
    EXPECT_EQ(next.replaceCacheValues("%device_name%"), "from the server");
    bool found = false;
    for (const QString& line : log.messagesOf("INFO"))
        found = found || (line.startsWith("Symmetric decryption failed: ") && line.endsWith(". Trying asymmetric decryption."));
    EXPECT_TRUE(found);
}

// About one in 256 such caches also passes the symmetric padding check: it still loads as the
// public key's text.
TEST_F(CustomFieldCacheTest, ACacheEncryptedWithThePublicKeyThatAlsoPassesTheSymmetricPaddingLoads)
{
    const QByteArray json = R"({"Client":{"device_name":"from the server"}})";
    QByteArray encrypted;
    for (int attempt = 0; attempt < 4000 && encrypted.isEmpty(); ++attempt) {
        const QByteArray candidate = keys.rsaEncrypt(json);
        ASSERT_FALSE(candidate.isEmpty());
        try {
            BV::BVSingleton<SymmetricBvcldCryptography>::instance()->decrypt(candidate);
            encrypted = candidate;
        } catch (const std::runtime_error&) {
        }
    }
    ASSERT_FALSE(encrypted.isEmpty()) << "no encryption passed the symmetric padding check";
    {
        QSettings settings(valuesPath(), QSettings::IniFormat);
        settings.setValue("values", encrypted);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(valuesPath()).constData(), 0600), 0);
    InventoryManager next(nullptr);
    EXPECT_EQ(next.replaceCacheValues("%device_name%"), "from the server");
}

TEST_F(CustomFieldCacheTest, ACacheOthersCouldHaveWrittenIsRefused)
{
    manager->updateInventoryValuesCache({ { "device_name", "Lab 12" } }, true, false);
    const QByteArray path = QFile::encodeName(valuesPath());
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::function<void()> mend;
    } cases[] = {
        { "mode 0666", [&] { ::chmod(path.constData(), 0666); }, [&] { ::chmod(path.constData(), 0600); } },
        { "mode 0620", [&] { ::chmod(path.constData(), 0620); }, [&] { ::chmod(path.constData(), 0600); } },
        { "another owner", [&] { ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0); },
          [&] { ASSERT_EQ(::chown(path.constData(), ::geteuid(), ::getegid()), 0); } },
    };
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing the owner needs root";
    for (const auto& c : cases) {
        c.spoil();
        InventoryManager next(nullptr);
        EXPECT_TRUE(next.valueCache().isEmpty()) << c.name;
        EXPECT_TRUE(log.has("FATAL", QStringLiteral("The cache %1 is not a private file of the daemon of at most 16 MiB: "
                                                    "ignored.")
                                         .arg(valuesPath())))
            << c.name;
        c.mend();
        InventoryManager mended(nullptr);
        EXPECT_FALSE(mended.valueCache().isEmpty()) << c.name;
    }
}

TEST_F(CustomFieldCacheTest, DefinitionsStoredBeforeARestartReachTheNextCommandLineScanner)
{
    QSignalSpy received(manager.get(), &InventoryManager::customFieldDefinitionReceived);
    manager->updateCustomFieldsDefinition(answer(QByteArray(R"({"definitions": [)") + kCommandLineField + "]}"));
    EXPECT_EQ(received.count(), 1);
    EXPECT_EQ(modeOf(definitionsPath()), 0600u);
    EXPECT_EQ(jsonParse(keys.opensslDecrypt(storedBytes(definitionsPath(), "CustomFields"))).toList().size(), 1);

    ASSERT_TRUE(bvtest::writeFile(BV::PathTool::getCustomDataFilePath(), "[General]\nasset_tag=A-77\nunknown=1\n"));
    manager.reset();
    InventoryManager next(nullptr);
    QSignalSpy scanned(next.commandLineScanner(), &InventoryScanner::dataScanned);
    ASSERT_TRUE(next.commandLineScanner()->startScan());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return scanned.count() == 1; }));
    const QVariantMap values = next.commandLineScanner()->lastResult().value("CustomFields").toMap();
    EXPECT_EQ(values.keys(), QStringList({ "asset_tag" }));
    EXPECT_EQ(values.value("asset_tag").toMap().value("value"), "A-77");
    EXPECT_EQ(values.value("asset_tag").toMap().value("status"), 0);
}

TEST_F(CustomFieldCacheTest, AnAnswerWithValuesReplacesTheCustomFieldsAndKeepsTheClient)
{
    manager->updateInventoryValuesCache({ { "device_name", "Lab 12" },
                                          { "CustomFields", QVariantMap { { "old", 1 }, { "kept", 2 } } } },
                                        true, false);
    manager->updateCustomFieldsDefinition(answer(R"({"values": {"kept": 3, "new": "n"}, "definitions": []})"));
    EXPECT_EQ(manager->valueCache().value("CustomFields").toMap(), (QVariantMap { { "kept", 3 }, { "new", "n" } }));
    EXPECT_EQ(manager->valueCache().value("Client").toMap(), (QVariantMap { { "device_name", "Lab 12" } }));
    InventoryManager next(nullptr);
    EXPECT_EQ(next.valueCache(), manager->valueCache()) << "saved";

    manager->updateInventoryValuesCache({ { "CustomFields", "no map" } }, true, false);
    EXPECT_TRUE(log.has("FATAL", "Trying to insert not a dictionary in the Inventory Cache under the key CustomFields. "
                                 "The value is: \"no map\""));
    EXPECT_EQ(manager->valueCache().value("CustomFields").toMap(), (QVariantMap { { "kept", 3 }, { "new", "n" } }));
}

TEST_F(CustomFieldCacheTest, AnAnswerThatIsNoObjectStoresNothingButIsAnnounced)
{
    manager->updateCustomFieldsDefinition(answer(QByteArray(R"({"definitions": [)") + kCommandLineField + "]}"));
    const QByteArray before = bvtest::readFile(definitionsPath());
    QSignalSpy received(manager.get(), &InventoryManager::customFieldDefinitionReceived);
    for (const QByteArray& body : { QByteArray("[1, 2]"), QByteArray("{not json"), QByteArray(17 * 1024 * 1024, ' ') }) {
        manager->updateCustomFieldsDefinition(answer(body));
        EXPECT_EQ(bvtest::readFile(definitionsPath()), before) << body.left(10).toStdString();
    }
    EXPECT_EQ(received.count(), 3);
    manager->updateCustomFieldsDefinition(answer(""));
    EXPECT_EQ(received.count(), 3) << "an empty body is no answer to store";
}

TEST_F(CustomFieldCacheTest, AnAnswerWithoutDefinitionsRunsOnlyTheCommandLineScanner)
{
    manager->updateCustomFieldsDefinition(answer(R"({"values": {}})"));
    EXPECT_EQ(InventoryManager::decryptJson(storedBytes(definitionsPath(), "CustomFields")), QVariant());
    manager->runCustomFieldsScanners();
    const QList<InventoryScanner*> running = manager->runningScanners();
    EXPECT_EQ(running, QList<InventoryScanner*>({ manager->commandLineScanner() }));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return manager->runningScanners().isEmpty(); }));
}

TEST_F(CustomFieldCacheTest, UploadedFieldsEnterTheCacheBeforeTheyGoUp)
{
    auto* scanner = new TestScanner(TestScanner::inlineScan, TestScanner::standard, "device_name", "Lab 12");
    useScanners(scanner);
    scanner->startScan();
    manager->updateClientInInventory(false);
    EXPECT_EQ(manager->replaceCacheValues("%device_name%"), "Lab 12");
    ASSERT_TRUE(awaitAnswer());
}

} // namespace
