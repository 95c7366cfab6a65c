#include "QtClient/Mac/ProfileHelper.h"

#include "core/foundation/Utilities.h"
#include "core/plist/PListDocument.h"
#include "core/system/LoggedOnUsers.h"
#include "platform/KeychainPasswords.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/Mac/RecordingExecutor.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StandIns.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QVariantMap profile(const QString& identifier, const QString& type)
{
    return { { "ProfileIdentifier", identifier }, { "ProfileType", type } };
}

// The scope that "-L" lists and the installations go to: the computer level for root.
QString ownScope()
{
    return ::geteuid() == 0 ? QStringLiteral("_computerlevel") : QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
}

QString storePath()
{
    return BV::Platform::path("/private/var/db/bvcld-profiles.plist");
}

using bvtest::RecordingExecutor;

gpb_kiosk::ModelProfile model(const QString& identifier, quint32 filesetId, quint32 version,
                              std::optional<bool> reinstall = std::nullopt, quint32 forceReinstallCount = 0)
{
    gpb_kiosk::ModelProfile result;
    result.set_profile_id(identifier.toStdString());
    result.set_fs_id(filesetId);
    result.set_version(version);
    if (reinstall)
        result.set_reinstall(*reinstall);
    result.set_force_reinstall_count(forceReinstallCount);
    return result;
}

// What a stored record reads back as, for comparisons.
std::string describe(const ProfileHelper::StoredModelProfile& stored)
{
    return stored.first.ShortDebugString() + " | " + stored.second.toStdString();
}

std::string describe(const gpb_kiosk::ModelProfile& model, const QString& password)
{
    return describe({ model, password });
}

enum class Format { Xml, Binary, Signed };

class ProfileHelperTest : public ::testing::Test {
protected:
    ProfileHelperTest()
    {
        EXPECT_TRUE(bvtest::installStandIn("profiles"));
        QDir().mkpath(BV::Platform::path("/private/var/db"));
        ProfileHelper::clearCache();
    }

    // The profiles the stand-in lists: computer level, and the scope this test runs in.
    static void install(const QVariantList& computer, const QVariantList& own = {})
    {
        PListDocument profiles;
        profiles.insert("_computerlevel", computer);
        profiles.insert(ownScope(), profiles.value(ownScope()).toList() + own);
        ASSERT_TRUE(profiles.save(storePath(), true));
    }

    // A profile file with a Wi-Fi payload, and a removal-password payload when a password is
    // given.
    QString writeProfile(const QString& name, const QString& identifier, const QString& password = QString(),
                         Format format = Format::Xml)
    {
        QVariantList content { QVariantMap { { "PayloadType", "com.apple.wifi.managed" },
                                             { "PayloadIdentifier", identifier + ".wifi" } } };
        if (!password.isNull())
            content.append(QVariantMap { { "PayloadType", "com.apple.profileRemovalPassword" },
                                         { "RemovalPassword", password } });
        PListDocument document;
        document.insert("PayloadIdentifier", identifier);
        document.insert("PayloadType", "Configuration");
        document.insert("PayloadContent", content);
        return writeDocument(name, document, format);
    }

    QString writeDocument(const QString& name, const PListDocument& document, Format format)
    {
        const QString path = bvtest::testPath("profiles/" + name);
        QDir().mkpath(bvtest::testPath("profiles"));
        const QString xml = path + ".xml";
        EXPECT_TRUE(document.save(format == Format::Xml ? path : xml, true));
        if (format == Format::Binary) {
            const BV::ProcessResult converted = BV::Utilities::runProcess(
                "/usr/bin/python3",
                { "-c", "import plistlib, sys; "
                        "open(sys.argv[2], 'wb').write(plistlib.dumps(plistlib.load(open(sys.argv[1], 'rb')), "
                        "fmt=plistlib.FMT_BINARY))",
                  xml, path },
                20000);
            EXPECT_EQ(converted.exitCode, 0);
            EXPECT_TRUE(bvtest::readFile(path).startsWith("bplist00"));
        } else if (format == Format::Signed) {
            const bvtest::CertFiles signer = certificates().client();
            EXPECT_TRUE(bvtest::TestCertificates::openssl({ "cms", "-sign", "-nodetach", "-binary", "-outform", "DER",
                                                            "-in", xml, "-signer", signer.certPath, "-inkey",
                                                            signer.keyPath, "-out", path }));
        }
        return path;
    }

    bvtest::TestCertificates& certificates()
    {
        if (!m_certificates)
            m_certificates.emplace(bvtest::testPath("certificates"));
        return *m_certificates;
    }

    static bool listed(const QString& identifier)
    {
        for (const QVariant& entry : PListDocument::fromPath(storePath(), false).value(ownScope()).toList()) {
            if (entry.toMap().value("ProfileIdentifier").toString() == identifier)
                return true;
        }
        return false;
    }

    // The record's group of the model-profile store, to write records as earlier versions did.
    static std::unique_ptr<QSettings> recordGroup(const QString& identifier)
    {
        std::unique_ptr<QSettings> settings = BV::Utilities::localSettings(QSettings::UserScope, QString(), QString());
        settings->beginGroup("user_profiles");
        settings->beginGroup(identifier);
        return settings;
    }

private:
    std::optional<bvtest::TestCertificates> m_certificates;
};

TEST_F(ProfileHelperTest, EnrolmentNeedsAConfigurationProfileWithThePrefix)
{
    const QList<std::pair<QVariantList, bool>> cases {
        { {}, false },
        { { profile(kMdmEnrolmentProfilePrefix + ".enrolment", "Provisioning") }, false },
        { { profile("com.example.mdm", "Configuration") }, false },
        { { profile("Com.Brevane.mdm", "Configuration") }, false },
        { { profile("com.example.wifi", "Configuration"), profile(kMdmEnrolmentProfilePrefix + ".x", "Configuration") },
          true },
    };
    for (const auto& [profiles, enrolled] : cases) {
        install(profiles);
        ProfileHelper::clearCache();
        EXPECT_EQ(ProfileHelper::isMDMEnrolled(), enrolled) << profiles.size();
    }
}

// A user-level profile with payloads of these types; a FileVault payload carries the flag when
// one is given.
QVariantMap profileWithPayloads(const QList<std::pair<QString, std::optional<bool>>>& payloads)
{
    QVariantList items;
    for (const auto& [type, useRecoveryKey] : payloads) {
        QVariantMap content;
        if (useRecoveryKey)
            content.insert("UseRecoveryKey", *useRecoveryKey);
        items.append(QVariantMap { { "PayloadType", type }, { "PayloadContent", content } });
    }
    QVariantMap result = profile("com.example.fde", "Configuration");
    result.insert("ProfileItems", items);
    return result;
}

TEST_F(ProfileHelperTest, TheFirstFileVaultPayloadDecidesOnTheRecoveryKey)
{
    const QString fileVault = QStringLiteral("com.apple.MCX.FileVault2");
    const QString wifi = QStringLiteral("com.apple.wifi.managed");
    const struct {
        QVariantList user;
        bool expected;
        const char* line; // null: nothing logged
    } cases[] = {
        { {}, false, nullptr },
        { { profileWithPayloads({ { wifi, true } }) }, false, nullptr },
        { { profileWithPayloads({ { wifi, std::nullopt }, { fileVault, true } }) }, true, "yes" },
        { { profileWithPayloads({ { fileVault, std::nullopt } }) }, false, "no" },
        { { profileWithPayloads({ { fileVault, false } }), profileWithPayloads({ { fileVault, true } }) }, false, "no" },
    };
    bvtest::LogCapture log;
    QStringList expectedLines;
    for (const auto& test : cases) {
        install({}, test.user);
        ProfileHelper::clearCache();
        EXPECT_EQ(ProfileHelper::isFDEwithPRKProfileInstalled(), test.expected) << test.user.size();
        if (test.line)
            expectedLines.append(
                QStringLiteral("Full disk encryption (FDE) profile installed with UseRecoveryKey=%1").arg(QLatin1String(test.line)));
        EXPECT_EQ(log.messagesOf("INFO").filter("Full disk encryption"), expectedLines) << test.user.size();
    }
}

TEST_F(ProfileHelperTest, TheListIsCachedForLessThanAMinuteOrUntilCleared)
{
    bvtest::FakeClock clock;
    install({ profile("a", "Configuration") });
    EXPECT_EQ(ProfileHelper::getProfilesList(true).size(), 1);
    install({ profile("a", "Configuration"), profile("b", "Configuration") });
    clock.advance(59999ms);
    EXPECT_EQ(ProfileHelper::getProfilesList(true).size(), 1) << "59 s old";
    clock.advance(1ms);
    EXPECT_EQ(ProfileHelper::getProfilesList(true).size(), 2) << "60 s old";

    install({ profile("a", "Configuration") });
    EXPECT_EQ(ProfileHelper::getProfilesList(true).size(), 2);
    ProfileHelper::clearCache();
    EXPECT_EQ(ProfileHelper::getProfilesList(true).size(), 1);
}

TEST_F(ProfileHelperTest, TheFullListHoldsEveryScope)
{
    bvtest::LogCapture log;
    PListDocument profiles;
    profiles.insert("_computerlevel", QVariantList { profile("a", "Configuration") });
    profiles.insert("someone-else", QVariantList { profile("u", "Configuration") });
    ASSERT_TRUE(profiles.save(storePath(), true));
    ProfileHelper::reloadAllConfigurationProfiles();
    QStringList identifiers;
    for (const QVariant& entry : ProfileHelper::getAllConfigurationProfiles())
        identifiers << entry.toMap().value("ProfileIdentifier").toString();
    EXPECT_EQ(identifiers, QStringList({ "a", "u" }));
    EXPECT_TRUE(log.has("INFO", "[reloadAllConfigurationProfiles] /usr/bin/profiles -P returned 2 profiles"));
    EXPECT_EQ(ProfileHelper::getInstalledProfilesForCurrentUser(),
              ::geteuid() == 0 ? QStringList { "a" } : QStringList()) << "another user's profiles are not this process's";
}

TEST_F(ProfileHelperTest, WithoutTheToolTheListStaysEmpty)
{
    bvtest::LogCapture log;
    QFile::remove(BV::Platform::path("/usr/local/libexec/bvcld-stand-ins/profiles"));
    ProfileHelper::reloadAllConfigurationProfiles();
    EXPECT_TRUE(ProfileHelper::getAllConfigurationProfiles().isEmpty());
    EXPECT_FALSE(ProfileHelper::isMDMEnrolled());
    EXPECT_TRUE(log.has("FATAL",
                        "[reloadAllConfigurationProfiles]: Failed to get the list of installed profiles - could not open plist file."));
}

// A listing read just before is no answer after an installation or removal.
TEST_F(ProfileHelperTest, InstalledProfilesVerifyAndRemovedOnesDoNot)
{
    bvtest::LogCapture log(INFO);
    const std::pair<Format, const char*> formats[] = {
        { Format::Xml, "xml" }, { Format::Binary, "binary" }, { Format::Signed, "signed" } };
    for (const auto& [format, name] : formats) {
        const QString identifier = QStringLiteral("com.example.%1").arg(QLatin1String(name));
        const QString path = writeProfile(name, identifier, QString(), format);
        EXPECT_FALSE(ProfileHelper::verifyProfileForCurrentUser(identifier, false)) << name;

        const gpb_kiosk::ModelProfile installed = model(identifier, 12, 3, false, 1);
        EXPECT_EQ(ProfileHelper::installProfileForCurrentUser(installed, path), QString()) << name;
        EXPECT_TRUE(ProfileHelper::verifyProfileForCurrentUser(identifier, true)) << name;
        EXPECT_TRUE(ProfileHelper::getInstalledProfilesForCurrentUser().contains(identifier)) << name;
        EXPECT_FALSE(ProfileHelper::verifyProfileForCurrentUser(identifier.toUpper(), false)) << "letter case counts";
        EXPECT_EQ(describe(ProfileHelper::loadModelProfile(identifier)), describe(installed, QString())) << name;

        QString output = QStringLiteral("before: ");
        EXPECT_EQ(ProfileHelper::removeProfileForCurrentUser(identifier, output), 0) << name;
        EXPECT_EQ(output, QStringLiteral("before: profiles: the profile %1 is removed.\n").arg(identifier));
        EXPECT_FALSE(ProfileHelper::verifyProfileForCurrentUser(identifier, true)) << name;
        EXPECT_FALSE(ProfileHelper::loadModelProfiles().contains(identifier)) << "the record goes with the profile";
        EXPECT_TRUE(log.has("INFO", QStringLiteral("Profile %1 failed verification for user %2.")
                                        .arg(identifier, BV::LoggedOnUsers::currentUser())))
            << name;
    }
    EXPECT_EQ(log.messagesOf("INFO").filter("failed verification").size(), 3) << "only where asked to log";
}

TEST_F(ProfileHelperTest, AFailedInstallationGivesTheToolsOutputAndStillStoresTheModelProfile)
{
    const QString garbage = bvtest::testPath("profiles/garbage.mobileconfig");
    ASSERT_TRUE(bvtest::writeFile(garbage, "neither XML nor binary"));
    const QString missing = bvtest::testPath("profiles/missing.mobileconfig");
    const QString fifo = bvtest::testPath("profiles/fifo.mobileconfig");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QList<std::pair<QString, QString>> cases {
        { garbage, QStringLiteral("profiles: The profile %1 is not a property list.\n").arg(garbage) },
        { missing, QStringLiteral("profiles: The profile %1 could not be read: [Errno 2] No such file or directory: '%1'\n")
                       .arg(missing) },
        { fifo, QStringLiteral("profiles: The profile %1 could not be read: %1 is not a regular file\n").arg(fifo) },
    };
    quint32 filesetId = 1;
    for (const auto& [path, reason] : cases) {
        const gpb_kiosk::ModelProfile failed = model(QStringLiteral("com.example.failed%1").arg(filesetId), filesetId, 2);
        EXPECT_EQ(ProfileHelper::installProfileForCurrentUser(failed, path),
                  QStringLiteral("Failed to install profile %1, reason %2").arg(path, reason));
        EXPECT_EQ(describe(ProfileHelper::loadModelProfile(QString::fromStdString(failed.profile_id()))),
                  describe(model(QString::fromStdString(failed.profile_id()), filesetId, 2, true), QString()))
            << path.toStdString();
        ++filesetId;
    }
}

TEST_F(ProfileHelperTest, AProtectedProfileIsRemovedWithItsStoredPasswordBeforeItIsReplaced)
{
    const QString identifier = QStringLiteral("com.example.protected");
    ASSERT_EQ(ProfileHelper::installProfileForCurrentUser(model(identifier, 5, 1),
                                                          writeProfile("v1", identifier, "first-secret")),
              QString());
    EXPECT_EQ(ProfileHelper::loadModelProfile(identifier).second, "first-secret");

    const QString second = writeProfile("v2", identifier, "second-secret", Format::Binary);
    bvtest::LogCapture log(TRACE);
    RecordingExecutor executor;
    EXPECT_EQ(ProfileHelper::installProfileForCurrentUser(model(identifier, 5, 2), second), QString());
    EXPECT_EQ(executor.changes(), (QList<QStringList> { { "-f", "-R", "-p", identifier, "-z", "first-secret" },
                                                         { "-f", "-I", "-F", second } }));
    EXPECT_TRUE(listed(identifier));
    EXPECT_EQ(describe(ProfileHelper::loadModelProfile(identifier)), describe(model(identifier, 5, 2, true), "second-secret"));

    // A profile without a password is removed without "-z".
    const QString open = QStringLiteral("com.example.open");
    EXPECT_EQ(ProfileHelper::installProfileForCurrentUser(model(open, 6, 1), writeProfile("open", open)), QString());
    QString output;
    EXPECT_EQ(ProfileHelper::removeProfileForCurrentUser(open, output), 0);
    EXPECT_EQ(ProfileHelper::removeProfileForCurrentUser(identifier, output), 0);
    EXPECT_FALSE(listed(identifier));
    EXPECT_EQ(executor.changes().mid(2),
              (QList<QStringList> { { "-f", "-I", "-F", bvtest::testPath("profiles/open") },
                                    { "-f", "-R", "-p", open },
                                    { "-f", "-R", "-p", identifier, "-z", "second-secret" } }));
    for (const RecordingExecutor::Call& call : executor.calls())
        EXPECT_EQ(call.timeoutMs, 30000) << call.arguments.join(' ').toStdString();

    const QByteArray logged = log.text();
    for (const char* secret : { "first-secret", "second-secret", "-z", "-R" })
        EXPECT_FALSE(logged.contains(secret)) << secret;
    EXPECT_FALSE(bvtest::readFile(storePath()).contains("secret")) << "the stand-in keeps no password";
}

// The record is deleted exactly when the profile is no longer listed after the removal.
TEST_F(ProfileHelperTest, TheRecordGoesOnceTheProfileIsNoLongerListed)
{
    const QString identifier = QStringLiteral("com.example.removal");
    const struct {
        const char* name;
        bool installed;
        QString storedPassword;
        int result;
        bool recordKept;
    } cases[] = {
        { "not installed, the removal fails", false, "secret", 1, false },
        { "installed, the right password", true, "secret", 0, false },
        { "installed, a wrong password", true, "wrong", 1, true },
    };
    for (const auto& c : cases) {
        if (c.installed) {
            ASSERT_EQ(ProfileHelper::installProfileForCurrentUser(model(identifier, 9, 1),
                                                                  writeProfile("removal", identifier, "secret")),
                      QString());
        }
        ProfileHelper::saveModelProfile(model(identifier, 9, 1), c.storedPassword);
        ASSERT_EQ(ProfileHelper::loadModelProfile(identifier).second, c.storedPassword);

        bvtest::LogCapture log(INFO);
        QString output;
        EXPECT_EQ(ProfileHelper::removeProfileForCurrentUser(identifier, output), c.result) << c.name;
        EXPECT_EQ(ProfileHelper::loadModelProfiles().contains(identifier), c.recordKept) << c.name;
        EXPECT_EQ(BV::Platform::findKeychainPassword("com.brevane.profile-removal-password", identifier).state,
                  c.recordKept ? BV::Platform::KeychainPassword::State::Found : BV::Platform::KeychainPassword::State::Missing)
            << c.name;
        EXPECT_EQ(log.has("INFO", QStringLiteral("Profile %1 failed uninstallation for user %2, output:")
                                      .arg(identifier, BV::LoggedOnUsers::currentUser())),
                  c.result != 0)
            << c.name;
        EXPECT_EQ(log.text().contains(output.trimmed().toUtf8()), c.result != 0) << c.name;

        // Clean up for the next case, with the right password.
        ProfileHelper::saveModelProfile(model(identifier, 9, 1), "secret");
        ProfileHelper::removeProfileForCurrentUser(identifier, output);
    }
}

TEST_F(ProfileHelperTest, StoredRecordsReadWithTheDefaultsOfTheirMissingKeys)
{
    struct Case {
        QString identifier;
        QVariantMap keys;          // written as an earlier version did; empty: no record
        QString keychainPassword;  // stored through saveModelProfile first when given
        std::string expected;
    };
    const QList<Case> cases {
        { "com.example.none", {}, {}, describe(gpb_kiosk::ModelProfile(), QString()) },
        { "com.example.sparse", { { "fileset_id", 7 } }, {}, describe(model("com.example.sparse", 7, 1, true, 0), QString()) },
        { "com.example.full",
          { { "fileset_id", 7 }, { "fileset_version", 3 }, { "reinstall_flag", false }, { "force_reinstall_count", 2 } },
          {},
          describe(model("com.example.full", 7, 3, false, 2), QString()) },
        { "com.example.legacy", { { "fileset_id", 8 }, { "removal_password", "legacy" } }, {},
          describe(model("com.example.legacy", 8, 1, true), "legacy") },
        { "com.example.keychain", { { "fileset_id", 8 }, { "removal_password", "legacy" } }, "from-keychain",
          describe(model("com.example.keychain", 8, 1, true), "from-keychain") },
    };
    for (const Case& c : cases) {
        if (!c.keychainPassword.isEmpty())
            ProfileHelper::saveModelProfile(model(c.identifier, 1, 1), c.keychainPassword);
        if (!c.keys.isEmpty()) {
            const std::unique_ptr<QSettings> group = recordGroup(c.identifier);
            group->remove(QString());
            for (auto key = c.keys.cbegin(); key != c.keys.cend(); ++key)
                group->setValue(key.key(), key.value());
        }
    }
    const QHash<QString, ProfileHelper::StoredModelProfile> all = ProfileHelper::loadModelProfiles();
    EXPECT_EQ(all.size(), cases.size() - 1);
    for (const Case& c : cases) {
        EXPECT_EQ(describe(ProfileHelper::loadModelProfile(c.identifier)), c.expected) << c.identifier.toStdString();
        if (!c.keys.isEmpty()) {
            EXPECT_EQ(describe(all.value(c.identifier)), c.expected) << c.identifier.toStdString();
        }
    }
}

TEST_F(ProfileHelperTest, SavingKeepsThePasswordOutOfTheRecord)
{
    const QString identifier = QStringLiteral("com.example.saved");
    recordGroup(identifier)->setValue("removal_password", "legacy-secret");
    ASSERT_EQ(ProfileHelper::loadModelProfile(identifier).second, "legacy-secret");

    ProfileHelper::saveModelProfile(model(identifier, 4, 2), "new-secret");
    EXPECT_EQ(describe(ProfileHelper::loadModelProfile(identifier)), describe(model(identifier, 4, 2, true), "new-secret"));
    ProfileHelper::saveModelProfile(model(identifier, 4, 3), QString());
    EXPECT_EQ(ProfileHelper::loadModelProfile(identifier).second, QString()) << "no stale password comes back";

    const std::unique_ptr<QSettings> settings = BV::Utilities::localSettings(QSettings::UserScope, QString(), QString());
    settings->sync();
    const QByteArray file = bvtest::readFile(settings->fileName());
    EXPECT_TRUE(file.contains("fileset_version=3")) << file.toStdString();
    EXPECT_FALSE(file.contains("secret")) << file.toStdString();
    EXPECT_FALSE(file.contains("removal_password")) << file.toStdString();
}

TEST_F(ProfileHelperTest, ThePasswordFileIsPrivateAndInsideItsFolderWhateverTheIdentifier)
{
    const mode_t previous = ::umask(0);
    ProfileHelper::saveModelProfile(model("../x", 1, 1), "secret");
    ::umask(previous);

    const QString folder = BV::Platform::keychainPasswordsFolder();
    const QStringList files = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    ASSERT_EQ(files.size(), 1);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(folder + '/' + files.first()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_NE(files.first(), "x");
    EXPECT_FALSE(QFile::exists(folder + "/../x"));
    // The settings store splits group names at "/", so the password is looked up directly.
    EXPECT_EQ(BV::Platform::findKeychainPassword("com.brevane.profile-removal-password", "../x").password, "secret");
}

TEST_F(ProfileHelperTest, AnUnusableStoredPasswordIsIgnoredWithAWarning)
{
    const QString identifier = QStringLiteral("com.example.fifo");
    ProfileHelper::saveModelProfile(model(identifier, 1, 1), "secret");
    const QString folder = BV::Platform::keychainPasswordsFolder();
    const QString item = folder + '/' + QDir(folder).entryList(QDir::Files).value(0);
    ASSERT_TRUE(QFile::remove(item));
    ASSERT_EQ(::mkfifo(QFile::encodeName(item).constData(), 0600), 0);

    bvtest::LogCapture log;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ProfileHelper::loadModelProfile(identifier).second, QString());
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(log.has("WARN", QStringLiteral("[extractModelProfileInfo] The stored removal password of profile %1 is "
                                               "not a regular file; ignored")
                                    .arg(identifier)));

    ASSERT_TRUE(QFile::remove(item));
    ASSERT_TRUE(bvtest::writeFile(item, QByteArray(4097, 'p')));
    EXPECT_EQ(ProfileHelper::loadModelProfile(identifier).second, QString());
    EXPECT_TRUE(log.has("WARN", QStringLiteral("[extractModelProfileInfo] The stored removal password of profile %1 is "
                                               "larger than 4096 bytes; ignored")
                                    .arg(identifier)));
}

TEST_F(ProfileHelperTest, AnEmptyIdentifierTouchesNoRecord)
{
    ProfileHelper::saveModelProfile(model("com.example.a", 1, 1), "a-secret");
    ProfileHelper::saveModelProfile(model("com.example.b", 2, 1), QString());
    bvtest::LogCapture log;
    ProfileHelper::saveModelProfile(model(QString(), 3, 1), "empty-secret");
    EXPECT_TRUE(log.has("WARN", "[saveModelProfile] A model profile without a profile identifier is not stored"));
    QString output;
    EXPECT_EQ(ProfileHelper::removeProfileForCurrentUser(QString(), output), 1);
    EXPECT_EQ(ProfileHelper::loadModelProfiles().keys().size(), 2);
    EXPECT_EQ(ProfileHelper::loadModelProfile("com.example.a").second, "a-secret");
    EXPECT_TRUE(ProfileHelper::loadModelProfile(QString()).first.profile_id().empty());
}

TEST_F(ProfileHelperTest, AToolThatHangsIsKilledAtTheTimeOut)
{
    ProfileHelper::setToolTimeoutForTests(3000);
    const QString hang = BV::Platform::path("/private/var/db/bvcld-profiles-hang");
    ASSERT_TRUE(bvtest::writeFile(hang, QByteArray()));

    QElapsedTimer timer;
    timer.start();
    QString output;
    EXPECT_EQ(ProfileHelper::removeProfileForCurrentUser("com.example.hang", output), -1);
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_EQ(output, QString());

    const QList<QByteArray> pids = bvtest::readFile(hang + ".pid").trimmed().split('\n');
    ASSERT_FALSE(pids.isEmpty());
    for (const QByteArray& pid : pids) {
        ASSERT_GT(pid.toInt(), 0);
        errno = 0;
        EXPECT_EQ(::kill(pid.toInt(), 0), -1) << "the tool " << pid.toStdString() << " is gone";
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST_F(ProfileHelperTest, TheRemovalPasswordIsThatOfTheFirstRemovalPayload)
{
    const auto payload = [](const QString& type, const QVariant& password = QVariant()) {
        QVariantMap result { { "PayloadType", type } };
        if (password.isValid())
            result.insert("RemovalPassword", password);
        return QVariant(result);
    };
    const QString removal = QStringLiteral("com.apple.profileRemovalPassword");
    const auto document = [](const QVariant& content) {
        PListDocument result;
        result.insert("PayloadIdentifier", "com.example.passcode");
        if (content.isValid())
            result.insert("PayloadContent", content);
        return result;
    };
    const struct {
        const char* name;
        PListDocument profile;
        Format format;
        QString expected;
    } cases[] = {
        { "xml", document(QVariantList { payload("com.apple.wifi.managed"), payload(removal, "one") }), Format::Xml, "one" },
        { "binary", document(QVariantList { payload(removal, "one") }), Format::Binary, "one" },
        { "signed", document(QVariantList { payload(removal, "one") }), Format::Signed, QString() },
        { "first of two", document(QVariantList { payload(removal, "one"), payload(removal, "two") }), Format::Xml, "one" },
        { "type differs in case", document(QVariantList { payload(removal.toLower(), "one") }), Format::Xml, QString() },
        { "no password", document(QVariantList { payload(removal) }), Format::Xml, QString() },
        { "no payload array", document(QVariant()), Format::Xml, QString() },
        { "not dictionaries", document(QVariantList { "text", 12 }), Format::Xml, QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileHelper::profileRemovalPasscode(writeDocument(c.name, c.profile, c.format)), c.expected) << c.name;

    const QString garbage = bvtest::testPath("profiles/garbage");
    ASSERT_TRUE(bvtest::writeFile(garbage, "no property list"));
    const QString fifo = bvtest::testPath("profiles/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : { garbage, fifo, bvtest::testPath("profiles/missing") })
        EXPECT_EQ(ProfileHelper::profileRemovalPasscode(path), QString()) << path.toStdString();
    EXPECT_LT(timer.elapsed(), 5000);
}

} // namespace
