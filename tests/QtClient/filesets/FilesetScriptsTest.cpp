// The executables and embedded scripts of a fileset revision, run as real shell scripts, with
// the script statuses the catalog keeps.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/ScriptException.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/filesystem/CRC32.h"
#include "core/foundation/BVSingleton.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/filesets/ScriptTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

constexpr quint32 kScriptsRevision = 345;

using BV::FilesetContainer;
using bvtest::scriptLogPath;
using bvtest::writeScript;

using bvtest::modeOf;

gpb_client::FileToExecute entry(quint32 id, bool wait = true, int minutes = 0)
{
    gpb_client::FileToExecute data = bvtest::runData(id, wait);
    data.set_wait_minutes(minutes);
    return data;
}

gpb_client::FileToExecuteArray entries(std::initializer_list<gpb_client::FileToExecute> list)
{
    gpb_client::FileToExecuteArray array;
    for (const gpb_client::FileToExecute& data : list)
        *array.add_filestoexecute() = data;
    return array;
}

gpb_client::EmbeddedScript embedded(const QString& path, const QByteArray& text)
{
    gpb_client::EmbeddedScript script;
    script.set_path(path.toStdString());
    script.set_contents(text.toStdString());
    return script;
}

// The time limit a run was given, from its trace line.
QStringList limits(const bvtest::LogCapture& log)
{
    QStringList found;
    for (const QString& line : log.messagesOf(QStringLiteral("TRACE"))) {
        if (line.startsWith(QLatin1String("Time limit of ")))
            found.append(line.section(QLatin1Char(' '), -2, -2));
    }
    return found;
}

class FilesetScriptsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BV::BVSingleton<BV::Catalog>::setTestInstance(&catalog));
        container.setProcessed(true);
    }
    void TearDown() override { BV::BVSingleton<BV::Catalog>::setTestInstance(nullptr); }

    // A fileset file of the container that runs the script text.
    QString addFile(quint32 fileId, const QByteArray& text)
    {
        const QString path = bvtest::testPath(QStringLiteral("Applications/Tool/%1.sh").arg(fileId));
        EXPECT_TRUE(writeScript(path, text));
        container.files().insert(fileId, bvtest::scriptFile(kScriptsRevision, fileId, path));
        return path;
    }

    QList<gpb_client::FilesetScriptStatus> statuses() const { return catalog.scriptStatus(kScriptsRevision); }

    QList<int> exitCodes() const
    {
        QList<int> codes;
        for (const gpb_client::FilesetScriptStatus& status : statuses())
            codes.append(status.exit_code());
        return codes;
    }

    // A marker file that a script touches to show it ran.
    QByteArray touch(const QString& name) const
    {
        return "touch '" + QFile::encodeName(bvtest::testPath(name)) + "'\n";
    }
    bool touched(const QString& name) const { return QFileInfo::exists(bvtest::testPath(name)); }

    bvtest::LogCapture log { TRACE };
    BV::Catalog catalog { false };
    FilesetContainer container { &catalog, kScriptsRevision, 3, 12, QStringLiteral("Tool"), QStringLiteral("r1"), 4, 0 };
    PListDocument& properties = container.properties();
};

TEST_F(FilesetScriptsTest, WithoutPerPhaseListsOnlyActivationRuns)
{
    addFile(1, "#!/bin/sh\n" + touch("ran-1"));
    addFile(2, "#!/bin/sh\n" + touch("ran-2"));
    FilesetPropertyTools::setExecOptionsForFile(entry(1), properties);
    FilesetPropertyTools::setExecOptionsForFile(entry(2), properties);

    for (int state = 4; state <= 7; ++state)
        EXPECT_EQ(container.executeAllFilesetExecutables(static_cast<ActivationState>(state)), 0) << state;
    EXPECT_TRUE(statuses().isEmpty());
    EXPECT_FALSE(touched("ran-1"));

    EXPECT_EQ(container.executeAllFilesetExecutables(ActivationState::Activation), 0);
    EXPECT_TRUE(touched("ran-1"));
    EXPECT_TRUE(touched("ran-2"));
    EXPECT_EQ(exitCodes(), (QList<int> { 0, 0 }));
    EXPECT_TRUE(container.shouldExecuteFileID(2));
    EXPECT_FALSE(container.shouldExecuteFileID(3));
    EXPECT_EQ(catalog.kioskServer().controller().currentState().status_text(), "Executing Files...");
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(), QStringLiteral("Running..."));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Done executing all executable files of %1...")
                                     .arg(container.getNameOrIdOrBoth(true))));
}

TEST_F(FilesetScriptsTest, FailingExecutableDoesNotStopTheOthers)
{
    const QString first = addFile(1, "#!/bin/sh\nexit 5\n");
    const QString second = addFile(2, "#!/bin/sh\n" + touch("ran-2"));
    FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::Activation, properties, entries({}));
    // File 7 is no file of the revision.
    FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::Postflight, properties,
                                                            entries({ entry(7), entry(1), entry(2) }));

    EXPECT_EQ(container.executeAllFilesetExecutables(ActivationState::Postflight), -1);

    EXPECT_TRUE(touched("ran-2"));
    const QList<gpb_client::FilesetScriptStatus> stored = statuses();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].file_id(), 1u);
    EXPECT_EQ(stored[0].script_path(), first.toStdString());
    EXPECT_EQ(stored[0].exit_code(), 5);
    EXPECT_EQ(stored[0].activation_state(), 4u);
    EXPECT_EQ(stored[0].script_type(), gpb_client::FilesetScriptStatus::Executable);
    EXPECT_EQ(stored[1].script_path(), second.toStdString());
    EXPECT_EQ(stored[1].exit_code(), 0);
    EXPECT_EQ(catalog.kioskServer().controller().currentState().status_text(), "Executing Postflight Scripts...");
}

TEST_F(FilesetScriptsTest, ExecutablesInAHomeRunFromACheckedPrivateCopy)
{
    const QString folder = BV::FilesetContainer::getRootPath() + QStringLiteral("Users/alice/bin");
    const QString path = folder + QStringLiteral("/tool.sh");
    const QByteArray text = "#!/bin/sh\necho \"$0\" > '" + QFile::encodeName(bvtest::testPath("ran-from"))
        + "'\npwd >> '" + QFile::encodeName(bvtest::testPath("ran-from")) + "'\n";
    ASSERT_TRUE(writeScript(path, text));
    auto file = bvtest::scriptFile(kScriptsRevision, 1, path);
    file->dataSize = text.size();
    file->dataCrc = BV::CRC32().accumulateDataToCRC32(text);
    container.files().insert(1, file);
    FilesetPropertyTools::setExecOptionsForFile(entry(1), properties);

    EXPECT_EQ(container.executeAllFilesetExecutables(ActivationState::Activation), 0);
    const QList<QByteArray> ran = bvtest::readFile(bvtest::testPath("ran-from")).split('\n');
    ASSERT_GE(ran.size(), 2);
    EXPECT_TRUE(QFile::decodeName(ran[0]).startsWith(BV::PathTool::getScriptsFolder() + QLatin1Char('/')));
    EXPECT_EQ(QFileInfo(QFile::decodeName(ran[1])).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
    EXPECT_TRUE(QDir(BV::PathTool::getScriptsFolder()).isEmpty());

    // The user swaps the file (same size or not) before the run: it never runs.
    for (const QByteArray& swapped : { QByteArray("#!/bin/sh\n" + touch("swapped")),
                                       QByteArray(text).replace("echo", "true") }) {
        ASSERT_TRUE(writeScript(path, swapped));
        EXPECT_EQ(container.executeAllFilesetExecutables(ActivationState::Activation), -1);
        EXPECT_FALSE(touched("swapped"));
        EXPECT_EQ(exitCodes().last(), -1);
        EXPECT_TRUE(QDir(BV::PathTool::getScriptsFolder()).isEmpty());
    }
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("The executable %1 (File ID: 1) does not match its record and is not run")
                                     .arg(path)));
}

TEST_F(FilesetScriptsTest, PostUninstallationWaitsUpToADay)
{
    addFile(1, "#!/bin/sh\nexit 0\n");
    FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::Activation, properties, entries({}));
    FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::PostUninstallation, properties,
                                                            entries({ entry(1, false, 3) }));
    FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::Verification, properties,
                                                            entries({ entry(1, true, 3) }));

    EXPECT_EQ(container.executeAllFilesetExecutables(ActivationState::PostUninstallation), 0);
    EXPECT_EQ(container.executeAllFilesetExecutables(ActivationState::Verification), 0);

    EXPECT_EQ(limits(log), (QStringList { QStringLiteral("86400"), QStringLiteral("900") }));
    // Waited for, so it has a log.
    EXPECT_TRUE(bvtest::readFile(scriptLogPath(kScriptsRevision, QStringLiteral("1.sh"))).contains("Exit code: (0)"));
}

class EmbeddedScriptsTest : public FilesetScriptsTest {
protected:
    void requirements(std::initializer_list<gpb_client::FileToExecute> list,
                      const FilesetPropertyTools::EmbeddedScriptsMap& scripts)
    {
        FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::Requirements, properties,
                                                                entries(list));
        FilesetPropertyTools::setEmbeddedScripts(properties, scripts);
    }

    int run() { return FilesetContainer::executeEmbeddedScripts(kScriptsRevision, properties, ActivationState::Requirements); }
};

TEST_F(EmbeddedScriptsTest, ResultsOfTheRequirementScripts)
{
    const struct {
        const char* name;
        QByteArray first;
        int result;
        bool secondRuns;
        QList<int> stored;
        int requirements; // what the requirement check makes of it
    } cases[] = {
        { "all pass", "exit 0\n", 0, true, { 0, 0 }, 0 },
        { "skip", "exit 210\n", 210, true, { 210, 0 }, 210 },
        { "will not retry", "exit 220\n", 220, false, { 220 }, 220 },
        { "failure", "exit 1\n", 22, false, { 1 }, 95 },
    };
    for (const auto& c : cases) {
        catalog.removeScriptStatus(kScriptsRevision);
        QFile::remove(bvtest::testPath(QStringLiteral("second")));
        requirements({ entry(1), entry(2) },
                     { { 1, embedded(QStringLiteral("/Library/Tool/first.sh"), "#!/bin/sh\n" + c.first) },
                       { 2, embedded(QStringLiteral("/Library/Tool/second.sh"), "#!/bin/sh\n" + touch("second")) } });

        EXPECT_EQ(this->run(), c.result) << c.name;
        EXPECT_EQ(touched("second"), c.secondRuns) << c.name;
        EXPECT_EQ(exitCodes(), c.stored) << c.name;
        EXPECT_EQ(statuses().first().script_path(), "/Library/Tool/first.sh");
        EXPECT_EQ(statuses().first().activation_state(), 1u);

        catalog.removeScriptStatus(kScriptsRevision);
        EXPECT_EQ(FilesetContainer::checkRequirements(kScriptsRevision, properties), c.requirements) << c.name;
    }
    const QString first = FilesetContainer::getRootPath() + QStringLiteral("Library/Tool/first.sh");
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Script %1 returned exit code 210. The fileset will not be installed.")
                                     .arg(first)));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Script %1 returned exit code 220. Requirements failed, will stop "
                                                "trying to install the fileset.")
                                     .arg(first)));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Script %1 returned exit code 1").arg(first)));
}

TEST_F(EmbeddedScriptsTest, ScriptsThatCannotRun)
{
    const auto script = embedded(QStringLiteral("/Library/Tool/check.sh"), "#!/bin/sh\nexit 0\n");
    const struct {
        const char* name;
        std::function<void()> setUp;
        ActivationState state;
        int result;
        QString fatal;
        std::string storedPath; // empty: nothing stored
    } cases[] = {
        { "relative path",
          [&] { requirements({ entry(1) }, { { 1, embedded(QStringLiteral("Library/check.sh"), "exit 0") } }); },
          ActivationState::Requirements, 22, QStringLiteral("The path to a script is not valid: Library/check.sh"),
          "Library/check.sh" },
        { "no text for the id", [&] { requirements({ entry(2) }, { { 1, script } }); },
          ActivationState::Requirements, 22, QStringLiteral("Could not get the contents of a Requirement Scripts"),
          "?" },
        { "no embedded scripts",
          [&] {
              FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::Requirements, properties,
                                                                      entries({ entry(1) }));
              properties.remove(QStringLiteral("embeddedScripts"));
          },
          ActivationState::Requirements, 11,
          QStringLiteral("The contents of Requirement Scripts were not found in the properties"), "" },
        { "activation phase", [&] { requirements({ entry(1) }, { { 1, script } }); }, ActivationState::Activation, 11,
          QString(), "" },
    };
    for (const auto& c : cases) {
        catalog.removeScriptStatus(kScriptsRevision);
        c.setUp();
        const qsizetype fatals = log.messagesOf(QStringLiteral("FATAL")).size();

        EXPECT_EQ(FilesetContainer::executeEmbeddedScripts(kScriptsRevision, properties, c.state), c.result) << c.name;
        EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")).mid(fatals),
                  c.fatal.isEmpty() ? QStringList() : QStringList { c.fatal })
            << c.name;
        if (c.storedPath.empty()) {
            EXPECT_TRUE(statuses().isEmpty()) << c.name;
        } else {
            ASSERT_EQ(statuses().size(), 1) << c.name;
            EXPECT_EQ(statuses().first().script_path(), c.storedPath) << c.name;
            EXPECT_EQ(statuses().first().exit_code(), -1) << c.name;
        }
    }
}

TEST_F(EmbeddedScriptsTest, LimitsOfEmbeddedScripts)
{
    requirements({ entry(1, false, 0), entry(2, true, 40) },
                 { { 1, embedded(QStringLiteral("/Library/Tool/a.sh"), "#!/bin/sh\nexit 0\n") },
                   { 2, embedded(QStringLiteral("/Library/Tool/b.sh"), "#!/bin/sh\nexit 0\n") } });

    EXPECT_EQ(run(), 0);

    EXPECT_EQ(limits(log), (QStringList { QStringLiteral("1500"), QStringLiteral("4500") }));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Warning: The script \"%1\" does not have the wait flag enabled. "
                                                "Enforcing it.")
                                     .arg(FilesetContainer::getRootPath() + QStringLiteral("Library/Tool/a.sh"))));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Done executing Requirement Scripts.")));
}

TEST_F(EmbeddedScriptsTest, ScriptIsWrittenOnlyIntoTheDaemonsOwnFolder)
{
    const QString root = FilesetContainer::getRootPath();
    const QString victim = bvtest::testPath(QStringLiteral("victim"));
    ASSERT_TRUE(bvtest::writeFile(victim, "keep"));
    // A link planted at the declared path, a file at another, a stale link in the scripts
    // folder, and that folder left open to others.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("Library/Tool")));
    ASSERT_TRUE(QFile::link(victim, root + QStringLiteral("Library/Tool/linked.sh")));
    ASSERT_TRUE(bvtest::writeFile(root + QStringLiteral("Library/Tool/file.sh"), "original"));
    const QString scripts = BV::PathTool::getScriptsFolder();
    ASSERT_TRUE(QDir().mkpath(scripts));
    ASSERT_EQ(::chmod(QFile::encodeName(scripts).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link(victim, scripts + QStringLiteral("/file.sh")));

    const QString report = bvtest::testPath(QStringLiteral("report"));
    const QByteArray text = "#!/bin/sh\necho \"$0 $(pwd) $(stat -c %a \"$(dirname \"$0\")\")\" >> '"
        + QFile::encodeName(report) + "'\n";
    requirements({ entry(1), entry(2), entry(3) },
                 { { 1, embedded(QStringLiteral("/Library/Tool/linked.sh"), text) },
                   { 2, embedded(QStringLiteral("/Library/Tool/file.sh"), text) },
                   { 3, embedded(QStringLiteral("/Library/New/Folder/new.sh"), text) } });

    EXPECT_EQ(run(), 0);

    EXPECT_EQ(bvtest::readFile(victim), "keep");
    EXPECT_EQ(QFileInfo(root + QStringLiteral("Library/Tool/linked.sh")).symLinkTarget(), victim);
    EXPECT_EQ(bvtest::readFile(root + QStringLiteral("Library/Tool/file.sh")), "original");
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("Library/New")));
    const QByteArray folder = QFile::encodeName(scripts);
    EXPECT_EQ(bvtest::readFile(report), folder + "/linked.sh " + folder + " 700\n" + folder + "/file.sh " + folder
                  + " 700\n" + folder + "/new.sh " + folder + " 700\n");
    EXPECT_EQ(modeOf(scripts), 0700u);
    EXPECT_TRUE(QDir(scripts).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    // Statuses and logs keep the declared paths and names.
    QList<std::string> paths;
    for (const gpb_client::FilesetScriptStatus& status : statuses())
        paths.append(status.script_path());
    EXPECT_EQ(paths, (QList<std::string> { "/Library/Tool/linked.sh", "/Library/Tool/file.sh",
                                           "/Library/New/Folder/new.sh" }));
    EXPECT_TRUE(QFileInfo::exists(scriptLogPath(kScriptsRevision, QStringLiteral("new.sh"))));
}

TEST_F(EmbeddedScriptsTest, TemporaryScriptGivesItsOutput)
{
    gpb_client::FileToExecute data = bvtest::runData(1);
    data.set_wait_seconds(30);
    const QByteArray text = "#!/bin/sh\necho result\necho warning >&2\nexit 6\n";
    QByteArray output;
    QByteArray error;

    EXPECT_EQ(FilesetContainer::executeScriptFromTemp(QStringLiteral("/private/var/Brevane/custom_field_script.sh"), 1,
                                                      data, text.constData(), text.size(), PListDocument(), &output,
                                                      &error),
              6);

    EXPECT_EQ(output, "result\n");
    EXPECT_EQ(error, "warning\n");
    EXPECT_FALSE(QFileInfo::exists(BV::PathTool::getScriptsFolder() + QStringLiteral("/custom_field_script.sh")));
    EXPECT_THROW(FilesetContainer::executeScriptFromTemp(QStringLiteral("/private/var/Brevane/"), 1, data,
                                                         text.constData(), text.size(), PListDocument(), nullptr,
                                                         nullptr),
                 BV::ScriptException);
}

TEST_F(FilesetScriptsTest, NoPackageManagerForOrdinaryFilesets)
{
    EXPECT_EQ(container.thirdPartyPackageManager(), nullptr);
}

} // namespace
