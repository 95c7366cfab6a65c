#include "core/plist/PListSettingsFormat.h"

#include "core/plist/PListDocument.h"
#include "tests/core/plist/PListTestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using bvtest::plist::fixture;

QString copyFixture(const QString& name)
{
    const QString path = bvtest::testPath(name);
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(fixture(name), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return path;
}

// The file as python's plistlib reads it, through JSON.
QVariant readWithPlistlib(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral(BV_PYTHON3),
                 { "-c", "import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))", path });
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).toVariant();
}

TEST(PListSettingsFormat, ReadsBinaryAndXmlFilesWithNestedGroups)
{
    ASSERT_EQ(BV::plistSettingsFormat(), BV::plistSettingsFormat());
    ASSERT_NE(BV::plistSettingsFormat(), QSettings::InvalidFormat);

    for (const char* name : { "settings.bplist", "settings.plist" }) {
        QSettings settings(copyFixture(name), BV::plistSettingsFormat());
        EXPECT_EQ(settings.status(), QSettings::NoError) << name;
        EXPECT_EQ(settings.value("server").toString(), "server.example.test") << name;
        EXPECT_EQ(settings.value("primaryPort").toInt(), 20015) << name;
        EXPECT_EQ(settings.value("freeSpaceMargin").toLongLong(), 5368709120LL) << name;
        EXPECT_TRUE(settings.value("boosterRouting").toBool()) << name;
        EXPECT_EQ(settings.value("list").toStringList(), (QStringList { "one", "two" })) << name;
        EXPECT_EQ(settings.value("group/sub/key").toString(), "deep") << name;
        EXPECT_TRUE(settings.contains("group/flag")) << name;
        EXPECT_FALSE(settings.value("group/flag", true).toBool()) << name;
        EXPECT_EQ(settings.childGroups(), (QStringList { "group" })) << name;
        settings.beginGroup("group");
        EXPECT_EQ(settings.childGroups(), QStringList { "sub" }) << name;
        EXPECT_EQ(settings.childKeys(), QStringList { "flag" }) << name;
    }
}

TEST(PListSettingsFormat, WritesAnXmlListThatPlistlibReadsWithTheSameValues)
{
    if (QStringLiteral(BV_PYTHON3).isEmpty())
        GTEST_SKIP() << "python3 not found at configure time";

    for (const char* name : { "settings.bplist", "settings.plist" }) {
        const QString path = copyFixture(name);
        {
            QSettings settings(path, BV::plistSettingsFormat());
            settings.setValue("server", "other.example.test");
            settings.setValue("group/sub/added", 7);
            settings.setValue("new/inner/value", "x");
            settings.remove("list");
            settings.sync();
            EXPECT_EQ(settings.status(), QSettings::NoError);
        }
        EXPECT_TRUE(bvtest::readFile(path).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << name;

        const QVariantMap expected {
            { "server", "other.example.test" },
            { "primaryPort", 20015 },
            { "boosterRouting", true },
            { "freeSpaceMargin", 5368709120LL },
            { "emptyGroup", QVariantMap() },
            { "group", QVariantMap { { "flag", false }, { "sub", QVariantMap { { "key", "deep" }, { "added", 7 } } } } },
            { "new", QVariantMap { { "inner", QVariantMap { { "value", "x" } } } } },
        };
        EXPECT_EQ(QJsonDocument::fromVariant(readWithPlistlib(path)), QJsonDocument::fromVariant(expected)) << name;
    }
}

TEST(PListSettingsFormat, WriteReplacesTheFileAtomicallyAndNewFilesGetTheirMode)
{
    const QString path = copyFixture("settings.plist");
    const QByteArray old = bvtest::readFile(path);
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    {
        QSettings settings(path, BV::plistSettingsFormat());
        settings.setValue("debugLevel", 99);
    }
    EXPECT_EQ(before.readAll(), old);
    const PListDocument written = PListDocument::fromPath(path, false);
    EXPECT_EQ(written.value("debugLevel"), QVariant(qint64(99)));
    EXPECT_EQ(written.value("group").toMap().value("sub").toMap().value("key"), QVariant(QString("deep")));

    const mode_t previous = umask(022);
    const QString fresh = bvtest::testPath("fresh.plist");
    {
        QSettings settings(fresh, BV::plistSettingsFormat());
        settings.setValue("a/b", QStringList { "x" });
    }
    umask(previous);
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(fresh).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(PListDocument::fromPath(fresh, false),
              (QVariantMap { { "a", QVariantMap { { "b", QVariantList { QString("x") } } } } }));
}

} // namespace

namespace {

// Files written by earlier versions hold control characters as they are; they still read. A
// text XML cannot hold is not written: the store reports an error and the file stays as it was.
TEST(PListSettingsFormat, ControlCharactersOfOldFilesReadAndNewOnesAreRefused)
{
    const QString path = bvtest::testPath("control.plist");
    const QString text = QString::fromUtf8("a\x01" "b\x1f" "c&<>\t\n") + QChar(0x00e9);
    const QByteArray old = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>scrambled</key><string>" + QString(text).toHtmlEscaped().toUtf8() + "</string>"
                           "<key>group</key><dict><key>list</key><array><string>x\x02</string><string>y</string>"
                           "</array></dict></dict></plist>";
    ASSERT_TRUE(bvtest::writeFile(path, old));
    {
        QSettings settings(path, BV::plistSettingsFormat());
        EXPECT_EQ(settings.status(), QSettings::NoError);
        EXPECT_EQ(settings.value(QStringLiteral("scrambled")).toString(), text);
        EXPECT_EQ(settings.value(QStringLiteral("group/list")).toStringList(),
                  (QStringList { QStringLiteral("x\x02"), QStringLiteral("y") }));

        settings.setValue(QStringLiteral("other"), 1);
        settings.sync();
        EXPECT_NE(settings.status(), QSettings::NoError);
    }
    EXPECT_EQ(bvtest::readFile(path), old);

    const QString fresh = bvtest::testPath("fresh-control.plist");
    {
        QSettings settings(fresh, BV::plistSettingsFormat());
        settings.setValue(QStringLiteral("ok"), QStringLiteral("tab\tline\nreturn\r"));
        settings.sync();
        EXPECT_EQ(settings.status(), QSettings::NoError);
        settings.setValue(QStringLiteral("group/bad"), QString::fromUtf8("nul\0here", 8));
        settings.sync();
        EXPECT_NE(settings.status(), QSettings::NoError);
    }
    EXPECT_EQ(PListDocument::fromPath(fresh, false), (QVariantMap { { "ok", QStringLiteral("tab\tline\nreturn\r") } }));
}

} // namespace
