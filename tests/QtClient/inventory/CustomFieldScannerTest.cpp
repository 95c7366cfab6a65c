// The custom-field scanners: the command-line file and the fields' scripts, run for real.

#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/inventory/CustomFieldCmdLineScanner.h"
#include "QtClient/inventory/CustomFieldScriptScanner.h"
#include "core/http/JsonHelpers.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFileSystemWatcher>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using bvtest::modeOf;

CustomFieldList fields(const QByteArray& json)
{
    bool ok = false;
    const CustomFieldList list = CustomFieldList::fromVariant(jsonParse(json).toList(), &ok);
    EXPECT_TRUE(ok) << json.toStdString();
    return list;
}

// Runs one scan of the scanner and gives its result's custom-field entries.
QVariantMap scan(InventoryScanner& scanner)
{
    QSignalSpy scanned(&scanner, &InventoryScanner::dataScanned);
    EXPECT_TRUE(scanner.startScan());
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return scanned.count() == 1; }, 60000));
    return scanner.lastResult().value("CustomFields").toMap();
}

class CommandLineScannerTest : public ::testing::Test {
protected:
    QString path = BV::PathTool::getCustomDataFilePath();
    bvtest::LogCapture log;
};

TEST_F(CommandLineScannerTest, AMissingFileIsMadeOwnerOnlyWithTheLegacyKeysAndGivesNoEntries)
{
    QFile::remove(path);
    CustomFieldCmdLineScanner scanner(nullptr, path);
    scanner.setFieldList(fields(R"([{"field_name": "asset_tag", "data_type": "string", "provider": 2}])"));
    scan(scanner);
    EXPECT_TRUE(scanner.lastResult().isEmpty());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).allKeys(),
              QStringList({ "building", "department", "location", "monitor_id" }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(scanner.watcher()->files().contains(path)) << "watched from now on";
}

TEST_F(CommandLineScannerTest, OnlyCommandLineFieldsWithAKeyGetAnEntryAndLegacyFieldsGoToTheRecord)
{
    ASSERT_TRUE(bvtest::writeFile(path, "[General]\nasset_tag=A-77\nfloor=x\nscripted=1\nunknown=1\ndepartment=Lab\n"));
    CustomFieldCmdLineScanner scanner(nullptr, path);
    scanner.setFieldList(fields(R"([{"field_name": "asset_tag", "data_type": "string", "provider": 2},
                                    {"field_name": "floor", "data_type": "int", "provider": 2, "choices": ["1", "2"]},
                                    {"field_name": "missing", "data_type": "string", "provider": 2},
                                    {"field_name": "scripted", "data_type": "string", "provider": 1}])"));
    const QVariantMap values = scan(scanner);
    EXPECT_EQ(values.keys(), QStringList({ "asset_tag", "floor" }));
    const QVariantMap tag = values.value("asset_tag").toMap();
    EXPECT_EQ(tag.value("value"), "A-77");
    EXPECT_EQ(tag.value("status"), 0);
    EXPECT_TRUE(tag.value("exitCode").isNull());
    EXPECT_TRUE(QDateTime::fromString(tag.value("updateTime").toString(), Qt::ISODate).isValid());
    EXPECT_NE(values.value("floor").toMap().value("status"), 0);
    EXPECT_TRUE(values.value("floor").toMap().value("value").isNull());
    EXPECT_EQ(scanner.lastResult().value("department"), "Lab");
    EXPECT_TRUE(scanner.lastResult().contains("building"));
    EXPECT_FALSE(scanner.lastResult().value("building").isValid()) << "sent as null";
}

TEST_F(CommandLineScannerTest, AFileThatIsNoRegularFileOrTooLargeIsAnAccessError)
{
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        { "folder", [&] { QDir().mkpath(path); } },
        { "over 1 MiB", [&] { bvtest::writeFile(path, "[General]\nx=" + QByteArray(1024 * 1024, 'a') + "\n"); } },
    };
    for (const auto& c : cases) {
        QDir(path).removeRecursively();
        QFile::remove(path);
        c.make();
        CustomFieldCmdLineScanner scanner(nullptr, path);
        scan(scanner);
        EXPECT_TRUE(scanner.lastResult().isEmpty()) << c.name;
        EXPECT_TRUE(log.has("FATAL", "Error reading custom data file. Access error.")) << c.name;
    }
}

TEST_F(CommandLineScannerTest, AFileAnEditorRenamedOverTheOldStillStartsScans)
{
    ASSERT_TRUE(bvtest::writeFile(path, "[General]\ndepartment=Lab\n"));
    CustomFieldCmdLineScanner scanner(nullptr, path);
    QSignalSpy scanned(&scanner, &InventoryScanner::dataScanned);
    for (const char* department : { "One", "Two", "Three" }) {
        const int before = int(scanned.count());
        const QString replacement = path + ".new";
        ASSERT_TRUE(bvtest::writeFile(replacement, QByteArray("[General]\ndepartment=") + department + "\n"));
        ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()), 0);
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
            return scanned.count() > before && !scanner.isScanning()
                && scanner.lastResult().value("department") == department;
        })) << department;
        // Let the watch follow the new file before the next edit.
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return scanner.watcher()->files().contains(path); }));
    }
}

class ScriptScannerTest : public ::testing::Test {
protected:
    // One Client Script field of the type with the script and the macOS settings given.
    static QByteArray field(const char* type, const QByteArray& source, const QByteArray& more = "")
    {
        return QByteArray(R"({"field_name": "f", "data_type": ")") + type
            + R"(", "provider": 1, "metadata": {"macos": {"extension": "sh", "source": )"
            + QJsonDocument(QJsonArray { QString::fromUtf8(source) }).toJson(QJsonDocument::Compact).mid(1).chopped(1)
            + more + "}}}";
    }

    bvtest::LogCapture log;
};

TEST_F(ScriptScannerTest, ScriptOutputBecomesTheFieldsValue)
{
    const struct {
        const char* name;
        QByteArray definition;
        QVariant value;   // invalid: no value, or null
        int status;
        QVariant exitCode;
    } cases[] = {
        { "int with a line feed", field("int", "#!/bin/sh\necho 42\n"), 42, 0, 0 },
        { "string keeps its spaces", field("string", "#!/bin/sh\nprintf ' 42 '\n"), " 42 ", 0, 0 },
        { "two lines, line feeds replaced", field("string", "#!/bin/sh\nprintf 'a\\nb\\n'\n", R"(, "replace_line_feed": true)"),
          "a b", 0, 0 },
        { "two lines kept", field("string", "#!/bin/sh\nprintf 'a\\nb\\n'\n"), "a\nb", 0, 0 },
        { "exit 1 must exit zero", field("int", "#!/bin/sh\necho 7\nexit 1\n", R"(, "must_exit_zero": true)"), QVariant(), 1,
          1 },
        { "exit 1 allowed", field("int", "#!/bin/sh\necho 7\nexit 1\n"), 7, 0, 1 },
        { "not a choice",
          QByteArray(R"({"field_name": "f", "data_type": "string", "provider": 1, "choices": ["a", "b"],)"
                     R"( "metadata": {"macos": {"extension": "sh", "source": "#!/bin/sh\necho c\n"}}})"),
          QVariant(), 3, 0 },
        { "extension ../x runs as sh", QByteArray(R"({"field_name": "f", "data_type": "string", "provider": 1, "metadata":
              {"macos": {"extension": "../x", "source": "#!/bin/sh\necho ran\n"}}})"),
          "ran", 0, 0 },
    };
    for (const auto& c : cases) {
        CustomFieldScriptScanner scanner(nullptr);
        scanner.setFieldList(fields("[" + c.definition + "]"));
        const QVariantMap entry = scan(scanner).value("f").toMap();
        ASSERT_FALSE(entry.isEmpty()) << c.name;
        EXPECT_EQ(entry.value("exitCode"), c.exitCode) << c.name;
        EXPECT_EQ(entry.value("status"), c.status) << c.name;
        if (c.value.isValid())
            EXPECT_EQ(entry.value("value"), c.value) << c.name;
        else
            EXPECT_TRUE(entry.value("value").isNull()) << c.name << ": no value, or null";
    }
    EXPECT_TRUE(log.has("WARN", "[runScanner] Custom field f has an unusable script extension \"../x\": using \"sh\""));
    EXPECT_FALSE(QFileInfo::exists(BV::PathTool::getScriptsFolder() + "/x"));
}

TEST_F(ScriptScannerTest, DateTimesLoseTheirSecondsAndUnreadableOnesAreConversionErrors)
{
    CustomFieldScriptScanner scanner(nullptr);
    scanner.setFieldList(fields("[" + field("datetime", "#!/bin/sh\necho 2025-03-04T05:06:07Z\n") + "]"));
    const QVariantMap entry = scan(scanner).value("f").toMap();
    EXPECT_EQ(entry.value("status"), 0);
    EXPECT_EQ(entry.value("value").toDateTime(), QDateTime(QDate(2025, 3, 4), QTime(5, 6), Qt::UTC));

    scanner.setFieldList(fields("[" + field("datetime", "#!/bin/sh\necho soon\n") + "]"));
    const QVariantMap bad = scan(scanner).value("f").toMap();
    EXPECT_EQ(bad.value("status"), 2);
    EXPECT_TRUE(bad.value("value").isNull());
}

TEST_F(ScriptScannerTest, EmptySourceRunsNothingAndALongScriptIsStopped)
{
    CustomFieldScriptScanner scanner(nullptr);
    scanner.setFieldList(fields("[" + field("string", "") + "]"));
    EXPECT_TRUE(scan(scanner).isEmpty());
    EXPECT_TRUE(log.has("WARN", "[runScanner] Custom field f has empty source"));

    CustomFieldScriptScanner::setScriptWaitSecondsForTesting(1);
    scanner.setFieldList(fields("[" + field("string", "#!/bin/sh\necho early\nexec sleep 30\n", R"(, "must_exit_zero": true)") + "]"));
    const QVariantMap entry = scan(scanner).value("f").toMap();
    EXPECT_EQ(entry.value("exitCode"), -1001);
    EXPECT_EQ(entry.value("status"), 1);
    bool found = false;
    for (const QString& line : log.messagesOf("FATAL"))
        found = found || line.startsWith("Custom Field script run, name: f, exit code: -1001, stderr: ");
    EXPECT_TRUE(found) << log.text().right(2000).toStdString();
    CustomFieldScriptScanner::setScriptWaitSecondsForTesting(CustomFieldScriptScanner::kScriptWaitSeconds);
}

TEST_F(ScriptScannerTest, ArgumentsAndEnvironmentReachTheScript)
{
    CustomFieldScriptScanner scanner(nullptr);
    scanner.setFieldList(fields("[" + field("string", "#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$GREETING\"\n",
                                            R"(, "arguments": ["a b", "$HOME"], "environment": {"GREETING": "hi there"})")
                                + "]"));
    EXPECT_EQ(scan(scanner).value("f").toMap().value("value"), "a b|$HOME|hi there");
}

} // namespace
