#include "QtClient/Mac/ProfileHelper.h"

#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StandIns.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace {

QVariantMap profile(const QString& identifier, const QString& type)
{
    return { { "ProfileIdentifier", identifier }, { "ProfileType", type } };
}

class ProfileHelperTest : public ::testing::Test {
protected:
    ProfileHelperTest()
    {
        EXPECT_TRUE(bvtest::installStandIn("profiles"));
        QDir().mkpath(BV::Platform::path("/private/var/db"));
        ProfileHelper::clearCache();
    }

    // The profiles the stand-in lists: computer level, and the user this test runs as.
    static void install(const QVariantList& computer, const QVariantList& user = {})
    {
        PListDocument profiles;
        profiles.insert("_computerlevel", computer);
        profiles.insert(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name), user);
        ASSERT_TRUE(profiles.save(BV::Platform::path("/private/var/db/bvcld-profiles.plist"), true));
    }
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

TEST_F(ProfileHelperTest, TheListIsCachedUntilCleared)
{
    install({ profile("a", "Configuration") });
    EXPECT_EQ(ProfileHelper::getProfilesList(true).size(), 1);
    install({ profile("a", "Configuration"), profile("b", "Configuration") });
    EXPECT_EQ(ProfileHelper::getProfilesList(true).size(), 1);
    ProfileHelper::clearCache();
    EXPECT_EQ(ProfileHelper::getProfilesList(true).size(), 2);
}

TEST_F(ProfileHelperTest, TheFullListHoldsEveryScope)
{
    bvtest::LogCapture log;
    install({ profile("a", "Configuration") }, { profile("u", "Configuration") });
    ProfileHelper::reloadAllConfigurationProfiles();
    QStringList identifiers;
    for (const QVariant& entry : ProfileHelper::getAllConfigurationProfiles())
        identifiers << entry.toMap().value("ProfileIdentifier").toString();
    EXPECT_EQ(identifiers.size(), 2);
    EXPECT_TRUE(identifiers.contains("a") && identifiers.contains("u"));
    EXPECT_TRUE(log.has("INFO", "[reloadAllConfigurationProfiles] /usr/bin/profiles -P returned 2 profiles"));
    EXPECT_EQ(ProfileHelper::getProfilesList(false).value(0).toMap().value("ProfileIdentifier").toString(), "u");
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

} // namespace
