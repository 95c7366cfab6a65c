#include "QtClient/settings/BvSettings.h"
#include "QtClient/settings/PrefManager.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/TextHelpers.h"
#include "core/plist/PListDocument.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/LoggedOnUsers.h"
#include "core/transport/KeyFilePaths.h"
#include "platform/ComputerName.h"
#include "platform/DirectoryRecords.h"
#include "platform/PlatformRoot.h"

#include "tests/support/ImmutableFlag.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using BV::PrefManager;
using HostSetting = BV::PrefManager::HostSetting;

const char* const kAllKeys[] = {
    "server", "primaryPort", "monitorPort", "monitorAllowedHosts", "kioskPort", "vncManaged", "vncPromptClient",
    "tvRolloutFiles", "tvSessionHost",
    "freeSpaceMargin",
    "debugLevel", "fileCheckInterval", "tickleInterval", "setUsersFilesOwner", "bvUser", "syncComputerName",
    "connectorProbeAttempts", "connectorProbeAttemptDelay", "softwareUpdateAttempts", "softwareUpdateAttemptDelay",
    "denyPersonalDataCollection", "locationRefreshInterval", "deviceState", "bvPassword", "boosterRouting",
    "booster1", "booster1Port", "booster2", "booster2Port", "booster3", "booster3Port", "booster4", "booster4Port",
    "booster5", "booster5Port", "bvcldPrivateKeyPath", "bvcldSymmetricKeyPath",
};

QStringList allKeys()
{
    QStringList keys;
    for (const char* key : kAllKeys)
        keys.append(QString::fromLatin1(key));
    keys.sort();
    return keys;
}

// The keys of a property-list store holding a password whose scrambled text XML cannot hold
// (the default one's cannot): the password is stored as data.
QStringList plistKeysWithDataPassword()
{
    QStringList keys = allKeys();
    keys.replace(keys.indexOf("bvPassword"), "bvPasswordData");
    keys.sort();
    return keys;
}

// The scrambled password a property-list store holds, in either form.
QString storedScrambledPassword(const PListDocument& stored)
{
    return stored.contains("bvPasswordData") ? QString::fromUtf8(stored.value("bvPasswordData").toByteArray())
                                             : stored.value("bvPassword").toString();
}

ino_t inodeOf(const QString& path)
{
    struct stat status {};
    return stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    return stat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

class PrefManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousUmask = umask(022); // the daemon's
        m_log = bvtest::testPath("prefs.log");
        dlog_init(m_log, INFO, false, "CLIENT");
        m_programFolder = bvtest::testPath("program");
        QDir().mkpath(m_programFolder);
        PrefManager::setIniFolderForTests(m_programFolder);
        setComputerName("Mac-Test");
        QDir().mkpath(BV::Platform::path("/usr/local/etc"));
    }
    void TearDown() override
    {
        PrefManager::setIniFolderForTests(QString());
        umask(m_previousUmask);
    }

    static void setComputerName(const QByteArray& name)
    {
        ASSERT_TRUE(bvtest::writeFile(BV::Platform::computerNameFile(), name + '\n'));
    }

    static QString plistPath() { return BV::Platform::path("/usr/local/etc/bvcld.plist"); }
    static QString legacyPath() { return BV::Platform::path("/usr/local/etc/bvcld.conf"); }
    QString iniPath() const { return m_programFolder + "/bvMain.ini"; }
    static QString nativePath() { return bvtest::testPath("etc/xdg/Brevane/VuvEvizov.conf"); }

    static PListDocument storedPlist() { return PListDocument::fromPath(plistPath(), false); }
    // Texts XML cannot hold are written with their control characters as they are, as earlier
    // versions wrote scrambled values.
    static void writePlist(const QVariantMap& values, const QString& path = plistPath())
    {
        PListDocument document;
        QStringList raw;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (it.value().typeId() == QMetaType::QString && !PListDocument::isXmlText(it.value().toString())) {
                document.insert(it.key(), QStringLiteral("@raw%1@").arg(raw.size()));
                raw.append(it.value().toString());
            } else {
                document.insert(it.key(), it.value());
            }
        }
        QByteArray bytes = document.toData(true);
        for (qsizetype i = 0; i < raw.size(); ++i)
            bytes.replace(QStringLiteral("@raw%1@").arg(i).toUtf8(), raw.at(i).toHtmlEscaped().toUtf8());
        ASSERT_TRUE(bvtest::writeFile(path, bytes));
    }
    // Replaces or adds entries of the property list, as an administrator's edit would. Qt
    // sees an edit by the file's size and time stamp: each edit gets a later one.
    static void editPlist(const QVariantMap& values)
    {
        PListDocument document = storedPlist();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            document.insert(it.key(), it.value());
        ASSERT_TRUE(document.save(plistPath(), true));
        static int edits = 0;
        QFile file(plistPath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(++edits), QFileDevice::FileModificationTime));
    }

    QList<QByteArray> logMessages() const { return bvtest::logMessages(m_log); }

    mode_t m_previousUmask = 0;
    QString m_log;
    QString m_programFolder;
};

TEST_F(PrefManagerTest, EmptyPropertyListIsFilledWithEveryKey)
{
    ASSERT_TRUE(bvtest::writeFile(plistPath(), QByteArray()));
    const ino_t before = inodeOf(plistPath());

    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    EXPECT_EQ(prefs.configPath, plistPath());

    const PListDocument stored = storedPlist();
    EXPECT_EQ(stored.keys(), plistKeysWithDataPassword());
    EXPECT_EQ(stored.value("server").toString(), "no.server.set");
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(stored.value(QStringLiteral("booster%1").arg(i)).toString(), "no.booster.set") << i;
        EXPECT_EQ(stored.value(QStringLiteral("booster%1Port").arg(i)).toLongLong(), 0) << i;
    }
    const QString scrambled = storedScrambledPassword(stored);
    EXPECT_FALSE(PListDocument::isXmlText(scrambled));
    EXPECT_TRUE(scrambled.endsWith(QChar(0xFF)));
    EXPECT_FALSE(scrambled.contains("quorbeth"));
    EXPECT_EQ(prefs.password, "quorbeth");
    EXPECT_EQ(stored.value("deviceState").toLongLong(), 4);
    EXPECT_EQ(prefs.deviceState, BVIClient::EState::Disabled);
    EXPECT_EQ(stored.value("primaryPort").toLongLong(), 20015);
    EXPECT_EQ(stored.value("monitorPort").toLongLong(), 20010);
    EXPECT_EQ(stored.value("kioskPort").toLongLong(), 20020);
    EXPECT_EQ(stored.value("debugLevel").toLongLong(), 10);
    EXPECT_EQ(stored.value("fileCheckInterval").toLongLong(), 86400);
    EXPECT_EQ(stored.value("tickleInterval").toLongLong(), 120);
    EXPECT_EQ(stored.value("freeSpaceMargin").toLongLong(), 5368709120LL);
    EXPECT_EQ(stored.value("connectorProbeAttempts").toLongLong(), 3);
    EXPECT_EQ(stored.value("connectorProbeAttemptDelay").toLongLong(), 5000);
    EXPECT_EQ(stored.value("softwareUpdateAttempts").toLongLong(), 4);
    EXPECT_EQ(stored.value("softwareUpdateAttemptDelay").toLongLong(), 1200);
    // The defaults of absent keys, which differ from the values before the first read.
    EXPECT_EQ(stored.value("syncComputerName").toLongLong(), 0);
    EXPECT_EQ(stored.value("denyPersonalDataCollection"), QVariant(false));
    EXPECT_EQ(stored.value("locationRefreshInterval").toLongLong(), 900);
    EXPECT_EQ(stored.value("vncManaged"), QVariant(true));
    EXPECT_EQ(stored.value("boosterRouting"), QVariant(false));
    // No client name yet: the computer's.
    EXPECT_EQ(stored.value("bvUser").toString(), "Mac-Test");

    // Replaced in one step, and readable by the agent and the kiosk.
    EXPECT_NE(inodeOf(plistPath()), before);
    EXPECT_EQ(modeOf(plistPath()), 0644u);
}

TEST_F(PrefManagerTest, WithoutAnyFileTheSystemWideNativeStoreIsUsed)
{
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    EXPECT_FALSE(QFile::exists(plistPath()));

    const std::unique_ptr<BV::BvSettings> store = prefs.getSettings();
    EXPECT_EQ(store->fileName(), nativePath());
    EXPECT_EQ(store->getQualifier("booster1"), QString());

    QSettings native(nativePath(), QSettings::IniFormat);
    EXPECT_EQ(native.childGroups(), QStringList());
    QStringList keys = native.allKeys();
    keys.sort();
    EXPECT_EQ(keys, allKeys());
    EXPECT_EQ(native.value("server").toString(), "no.server.set");
    EXPECT_EQ(morphToClearText(native.value("bvPassword").toString()), "quorbeth");
    EXPECT_EQ(modeOf(nativePath()), 0644u);
}

TEST_F(PrefManagerTest, ValuesOutsideTheirRangesTakeTheDefaults)
{
    writePlist({
        { "primaryPort", 80 },
        { "monitorPort", 65531 },
        { "kioskPort", 1023 },
        { "booster1Port", 1024 },
        { "booster2Port", 99999 },
        { "booster3Port", 512 },
        { "debugLevel", 200 },
        { "fileCheckInterval", 899 },
        { "tickleInterval", 0 },
    });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));

    // The log threshold follows the value as read, before the range check.
    EXPECT_EQ(dlog_get_threshold(), 101);

    const struct {
        const char* key;
        qint64 expected;
    } table[] = {
        { "primaryPort", 20015 }, { "monitorPort", 20010 }, { "kioskPort", 20020 },
        { "booster1Port", 1024 }, { "booster2Port", 0 },    { "booster3Port", 0 },
        { "debugLevel", 10 },     { "fileCheckInterval", 86400 }, { "tickleInterval", 120 },
    };
    const PListDocument stored = storedPlist();
    for (const auto& row : table)
        EXPECT_EQ(stored.value(row.key).toLongLong(), row.expected) << row.key;
    EXPECT_EQ(prefs.primaryPort, 20015);
    EXPECT_EQ(prefs.boosters.at(1).port, 0);
    EXPECT_EQ(prefs.debugLevel, 10);
}

TEST_F(PrefManagerTest, UnknownKeysAndValuesOutOfRangeAreWarnedAboutOnce)
{
    writePlist({ { "primaryPrt", 20015 }, { "kioskPort", 70000 }, { "booster2Port", 99999 }, { "server", "h.test" },
                 { "bvPasword", "clear-secret" } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    const QStringList expected = {
        "PrefManager: the settings file " + plistPath() + " holds the key bvPasword, which no setting reads; it is ignored",
        "PrefManager: the settings file " + plistPath() + " holds the key primaryPrt, which no setting reads; it is ignored",
        "PrefManager: the setting kioskPort is 70000, outside 1024 to 65530; 20020 is used instead",
        "PrefManager: the setting booster2Port is 99999, neither 0 nor within 1024 to 65530; 0 is used instead",
    };
    EXPECT_EQ(prefs.settingWarnings(), expected);
    for (const QString& warning : expected)
        EXPECT_EQ(logMessages().count("WARN|" + warning.toUtf8()), 1) << warning.toStdString();
    EXPECT_FALSE(bvtest::readFile(m_log).contains("clear-secret"));

    // The known keys of a written store give none; a read of the same file again none more.
    ASSERT_TRUE(prefs.readConfig(true, true));
    EXPECT_EQ(prefs.settingWarnings(), expected);
    PrefManager fresh;
    ASSERT_TRUE(fresh.setConfigPath(QString(), false));
    EXPECT_EQ(fresh.settingWarnings().size(), 2) << fresh.settingWarnings().join('\n').toStdString();
}

// A value for each key of the store, none of them its default.
QVariantMap sampleStoreValues()
{
    return {
        { "server", "srv.example.test" },
        { "primaryPort", 30015 },
        { "monitorPort", 30010 },
        { "kioskPort", 30020 },
        { "vncManaged", false },
        { "vncPromptClient", false },
        { "freeSpaceMargin", qint64(12884901888LL) },
        { "debugLevel", 99 },
        { "fileCheckInterval", 3600 },
        { "tickleInterval", 60 },
        { "setUsersFilesOwner", 0 },
        { "bvUser", "Lab-07" },
        { "syncComputerName", 0 },
        { "connectorProbeAttempts", 7 },
        { "connectorProbeAttemptDelay", 2500 },
        { "softwareUpdateAttempts", 2 },
        { "softwareUpdateAttemptDelay", 600 },
        { "denyPersonalDataCollection", true },
        { "locationRefreshInterval", 0 },
        { "deviceState", 0 },
        { "boosterRouting", true },
        { "booster1", "b1.example.test" },
        { "booster1Port", 20030 },
    };
}

TEST_F(PrefManagerTest, StoredValuesSurviveTheWriteBack)
{
    const QVariantMap values = sampleStoreValues();
    writePlist(values);
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));

    const PListDocument stored = storedPlist();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        EXPECT_EQ(stored.value(it.key()).toString(), it.value().toString()) << qPrintable(it.key());
    EXPECT_EQ(prefs.connectorProbeAttemptDelay, 2500);
    EXPECT_EQ(prefs.softwareUpdateAttemptDelay, 600);
    EXPECT_EQ(prefs.deviceState, BVIClient::EState::Tracked);
    EXPECT_TRUE(prefs.boosters.at(0).isSet());
    EXPECT_FALSE(prefs.boosters.at(1).isSet());
    EXPECT_EQ(prefs.server.value, "srv.example.test");
}

TEST_F(PrefManagerTest, HostAssignment)
{
    const struct {
        HostSetting::Flavour flavour;
        const char* previous;
        const char* text;
        const char* expected;
    } table[] = {
        { HostSetting::server, "old.example.test", "  new.example.test\t", "new.example.test" },
        { HostSetting::server, "old.example.test", " 0.0.0.0 ", "old.example.test" },
        { HostSetting::server, "old.example.test", "   ", "no.server.set" },
        { HostSetting::booster, "b.example.test", "", "no.booster.set" },
        { HostSetting::booster, "b.example.test", "0.0.0.0", "b.example.test" },
        { HostSetting::booster, "no.booster.set", "0.0.0.1", "0.0.0.1" },
    };
    for (const auto& row : table) {
        HostSetting host(row.flavour);
        host.value = QString::fromLatin1(row.previous);
        host = QString::fromLatin1(row.text);
        EXPECT_EQ(host.value, QString::fromLatin1(row.expected)) << row.text;
        EXPECT_EQ(host.flavour, row.flavour) << row.text;
    }

    HostSetting server(HostSetting::server);
    EXPECT_EQ(server.value, "no.server.set");
    EXPECT_FALSE(server.isSet());
    server.value = "no.booster.set"; // the other flavour's marker is a host like any other
    EXPECT_TRUE(server.isSet());
    EXPECT_EQ(qstr("host %1", server), "host no.booster.set");

    PrefManager::Booster booster;
    EXPECT_EQ(booster.host.value, "no.booster.set");
    booster.host = QStringLiteral("b.example.test");
    EXPECT_FALSE(booster.isSet()); // no port
    const struct {
        qint32 port;
        bool valid;
        qint32 after;
    } ports[] = { { 0, true, 0 }, { 1024, true, 1024 }, { 65530, true, 65530 }, { 1023, false, 0 }, { 65531, false, 0 } };
    for (const auto& row : ports) {
        booster.port = row.port;
        EXPECT_EQ(booster.validate(), row.valid) << row.port;
        EXPECT_EQ(booster.port, row.after) << row.port;
    }
    booster.port = 20030;
    EXPECT_TRUE(booster.isSet());
    EXPECT_THROW(PrefManager().boosters.at(5), std::out_of_range);
}

TEST_F(PrefManagerTest, StoredHostsFollowTheHostRules)
{
    writePlist({ { "server", " 0.0.0.0 " }, { "debugLevel", 101 } });
    PrefManager prefs;
    prefs.server = QStringLiteral("old.example.test");
    prefs.configPath = plistPath();
    ASSERT_TRUE(prefs.readConfig(true, false));
    EXPECT_EQ(prefs.server.value, "old.example.test");
    // The first read set the log threshold after the host; the second logs the refusal.
    EXPECT_FALSE(logMessages().contains("TRACE|Host setting invalid"));
    ASSERT_TRUE(prefs.readConfig(true, false));
    EXPECT_EQ(prefs.server.value, "old.example.test");
    EXPECT_TRUE(logMessages().contains("TRACE|Host setting invalid"));

    editPlist({ { "server", "   " } });
    ASSERT_TRUE(prefs.readConfig(false, false));
    EXPECT_EQ(prefs.server.value, "no.server.set");
    EXPECT_EQ(storedPlist().value("server").toString(), "no.server.set");
}

TEST_F(PrefManagerTest, LegacyBoosterKeyMigrates)
{
    writePlist({ { "booster3IP", "10.0.0.5" }, { "booster3Port", 20030 } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    EXPECT_EQ(prefs.boosters.at(2).host.value, "10.0.0.5");
    const PListDocument stored = storedPlist();
    EXPECT_EQ(stored.value("booster3").toString(), "10.0.0.5");
    EXPECT_FALSE(stored.contains("booster3IP"));
    EXPECT_EQ(stored.keys(), plistKeysWithDataPassword());

    // In an INI store, under the booster group.
    ASSERT_TRUE(bvtest::writeFile(iniPath(), "[XServer]\nbooster5IP=10.0.0.9\n"));
    ASSERT_TRUE(prefs.readConfig(false, false));
    QSettings ini(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("XServer/booster5").toString(), "10.0.0.9");
    EXPECT_FALSE(ini.contains("XServer/booster5IP"));
}

TEST_F(PrefManagerTest, NameSyncTakesTheComputerNameAndClearsTheFingerprint)
{
    BV::FingerprintHandler* fingerprint = BV::BVSingleton<BV::ClientFingerprint>::instance();
    fingerprint->setStoredFingerprint(QStringLiteral("ivs-stored"));

    // Syncing off and a name of its own: both stay.
    writePlist({ { "syncComputerName", 0 }, { "bvUser", "Lab-07" } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    EXPECT_EQ(prefs.clientName, "Lab-07");
    EXPECT_EQ(fingerprint->getStoredFingerprint(), "ivs-stored");

    // Syncing on: the computer name replaces it, and the fingerprint is cleared in the store.
    editPlist({ { "syncComputerName", 1 } });
    ASSERT_TRUE(prefs.readConfig(false, false));
    EXPECT_EQ(prefs.clientName, "Mac-Test");
    EXPECT_EQ(storedPlist().value("bvUser").toString(), "Mac-Test");
    EXPECT_EQ(fingerprint->getStoredFingerprint(), QString());
    QSettings clientStore(bvtest::testPath("etc/xdg/Brevane/Client.conf"), QSettings::IniFormat);
    EXPECT_TRUE(clientStore.contains("ClientMachineFingerprint"));
    EXPECT_EQ(clientStore.value("ClientMachineFingerprint").toString(), QString());

    // Syncing off and no name: the computer's all the same.
    setComputerName("Other-Mac");
    editPlist({ { "syncComputerName", 0 }, { "bvUser", "" } });
    ASSERT_TRUE(prefs.readConfig(false, false));
    EXPECT_EQ(prefs.clientName, "Other-Mac");
}

TEST_F(PrefManagerTest, NameFromTheServerIsWrittenOnlyWhenNew)
{
    writePlist({ { "syncComputerName", 1 }, { "bvUser", "Mac-Test" } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    const ino_t before = inodeOf(plistPath());

    prefs.setNameFromServer(QStringLiteral("Mac-Test"));
    EXPECT_EQ(inodeOf(plistPath()), before);
    EXPECT_EQ(prefs.syncComputerName, 1);

    prefs.setNameFromServer(QStringLiteral("Server-Name"));
    EXPECT_NE(inodeOf(plistPath()), before);
    EXPECT_EQ(prefs.clientName, "Server-Name");
    EXPECT_EQ(prefs.syncComputerName, 0);
    const PListDocument stored = storedPlist();
    EXPECT_EQ(stored.value("bvUser").toString(), "Server-Name");
    EXPECT_EQ(stored.value("syncComputerName").toLongLong(), 0);
    EXPECT_TRUE(logMessages().contains("INFO|PrefManager received new user from server: Server-Name"));
}

TEST_F(PrefManagerTest, IniFileBesideTheProgramGroupsItsKeys)
{
    writePlist({ { "primaryPort", 30001 } });
    const QByteArray plistBefore = bvtest::readFile(plistPath());
    ASSERT_TRUE(bvtest::writeFile(iniPath(), "[XClient]\nprimaryPort=30015\n[XServer]\nbooster1=b1.example.test\n"));

    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    EXPECT_EQ(prefs.primaryPort, 30015);
    EXPECT_EQ(prefs.boosters.at(0).host.value, "b1.example.test");
    EXPECT_EQ(bvtest::readFile(plistPath()), plistBefore);

    QSettings ini(iniPath(), QSettings::IniFormat);
    QStringList groups = ini.childGroups();
    groups.sort();
    EXPECT_EQ(groups, (QStringList { "XClient", "XServer" }));
    for (const char* key : { "booster1", "booster1Port", "booster5Port", "boosterRouting" })
        EXPECT_TRUE(ini.contains(QStringLiteral("XServer/%1").arg(QLatin1String(key)))) << key;
    for (const char* key : { "server", "debugLevel", "bvPassword", "primaryPort" })
        EXPECT_TRUE(ini.contains(QStringLiteral("XClient/%1").arg(QLatin1String(key)))) << key;
    EXPECT_EQ(ini.allKeys().size(), allKeys().size());
    EXPECT_EQ(modeOf(iniPath()), 0644u);
}

TEST_F(PrefManagerTest, LegacyConfIsMovedOntoThePropertyList)
{
    writePlist({ { "bvUser", "Legacy-Name" }, { "primaryPort", 30001 }, { "custom", "kept" } }, legacyPath());

    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    EXPECT_FALSE(QFile::exists(legacyPath()));
    EXPECT_EQ(prefs.clientName, "Legacy-Name");
    EXPECT_EQ(prefs.primaryPort, 30001);
    const PListDocument stored = storedPlist();
    EXPECT_EQ(stored.value("bvUser").toString(), "Legacy-Name");
    EXPECT_EQ(stored.value("primaryPort").toLongLong(), 30001);
    EXPECT_EQ(stored.value("custom").toString(), "kept");

    // A property list that exists already is kept; the legacy file is then left alone.
    writePlist({ { "bvUser", "Other" } }, legacyPath());
    ASSERT_TRUE(prefs.readConfig(true, false));
    EXPECT_TRUE(QFile::exists(legacyPath()));
    EXPECT_EQ(prefs.clientName, "Legacy-Name");
}

TEST_F(PrefManagerTest, LegacyConfThatCannotBeMovedStopsTheRead)
{
    writePlist({ { "bvUser", "Legacy-Name" } }, legacyPath());
    const QString target = bvtest::testPath("no/such/folder/bvcld.plist");

    PrefManager prefs;
    EXPECT_FALSE(prefs.setConfigPath(target, false));
    EXPECT_FALSE(prefs.writeConfig());
    EXPECT_TRUE(QFile::exists(legacyPath()));
    const QList<QByteArray> messages = logMessages();
    EXPECT_TRUE(messages.contains("FATAL|Unable to rename " + legacyPath().toUtf8() + " to " + target.toUtf8()
                                  + ", so cannot start up"));
    EXPECT_TRUE(messages.contains("FATAL|PrefManager: settings are not writable."));
}

TEST_F(PrefManagerTest, ChangeSignalOnlyOnARealChange)
{
    writePlist({ { "bvUser", "Lab-07" } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));

    int emitted = 0;
    QObject::connect(&prefs, &PrefManager::preferencesChanged, [&](PrefManager* sender) {
        EXPECT_EQ(sender, &prefs);
        ++emitted;
    });
    ASSERT_TRUE(prefs.readConfig(true, true));
    ASSERT_TRUE(prefs.readConfig(true, true));
    EXPECT_EQ(emitted, 0);

    editPlist({ { "bvPassword", "new-secret" } });
    ASSERT_TRUE(prefs.readConfig(true, true));
    EXPECT_EQ(prefs.password, "new-secret");
    EXPECT_EQ(emitted, 0);

    // Without notify nothing is compared.
    editPlist({ { "tickleInterval", 300 } });
    ASSERT_TRUE(prefs.readConfig(true, false));
    EXPECT_EQ(emitted, 0);

    const struct {
        const char* key;
        QVariant value;
    } changes[] = {
        { "primaryPort", 30015 },
        { "booster4Port", 20040 },
        { "booster2", "b2.example.test" },
        { "bvUser", "Lab-08" },
        { "deviceState", 1 },
    };
    for (const auto& change : changes) {
        const int before = emitted;
        editPlist({ { change.key, change.value } });
        ASSERT_TRUE(prefs.readConfig(true, true));
        EXPECT_EQ(emitted, before + 1) << change.key;
        ASSERT_TRUE(prefs.readConfig(true, true));
        EXPECT_EQ(emitted, before + 1) << change.key;
    }
}

TEST_F(PrefManagerTest, PasswordIsScrambledInTheStoreAndNeverLogged)
{
    const QString scrambled = morphToEncryptedText(QStringLiteral("Monitor-Pass"));
    QString alternate = scrambled;
    alternate.back() = QChar(0x02C7);
    {
        QSettings ini(iniPath(), QSettings::IniFormat);
        ini.setValue("XClient/bvPassword", alternate);
        ini.setValue("XClient/debugLevel", 101);
    }
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    EXPECT_EQ(prefs.password, "Monitor-Pass");
    EXPECT_EQ(QSettings(iniPath(), QSettings::IniFormat).value("XClient/bvPassword").toString(), scrambled);

    // A clear password is taken as it is and scrambled at the next write.
    QSettings(iniPath(), QSettings::IniFormat).setValue("XClient/bvPassword", "plain-text");
    ASSERT_TRUE(prefs.readConfig(false, true));
    EXPECT_EQ(prefs.password, "plain-text");
    EXPECT_EQ(QSettings(iniPath(), QSettings::IniFormat).value("XClient/bvPassword").toString(),
              morphToEncryptedText(QStringLiteral("plain-text")));
    prefs.setNameFromServer(QStringLiteral("Server-Name"));

    // No password at all: the default one, scrambled in the store.
    QSettings(iniPath(), QSettings::IniFormat).remove("XClient/bvPassword");
    ASSERT_TRUE(prefs.readConfig(false, true));
    EXPECT_EQ(prefs.password, "quorbeth");
    EXPECT_EQ(morphToClearText(QSettings(iniPath(), QSettings::IniFormat).value("XClient/bvPassword").toString()),
              "quorbeth");

    // Everything was logged at the most detailed level, and no form of a password is there.
    EXPECT_EQ(dlog_get_threshold(), 101);
    const QByteArray log = bvtest::readFile(m_log);
    EXPECT_TRUE(log.contains("PrefManager received new user from server"));
    for (const QString& secret : { QStringLiteral("Monitor-Pass"), scrambled, QStringLiteral("plain-text"),
                                   morphToEncryptedText(QStringLiteral("plain-text")), QStringLiteral("quorbeth"),
                                   morphToEncryptedText(QStringLiteral("quorbeth")) })
        EXPECT_FALSE(log.contains(secret.toUtf8())) << qPrintable(secret);
}

// Scrambling produces control characters; the property-list store keeps them.
TEST_F(PrefManagerTest, PropertyListKeepsTheScrambledPassword)
{
    writePlist({ { "bvPassword", morphToEncryptedText(QStringLiteral("quorbeth")) } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), true));
    EXPECT_EQ(prefs.password, "quorbeth");
}

// Some scrambled passwords hold a carriage return, which XML readers would turn into a line feed.
TEST_F(PrefManagerTest, ScrambledPasswordWithACarriageReturnSurvivesTheStore)
{
    ASSERT_TRUE(morphToEncryptedText(QStringLiteral("axe")).contains(QLatin1Char('\r')));
    ASSERT_TRUE(bvtest::writeFile(plistPath(), QByteArray()));
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    prefs.password = QStringLiteral("axe");
    ASSERT_TRUE(prefs.writeConfig());

    // The file itself: Qt would answer a new store on the same file from what it wrote.
    EXPECT_EQ(morphToClearText(storedScrambledPassword(storedPlist())), "axe");
}

// XML cannot hold the control characters of most scrambled passwords: such a password goes to
// the store as data, under the key pushed files use for it, and the text key goes; one that XML
// holds stays a text. A text key an administrator adds beside the data wins.
TEST_F(PrefManagerTest, ScrambledPasswordIsStoredAsDataWhereXmlCannotHoldIt)
{
    ASSERT_TRUE(bvtest::writeFile(plistPath(), QByteArray()));
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    const struct {
        const char* password;
        bool asData;
    } table[] = { { "UPPERCASE", false }, { "lower-case", true }, { "QUORBETH", false }, { "quorbeth", true } };
    for (const auto& row : table) {
        prefs.password = QString::fromLatin1(row.password);
        ASSERT_TRUE(prefs.writeConfig());
        const QString scrambled = morphToEncryptedText(prefs.password);
        ASSERT_EQ(PListDocument::isXmlText(scrambled), !row.asData) << row.password;
        const PListDocument stored = storedPlist();
        EXPECT_EQ(stored.contains("bvPasswordData"), row.asData) << row.password;
        EXPECT_EQ(stored.contains("bvPassword"), !row.asData) << row.password;
        EXPECT_EQ(storedScrambledPassword(stored), scrambled) << row.password;
        ASSERT_TRUE(prefs.readConfig(false, true));
        EXPECT_EQ(prefs.password, row.password);
    }

    editPlist({ { "bvPassword", "by-hand" } });
    ASSERT_TRUE(storedPlist().contains("bvPasswordData"));
    ASSERT_TRUE(prefs.readConfig(false, false));
    EXPECT_EQ(prefs.password, "by-hand");
    EXPECT_EQ(storedPlist().keys(), plistKeysWithDataPassword());
    EXPECT_EQ(storedScrambledPassword(storedPlist()), morphToEncryptedText("by-hand"));
}

// A settings file that does not read is a failed read, never an empty store: writing back
// would replace the server and ports with the defaults and take the machine out of management.
TEST_F(PrefManagerTest, SettingsFileThatDoesNotReadIsKeptAndTheValuesHeldStay)
{
    writePlist({ { "server", "mgmt.example.test" }, { "primaryPort", 30015 }, { "bvUser", "Lab & 07" } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    ASSERT_EQ(prefs.server.value, "mgmt.example.test");
    int emitted = 0;
    QObject::connect(&prefs, &PrefManager::preferencesChanged, [&] { ++emitted; });

    QByteArray broken = bvtest::readFile(plistPath());
    ASSERT_TRUE(broken.contains("<string>Lab &amp; 07</string>"));
    broken.replace("<string>Lab &amp; 07</string>", "<string>Lab & 07</string>");
    ASSERT_TRUE(bvtest::writeFile(plistPath(), broken));

    // The first read finds the error in the file, the later ones in what Qt kept of it.
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_FALSE(prefs.readConfig(true, true)) << tick;
        EXPECT_FALSE(prefs.readConfig(false, false)) << tick;
    }
    EXPECT_FALSE(prefs.writeConfig());
    EXPECT_EQ(bvtest::readFile(plistPath()), broken);
    EXPECT_EQ(prefs.server.value, "mgmt.example.test");
    EXPECT_EQ(prefs.primaryPort, 30015);
    EXPECT_EQ(prefs.clientName, "Lab & 07");
    EXPECT_EQ(emitted, 0);
    const QByteArray error = "FATAL|PrefManager: the settings file " + plistPath().toUtf8()
        + " cannot be read; it is left unchanged and the settings held are kept";
    EXPECT_EQ(logMessages().count(error), 7);

    // Mended, it reads again.
    broken.replace("<string>Lab & 07</string>", "<string>Lab &amp; 08</string>");
    ASSERT_TRUE(bvtest::writeFile(plistPath(), broken));
    EXPECT_TRUE(prefs.readConfig(true, true));
    EXPECT_EQ(prefs.clientName, "Lab & 08");
    EXPECT_EQ(emitted, 1);
}

TEST_F(PrefManagerTest, StartOnASettingsFileThatDoesNotReadFailsAndWritesNothing)
{
    PListDocument values;
    values.insert("server", "mgmt.example.test");
    const QByteArray xml = values.toData(true);
    const QByteArray table[] = {
        QByteArray(xml).replace("mgmt.example.test", "mgmt&example.test"),
        xml.left(xml.size() - 20),
        "server = mgmt.example.test\n",
        "<plist><string>mgmt.example.test</string></plist>",
        QByteArray("bplist00").append(40, '\x01'),
    };
    for (const QByteArray& content : table) {
        ASSERT_TRUE(bvtest::writeFile(plistPath(), content));
        PrefManager prefs;
        EXPECT_FALSE(prefs.setConfigPath(QString(), false)) << content.toStdString();
        EXPECT_EQ(bvtest::readFile(plistPath()), content);
        EXPECT_EQ(prefs.server.value, "no.server.set");
    }
}

TEST_F(PrefManagerTest, RelativeConfigPathIsTakenAgainstTheCurrentFolder)
{
    ASSERT_TRUE(QDir().mkpath(bvtest::testPath("conf")));
    writePlist({ { "bvUser", "Lab-07" } }, bvtest::testPath("conf/bvcld.plist"));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(bvtest::testRoot()));
    PrefManager prefs;
    const bool read = prefs.setConfigPath(QStringLiteral("conf/./bvcld.plist"), true);
    // Start-up changes to the root folder after reading; the store is still the same file.
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral("/")));
    const QString store = prefs.getSettings()->fileName();
    ASSERT_TRUE(QDir::setCurrent(previous));

    ASSERT_TRUE(read);
    EXPECT_EQ(prefs.clientName, "Lab-07");
    EXPECT_TRUE(QDir::isAbsolutePath(prefs.configPath)) << prefs.configPath.toStdString();
    EXPECT_EQ(QFileInfo(prefs.configPath).canonicalFilePath(),
              QFileInfo(bvtest::testPath("conf/bvcld.plist")).canonicalFilePath());
    EXPECT_EQ(store, prefs.configPath);
}

TEST_F(PrefManagerTest, FailedWriteIsReported)
{
    writePlist({ { "bvUser", "Lab-07" } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), true));
    const QByteArray before = bvtest::readFile(plistPath());
    {
        // The file can be opened, but nothing can be created beside it to replace it.
        const bvtest::ImmutableFlag frozen(BV::Platform::path("/usr/local/etc"));
        if (!frozen.isSet())
            GTEST_SKIP() << "the immutable flag cannot be set here";
        prefs.tickleInterval = 300;
        EXPECT_FALSE(prefs.writeConfig());
    }
    EXPECT_EQ(bvtest::readFile(plistPath()), before);
    EXPECT_TRUE(logMessages().contains("FATAL|PrefManager: the settings could not be written to "
                                       + plistPath().toUtf8()));
}

TEST_F(PrefManagerTest, QualifierOfTheStoreFormats)
{
    const QString plain = bvtest::testPath("plain.conf");
    const struct {
        QSettings::Format format;
        const char* key;
        const char* qualifier;
    } table[] = {
        { QSettings::IniFormat, "booster1", "XServer/" },
        { QSettings::IniFormat, "boosterRouting", "XServer/" },
        { QSettings::IniFormat, "Booster1", "XClient/" },
        { QSettings::IniFormat, "server", "XClient/" },
        { QSettings::NativeFormat, "booster1", "" },
    };
    for (const auto& row : table) {
        BV::BvSettings settings(plain, row.format);
        EXPECT_EQ(settings.getQualifier(QString::fromLatin1(row.key)), QString::fromLatin1(row.qualifier)) << row.key;
    }
    BV::BvSettings ini(plain, QSettings::IniFormat);
    ini.setValue("server", "s.example.test");
    EXPECT_TRUE(ini.contains("server"));
    EXPECT_EQ(ini.QSettings::value("XClient/server").toString(), "s.example.test");
}

// Pushed preference files

QString pushedPath()
{
    return bvtest::testPath("Lab.bvcld.newprefs.plist");
}

TEST_F(PrefManagerTest, PushedFileChangesWhatItCarriesAndAnnouncesIt)
{
    writePlist({ { "bvUser", "Lab-07" }, { "primaryPort", 30015 }, { "booster1", "b1.example.test" } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    const PListDocument before = storedPlist();
    int emitted = 0;
    QObject::connect(&prefs, &PrefManager::preferencesChanged, [&](PrefManager* sender) {
        EXPECT_EQ(sender, &prefs);
        ++emitted;
    });

    writePlist({ { "tickleInterval", 300 } }, pushedPath());
    prefs.mergeWithNewPrefs(pushedPath());
    EXPECT_EQ(prefs.tickleInterval, 300);
    EXPECT_EQ(emitted, 1);
    PListDocument expected = before;
    expected.insert("tickleInterval", 300);
    const PListDocument stored = storedPlist();
    for (const QString& key : allKeys())
        EXPECT_EQ(stored.value(key).toString(), expected.value(key).toString()) << qPrintable(key);
    EXPECT_TRUE(logMessages().contains("INFO|Activating superprefs file from " + pushedPath().toUtf8()));

    // Out of range: corrected as when read.
    writePlist({ { "tickleInterval", 0 } }, pushedPath());
    prefs.mergeWithNewPrefs(pushedPath());
    EXPECT_EQ(prefs.tickleInterval, 120);
    EXPECT_EQ(storedPlist().value("tickleInterval").toLongLong(), 120);

    // Announced whether or not anything changed.
    prefs.mergeWithNewPrefs(pushedPath());
    EXPECT_EQ(emitted, 3);
}

TEST_F(PrefManagerTest, PushedFileTakesTheStoreKeysButNotTheClientName)
{
    writePlist({ { "bvUser", "Lab-07" }, { "booster3", "b3.example.test" }, { "booster3Port", 20033 } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));

    QVariantMap values = sampleStoreValues();
    values.insert("bvUser", "Pushed-Name");
    values.insert("booster3IP", "10.0.0.7");
    values.insert("custom", "ignored");
    writePlist(values, pushedPath());
    const QByteArray pushed = bvtest::readFile(pushedPath());
    prefs.mergeWithNewPrefs(pushedPath());

    const PListDocument stored = storedPlist();
    EXPECT_EQ(stored.keys(), plistKeysWithDataPassword());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (allKeys().contains(it.key()) && it.key() != "bvUser") {
            EXPECT_EQ(stored.value(it.key()).toString(), it.value().toString()) << qPrintable(it.key());
        }
    }
    EXPECT_EQ(prefs.clientName, "Lab-07");
    EXPECT_EQ(stored.value("bvUser").toString(), "Lab-07");
    EXPECT_EQ(prefs.deviceState, BVIClient::EState::Tracked);
    EXPECT_EQ(prefs.connectorProbeAttemptDelay, 2500);
    EXPECT_EQ(prefs.softwareUpdateAttempts, 2u);
    EXPECT_FALSE(prefs.vncPromptClient);
    // The legacy key names the host; the port stays.
    EXPECT_EQ(prefs.boosters.at(2).host.value, "10.0.0.7");
    EXPECT_EQ(prefs.boosters.at(2).port, 20033);
    EXPECT_EQ(stored.value("booster3").toString(), "10.0.0.7");
    // The pushed file stays as the fileset put it.
    EXPECT_EQ(bvtest::readFile(pushedPath()), pushed);
}

TEST_F(PrefManagerTest, PushedBoosterHostKeepsItsPort)
{
    writePlist({ { "server", "srv.example.test" }, { "booster2", "b2.example.test" }, { "booster2Port", 20032 } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));

    writePlist({ { "booster2", "b2.new.example.test" }, { "server", "0.0.0.0" } }, pushedPath());
    prefs.mergeWithNewPrefs(pushedPath());
    EXPECT_EQ(prefs.boosters.at(1).host.value, "b2.new.example.test");
    EXPECT_EQ(prefs.boosters.at(1).port, 20032);
    EXPECT_EQ(prefs.server.value, "srv.example.test");
    EXPECT_EQ(storedPlist().value("booster2Port").toLongLong(), 20032);

    // The same file read as the store resets the port.
    writePlist({ { "booster2", "b2.new.example.test" } });
    ASSERT_TRUE(prefs.readConfig(true, false));
    EXPECT_EQ(prefs.boosters.at(1).port, 0);
}

TEST_F(PrefManagerTest, PushedPasswordDataComesFirst)
{
    writePlist({ { "bvPassword", morphToEncryptedText("stored-pass") } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));

    const struct {
        QVariantMap pushed;
        const char* expected;
    } table[] = {
        { { { "bvPasswordData", morphToEncryptedText("from-data").toUtf8() }, { "bvPassword", "from-text" } },
          "from-data" },
        { { { "bvPasswordData", QByteArray("clear-data") } }, "clear-data" },
        { { { "bvPassword", "clear-text" } }, "clear-text" },
        { { { "debugLevel", 10 } }, "clear-text" },
    };
    for (const auto& row : table) {
        writePlist(row.pushed, pushedPath());
        prefs.mergeWithNewPrefs(pushedPath());
        EXPECT_EQ(prefs.password, row.expected);
        EXPECT_EQ(storedScrambledPassword(storedPlist()), morphToEncryptedText(row.expected));
    }
}

TEST_F(PrefManagerTest, PushedPersonalDataFlagInItsTextForms)
{
    writePlist({ { "bvUser", "Lab-07" } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    const struct {
        QVariant value;
        bool expected;
    } table[] = {
        { true, true },         { false, false },    { qint64(1), true },  { qint64(0), false },
        { qint64(-3), true },   { 0.5, true },       { 0.0, false },       { "true", true },
        { "TRUE", true },       { "Yes", true },     { " yes ", true },    { "1", true },
        { "2", true },          { "false", false },  { "no", false },      { "0", false },
        { "", false },          { "on", false },
    };
    for (const auto& row : table) {
        prefs.denyPersonalDataCollection = !row.expected;
        writePlist({ { "denyPersonalDataCollection", row.value } }, pushedPath());
        prefs.mergeWithNewPrefs(pushedPath());
        EXPECT_EQ(prefs.denyPersonalDataCollection, row.expected) << qPrintable(row.value.toString());
        EXPECT_EQ(storedPlist().value("denyPersonalDataCollection"), QVariant(row.expected));
    }
}

TEST_F(PrefManagerTest, UnreadablePushedFileChangesNothing)
{
    writePlist({ { "tickleInterval", 300 } });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    const ino_t before = inodeOf(plistPath());
    int emitted = 0;
    QObject::connect(&prefs, &PrefManager::preferencesChanged, [&] { ++emitted; });

    prefs.mergeWithNewPrefs(bvtest::testPath("no/such/bvcld.newprefs.plist"));
    // Something that does not open for reading.
    ASSERT_TRUE(QDir().mkpath(pushedPath()));
    prefs.mergeWithNewPrefs(pushedPath());
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(inodeOf(plistPath()), before);
    EXPECT_EQ(prefs.tickleInterval, 300);
    const QList<QByteArray> messages = logMessages();
    EXPECT_TRUE(messages.contains("INFO|Activating superprefs file from " + pushedPath().toUtf8()));
    EXPECT_FALSE(messages.contains("FATAL|PrefManager: settings are not writable."));

    // Not a property list: an empty document, which is still written and announced.
    ASSERT_TRUE(QDir(pushedPath()).removeRecursively());
    ASSERT_TRUE(bvtest::writeFile(pushedPath(), "tickleInterval = 60\n"));
    prefs.mergeWithNewPrefs(pushedPath());
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(prefs.tickleInterval, 300);
    EXPECT_NE(inodeOf(plistPath()), before);
}

// The status monitor's preference map

TEST_F(PrefManagerTest, MonitorMapOfFreshSettings)
{
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));
    const QVariantMap map = prefs.toClientMonitorFormat();

    const struct {
        const char* name;
        QMetaType::Type type;
        QVariant value;
    } table[] = {
        { "syncComputerName", QMetaType::Int, 0 },
        { "clientName", QMetaType::QString, "Mac-Test" },
        { "serverName", QMetaType::QString, "no.server.set" },
        { "serverPort", QMetaType::Int, 20015 },
        { "vncManaged", QMetaType::Bool, true },
        { "vncPromptClient", QMetaType::Bool, true },
        { "debugLevel", QMetaType::Int, 10 },
        { "fsInterval", QMetaType::Int, 86400 },
        { "tickleTime", QMetaType::Int, 120 },
        { "denyPersonalDataCollection", QMetaType::Bool, false },
        { "locationRefreshInterval", QMetaType::Int, 900 },
        { "boosterRouting", QMetaType::Bool, false },
        { "booster1", QMetaType::QString, "no.booster.set" },
        { "booster2", QMetaType::QString, "no.booster.set" },
        { "booster3", QMetaType::QString, "no.booster.set" },
        { "booster4", QMetaType::QString, "no.booster.set" },
        { "booster5", QMetaType::QString, "no.booster.set" },
        { "booster1Port", QMetaType::Int, 0 },
        { "booster2Port", QMetaType::Int, 0 },
        { "booster3Port", QMetaType::Int, 0 },
        { "booster4Port", QMetaType::Int, 0 },
        { "booster5Port", QMetaType::Int, 0 },
        { "freeSpace", QMetaType::LongLong, qint64(5368709120LL) },
    };
    EXPECT_EQ(map.size(), 23);
    for (const auto& row : table) {
        ASSERT_TRUE(map.contains(row.name)) << row.name;
        EXPECT_EQ(map.value(row.name).typeId(), row.type) << row.name;
        EXPECT_EQ(map.value(row.name), row.value) << row.name;
    }
}

TEST_F(PrefManagerTest, MonitorMapChangesOnlyWhatTheMonitorMay)
{
    writePlist({
        { "bvUser", "Lab-07" },
        { "server", "srv.example.test" },
        { "booster1", "b1.example.test" },
        { "booster1Port", 20031 },
        { "booster3", "b3.example.test" },
        { "booster3Port", 20033 },
        { "booster4", "b4.example.test" },
        { "booster4Port", 20034 },
        { "booster5", "b5.example.test" },
        { "booster5Port", 20035 },
    });
    PrefManager prefs;
    ASSERT_TRUE(prefs.setConfigPath(QString(), false));

    prefs.fromClientMonitorFormat({
        { "clientName", "Other" },
        { "serverName", "other.example.test" },
        { "serverPort", 30015 },
        { "syncComputerName", 1 },
        { "booster1Port", 30031 },
        { "monitorPort", 30010 },
        { "vncManaged", false },
        { "debugLevel", 99 },
        { "fsInterval", 3600 },
        { "tickleTime", 60 },
        { "denyPersonalDataCollection", true },
        { "locationRefreshInterval", 300 },
        { "boosterRouting", true },
        { "booster1", "b1.example.test" },   // unchanged: the port stays
        { "booster2", "b2.example.test" },   // new: the default port
        { "booster3", "" },                  // removed: no port
        { "booster4", "0.0.0.0" },           // refused: host and port stay
        { "freeSpace", qint64(10737418240LL) },
    });

    EXPECT_EQ(prefs.clientName, "Lab-07");
    EXPECT_EQ(prefs.server.value, "srv.example.test");
    EXPECT_EQ(prefs.primaryPort, 20015);
    EXPECT_EQ(prefs.syncComputerName, 0);
    EXPECT_EQ(prefs.monitorPort, 20010);
    EXPECT_FALSE(prefs.vncManaged);
    EXPECT_TRUE(prefs.vncPromptClient); // absent
    EXPECT_EQ(prefs.debugLevel, 99);
    EXPECT_EQ(prefs.fileCheckInterval, 3600);
    EXPECT_EQ(prefs.tickleInterval, 60);
    EXPECT_TRUE(prefs.denyPersonalDataCollection);
    EXPECT_EQ(prefs.locationRefreshInterval, 300);
    EXPECT_TRUE(prefs.boosterRouting);
    EXPECT_EQ(prefs.freeSpaceMargin, 10737418240LL);

    const struct {
        const char* host;
        qint32 port;
    } boosters[] = {
        { "b1.example.test", 20031 }, { "b2.example.test", 20013 }, { "no.booster.set", 0 },
        { "b4.example.test", 20034 }, { "b5.example.test", 20035 },
    };
    for (int index = 0; index < PrefManager::kBoosterCount; ++index) {
        EXPECT_EQ(prefs.boosters.at(index).host.value, boosters[index].host) << index;
        EXPECT_EQ(prefs.boosters.at(index).port, boosters[index].port) << index;
    }

    // Nothing is written until the caller does.
    EXPECT_EQ(storedPlist().value("debugLevel").toLongLong(), 10);
    // The map reads back what was applied.
    const QVariantMap map = prefs.toClientMonitorFormat();
    EXPECT_EQ(map.value("booster2").toString(), "b2.example.test");
    EXPECT_EQ(map.value("booster2Port").toInt(), 20013);
    EXPECT_EQ(map.value("tickleTime").toInt(), 60);
}

TEST_F(PrefManagerTest, DirectoryUsersCarryTheClientName)
{
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::directoryFixtureFile(), R"({ "dsRecTypeStandard:Users": [
        { "dsAttrTypeStandard:RecordName": "netuser", "dsAttrTypeStandard:UniqueID": "1001",
          "dsAttrTypeNative:sAMAccountName": "NETUSER" } ] })"));
    ASSERT_TRUE(bvtest::useLoginRecords({ { USER_PROCESS, "netuser", "console" } }));
    BV::BVSingleton<PrefManager>::instance()->clientName = QStringLiteral("Lab-07");

    const gpb_server::ClientIdentitySet identities = BV::LoggedOnUsers::getLoggedOnLDAPUsers();
    ASSERT_EQ(identities.client_size(), 1);
    EXPECT_EQ(identities.client(0).clientname(), "Lab-07");
    EXPECT_EQ(identities.client(0).shortname(), "NETUSER");
}

} // namespace

TEST_F(PrefManagerTest, KeyFileSettingsReachTheKeyHolders)
{
    writePlist({ { "bvcldPrivateKeyPath", "/usr/local/etc/keys/site.der" }, { "bvcldSymmetricKeyPath", "site.aes" } });
    PrefManager* prefs = BV::BVSingleton<PrefManager>::instance();
    ASSERT_TRUE(prefs->setConfigPath(QString(), false));
    EXPECT_EQ(BV::bvcldPrivateKeyPath(), BV::Platform::path("/usr/local/etc/keys/site.der"));
    EXPECT_EQ(BV::bvcldSymmetricKeyPath(), BV::Platform::path("/usr/local/brevane/certs/site.aes"));

    // Pushed files and the status monitor do not move them.
    const QString pushed = bvtest::testPath("pushed.plist");
    writePlist({ { "bvcldPrivateKeyPath", "/tmp/other.der" }, { "bvcldSymmetricKeyPath", "/tmp/other.aes" } }, pushed);
    prefs->mergeWithNewPrefs(pushed);
    prefs->fromClientMonitorFormat({ { "bvcldPrivateKeyPath", "/tmp/other.der" } });
    EXPECT_FALSE(prefs->toClientMonitorFormat().contains("bvcldPrivateKeyPath"));
    EXPECT_EQ(BV::bvcldPrivateKeyPath(), BV::Platform::path("/usr/local/etc/keys/site.der"));
    EXPECT_EQ(storedPlist().value("bvcldSymmetricKeyPath").toString(), "site.aes");
}

TEST_F(PrefManagerTest, KeyFilesDefaultToTheCertificatesFolder)
{
    ASSERT_TRUE(bvtest::writeFile(plistPath(), QByteArray()));
    PrefManager* prefs = BV::BVSingleton<PrefManager>::instance();
    ASSERT_TRUE(prefs->setConfigPath(QString(), false));
    EXPECT_EQ(storedPlist().value("bvcldPrivateKeyPath").toString(), "bvcld_privatekey.der");
    EXPECT_EQ(storedPlist().value("bvcldSymmetricKeyPath").toString(), "bvcld_symmetrickey.aes");
    EXPECT_EQ(BV::bvcldPrivateKeyPath(), BV::Platform::path("/usr/local/brevane/certs/bvcld_privatekey.der"));
}
