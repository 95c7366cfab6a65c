#include "core/system/OSVersion.h"

#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QString versionFile()
{
    return BV::Platform::path(QStringLiteral("/System/Library/CoreServices/SystemVersion.plist"));
}

// A version file with the given entries; a null text leaves its key out.
void writeVersionFile(const QString& productVersion, const QString& build = QStringLiteral("23G93"),
                      const QString& name = QStringLiteral("macOS"))
{
    PListDocument plist;
    if (!productVersion.isNull())
        plist.insert(QStringLiteral("ProductVersion"), productVersion);
    if (!build.isNull())
        plist.insert(QStringLiteral("ProductBuildVersion"), build);
    if (!name.isNull())
        plist.insert(QStringLiteral("ProductName"), name);
    ASSERT_TRUE(bvtest::writeFile(versionFile(), plist.toData(true)));
}

struct Parsed {
    quint32 major;
    quint16 minor;
    quint16 patch;
};

TEST(OSVersion, ParsesTheProductVersion)
{
    const std::pair<QString, Parsed> table[] = {
        { QStringLiteral("14.6.1"), { 14, 6, 1 } },
        { QStringLiteral("15.0"), { 15, 0, 0 } },
        { QStringLiteral("15"), { 15, 0, 0 } },
        { QStringLiteral("10.16"), { 11, 0, 0 } },
        { QStringLiteral("10.16.2"), { 11, 2, 0 } },
        { QStringLiteral("10.15.7"), { 10, 15, 7 } },
        { QStringLiteral("x.4.1"), { 0, 4, 1 } },
        { QStringLiteral("4294967296.1"), { 0, 1, 0 } },
        { QStringLiteral("14.65536.3"), { 14, 0, 3 } },
        { QStringLiteral("14..2"), { 14, 0, 2 } },
        { QStringLiteral("12.7.6.1"), { 12, 7, 6 } },
    };
    for (const auto& [text, expected] : table) {
        writeVersionFile(text);
        OSVersion::singleton_version.resetVersionAfterTests();
        const OSVersion& version = OSVersion::systemVersion();
        EXPECT_EQ(version.major, expected.major) << text.toStdString();
        EXPECT_EQ(version.minor, expected.minor) << text.toStdString();
        EXPECT_EQ(version.patch, expected.patch) << text.toStdString();
        EXPECT_EQ(&version, &OSVersion::singleton_version);
    }
    EXPECT_EQ(OSVersion::systemVersion().build, QStringLiteral("23G93"));
    EXPECT_EQ(OSVersion::systemVersion().productName, QStringLiteral("macOS"));
    EXPECT_EQ(OSVersion::systemVersion().edition, QString());
}

TEST(OSVersion, ReadOncePerProcess)
{
    writeVersionFile(QStringLiteral("14.6.1"));
    EXPECT_EQ(OSVersion::systemVersion().toString(false), QStringLiteral("14.6.1"));
    writeVersionFile(QStringLiteral("15.1"));
    EXPECT_EQ(OSVersion::systemVersion().toString(false), QStringLiteral("14.6.1"));
    EXPECT_EQ(OSVersion::systemVersion().toString(true), QStringLiteral("14.6"));
}

TEST(OSVersion, MissingKeyOrFileIsReadAgain)
{
    writeVersionFile(QString(), QString(), QStringLiteral("macOS"));
    const OSVersion& version = OSVersion::systemVersion();
    EXPECT_EQ(version.toString(false), QStringLiteral("0.0.0"));
    EXPECT_EQ(version.build, QString());

    QFile::remove(versionFile());
    EXPECT_EQ(OSVersion::systemVersion().toString(false), QStringLiteral("0.0.0"));
    EXPECT_EQ(OSVersion::systemVersion().productName, QString());

    writeVersionFile(QStringLiteral("13.6"), QStringLiteral("22G120"));
    EXPECT_EQ(OSVersion::systemVersion().toString(false), QStringLiteral("13.6.0"));
    EXPECT_EQ(OSVersion::systemVersion().build, QStringLiteral("22G120"));
}

TEST(OSVersion, Comparisons)
{
    OSVersion version;
    const auto at = [&version](quint32 major, quint16 minor, quint16 patch) -> const OSVersion& {
        version.major = major;
        version.minor = minor;
        version.patch = patch;
        return version;
    };
    EXPECT_TRUE(at(15, 1, 0).is(14, 0, true));
    EXPECT_TRUE(at(14, 0, 0).is(14, 0, true));
    EXPECT_FALSE(at(13, 6, 0).is(14, 0, true));
    EXPECT_TRUE(at(14, 5, 1).is(14, 5, false));
    EXPECT_FALSE(at(14, 6, 0).is(14, 5, false));
    EXPECT_FALSE(at(15, 5, 0).is(14, 5, false));
    EXPECT_TRUE(at(14, 6, 0).is(14, 5, true));
    EXPECT_FALSE(at(14, 4, 9).is(14, 5, true));

    EXPECT_TRUE(at(15, 0, 0).is(14, true));
    EXPECT_TRUE(at(14, 9, 0).is(14, true));
    EXPECT_FALSE(at(13, 9, 0).is(14, true));
    EXPECT_TRUE(at(14, 9, 0).is(14, false));
    EXPECT_FALSE(at(15, 0, 0).is(14, false));

    EXPECT_EQ(at(10, 15, 7).toString(false), QStringLiteral("10.15.7"));
    EXPECT_EQ(at(10, 15, 7).toString(true), QStringLiteral("10.15"));
}

TEST(OSVersion, TestSettersChangeTheProcessWideVersion)
{
    writeVersionFile(QStringLiteral("14.6.1"));
    OSVersion& version = OSVersion::getMutableSystemVersionForTests();
    EXPECT_EQ(&version, &OSVersion::singleton_version);
    EXPECT_EQ(version.toString(false), QStringLiteral("14.6.1"));  // read before handing it out

    version.setVersionForTests(26, 2);
    version.setEditionForTests(QStringLiteral("Server"));
    EXPECT_EQ(OSVersion::systemVersion().toString(false), QStringLiteral("26.2.1"));
    EXPECT_EQ(OSVersion::systemVersion().edition, QStringLiteral("Server"));

    version.resetVersionAfterTests();
    EXPECT_EQ(version.edition, QString());
    EXPECT_EQ(version.build, QString());
    EXPECT_EQ(OSVersion::systemVersion().toString(false), QStringLiteral("14.6.1"));
}

} // namespace
