#include "core/transport/DataPaths.h"
#include "core/transport/KeyFilePaths.h"

#include "core/foundation/BVSingleton.h"
#include "platform/PlatformRoot.h"
#include "tests/support/QtPrinters.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The source-tree folder's "MDM/out", as the build names it.
QString sourceTreePrograms()
{
    setUnitTesting();
    return getBrevaneProgramsPath();
}

} // namespace

TEST(DataPaths, ProgramsAndCertificatesFolders)
{
    const struct {
        const char* runFromSources;
        bool fromSources;
    } cases[] = { { nullptr, false }, { "true", false }, { "0", false }, { "1", true } };
    for (const auto& c : cases) {
        if (c.runFromSources)
            setenv("RUN_FROM_SOURCES", c.runFromSources, 1);
        else
            unsetenv("RUN_FROM_SOURCES");
        const QString programs = getBrevaneProgramsPath();
        if (c.fromSources) {
            EXPECT_TRUE(programs.endsWith("/MDM/out")) << qPrintable(programs);
            EXPECT_TRUE(QFileInfo::exists(programs.chopped(8) + "/CMakeLists.txt")) << qPrintable(programs);
        } else {
            EXPECT_EQ(programs, "/usr/local/brevane") << c.runFromSources;
        }
        EXPECT_EQ(getCertsDir(), programs + "/certs") << c.runFromSources;
    }
    unsetenv("RUN_FROM_SOURCES");
    EXPECT_EQ(getDBEncryptionKeyPath(), "/usr/local/brevane/certs/db_symmetric_key.aes");
    EXPECT_EQ(getDBEncryptionKeyPath("-2"), "/usr/local/brevane/certs/db_symmetric_key-2.aes");
    EXPECT_EQ(getDBEncryptionKeyPath("%1"), "/usr/local/brevane/certs/db_symmetric_key%1.aes");
}

TEST(DataPaths, UnderUnitTestsTheSourceTreeAndTheProvisionedKeyFile)
{
    setenv("RUN_FROM_SOURCES", "1", 1);
    const QString fromSources = getBrevaneProgramsPath();
    unsetenv("RUN_FROM_SOURCES");
    EXPECT_EQ(sourceTreePrograms(), fromSources);
    BV::setBvcldKeyFileProvider([] { return BV::BvcldKeyFileSettings { QString(), "/opt/keys/provisioned.aes" }; });
    EXPECT_EQ(getDBEncryptionKeyPath(), "/opt/keys/provisioned.aes");
    EXPECT_EQ(getDBEncryptionKeyPath("-x"), "/opt/keys/provisioned.aes");
    BV::setBvcldKeyFileProvider(nullptr);
}

TEST(KeyFilePaths, DefaultsLieInTheCertificatesFolderAndSettingsMoveThem)
{
    const QString certs = BV::Platform::path("/usr/local/brevane/certs");
    EXPECT_EQ(BV::bvcldPrivateKeyPath(), certs + "/bvcld_privatekey.der");
    EXPECT_EQ(BV::bvcldSymmetricKeyPath(), certs + "/bvcld_symmetrickey.aes");

    const struct {
        QString setting;
        QString path;
    } cases[] = {
        { QString(), certs + "/bvcld_symmetrickey.aes" },
        { "site.aes", certs + "/site.aes" },
        { "keys/site.aes", certs + "/keys/site.aes" },
        { "/usr/local/etc/keys/site.aes", BV::Platform::path("/usr/local/etc/keys/site.aes") },
        { "/opt/keys//site.aes", "/opt/keys/site.aes" },
    };
    for (const auto& c : cases) {
        BV::setBvcldKeyFileProvider([&] { return BV::BvcldKeyFileSettings { c.setting, c.setting }; });
        EXPECT_EQ(BV::bvcldSymmetricKeyPath(), c.path) << qPrintable(c.setting);
        EXPECT_EQ(BV::bvcldPrivateKeyPath(),
                  c.setting.isEmpty() ? certs + "/bvcld_privatekey.der" : c.path)
            << qPrintable(c.setting);
    }
    BV::setBvcldKeyFileProvider(nullptr);
}
