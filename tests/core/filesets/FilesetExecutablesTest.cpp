// The executables of the fileset properties: the three storage forms, their readers, writers
// and editors, and the embedded scripts.

#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/MessageBytes.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"

#include "tests/core/filesets/FilesetTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

namespace {

using Tools = FilesetPropertyTools;
using bvtest::document;
using gpb_client::EmbeddedScript;
using gpb_client::FileToExecute;
using gpb_client::FileToExecuteArray;

FileToExecute entry(quint32 id, std::initializer_list<const char*> arguments = {},
                    std::optional<quint32> waitSeconds = std::nullopt)
{
    FileToExecute result;
    result.set_id(id);
    for (const char* argument : arguments)
        result.add_arguments(argument);
    if (waitSeconds)
        result.set_wait_seconds(*waitSeconds);
    return result;
}

FileToExecuteArray array(std::initializer_list<FileToExecute> entries)
{
    FileToExecuteArray result;
    for (const FileToExecute& e : entries)
        *result.add_filestoexecute() = e;
    return result;
}

QByteArray data(std::initializer_list<FileToExecute> entries)
{
    return messageBytes(array(entries));
}

QVariantMap oldEntry(quint32 id, const char* args, int waitMinutes = 0, int wait = 0)
{
    return { { "ID", id }, { "args", args }, { "wtn#", waitMinutes }, { "wait", wait }, { "DOZ", 0 } };
}

// "id wait minutes dos [arguments] env" per entry, ";" between entries; "+Ns" for wait_seconds.
QString describe(const FileToExecute& e)
{
    QStringList arguments;
    for (const std::string& argument : e.arguments())
        arguments.append(QString::fromStdString(argument));
    QStringList environment;
    for (const auto& variable : e.env_variables())
        environment.append(QString::fromStdString(variable.name() + "=" + variable.value()));
    QString text = QStringLiteral("%1 %2 %3 %4 [%5]")
                       .arg(e.id())
                       .arg(e.wait() ? "wait" : "nowait")
                       .arg(e.wait_minutes())
                       .arg(e.dos_window() ? "dos" : "-")
                       .arg(arguments.join(','));
    if (!environment.isEmpty())
        text += QStringLiteral(" {%1}").arg(environment.join(','));
    if (e.has_wait_seconds())
        text += QStringLiteral(" +%1s").arg(e.wait_seconds());
    return text;
}

QString describe(const FileToExecuteArray& a)
{
    QStringList entries;
    for (const FileToExecute& e : a.filestoexecute())
        entries.append(describe(e));
    return entries.join(QStringLiteral("; "));
}

QString describe(const Tools::ExecutablesMap& map)
{
    QStringList entries;
    for (const FileToExecute& e : map)
        entries.append(describe(e));
    return entries.join(QStringLiteral("; "));
}

QString stateList(const PListDocument& doc, ActivationState state)
{
    FileToExecuteArray list;
    return Tools::getExecuteFilesForActivationState(state, doc, list) ? describe(list) : QStringLiteral("absent");
}

// "id:args" of each dictionary of the old form.
QString oldForm(const PListDocument& doc)
{
    QStringList entries;
    for (const QVariant& element : doc.value(kFSPExectuablePropertyArrayID).toList()) {
        const QVariantMap m = element.toMap();
        entries.append(QStringLiteral("%1:%2").arg(m.value("ID").toUInt()).arg(m.value("args").toString()));
    }
    return entries.join(QStringLiteral("; "));
}

TEST(FilesetExecutables, ReadingTheForms)
{
    const QByteArray sentinel = data({ entry(99) });
    const struct {
        const char* name;
        QVariantMap values;
        ActivationState state;
        const char* expected;  // the state's executables; an array holding file 99 is passed in
        quint32 probeFile;
        ActivationState probeState;  // getActivationStateForFileId of probeFile
    } cases[] = {
        { "the binary form wins over the old form",
          { { kFSExecutableFiles, data({ entry(7) }) }, { kFSPExectuablePropertyArrayID, QVariantList { oldEntry(9, "x") } } },
          ActivationState::Activation, "99 wait 0 - []; 7 wait 0 - []", 9, ActivationState::Activation },
        { "an empty binary form reads empty and ignores the old form",
          { { kFSExecutableFiles, QByteArray() }, { kFSPExectuablePropertyArrayID, QVariantList { oldEntry(9, "x") } } },
          ActivationState::Activation, "99 wait 0 - []", 9, ActivationState::Activation },
        { "an unparsable binary form falls back to the old form",
          { { kFSExecutableFiles, QByteArray("\x08") }, { kFSPExectuablePropertyArrayID, QVariantList { oldEntry(9, "x") } } },
          ActivationState::Activation, "99 wait 0 - []; 9 nowait 0 - [x]", 9, ActivationState::Activation },
        { "the old form splits at blanks and reads wait as false when missing",
          { { kFSPExectuablePropertyArrayID,
              QVariantList { QVariantMap { { "ID", 5 }, { "wtn#", 3 }, { "args", "a  b" } } } } },
          ActivationState::Activation, "99 wait 0 - []; 5 nowait 3 - [a,b]", 5, ActivationState::Activation },
        { "the old form reads leniently, a later element replacing an earlier one",
          { { kFSPExectuablePropertyArrayID,
              QVariantList { oldEntry(4, "old"),
                             QVariantMap { { "ID", "4" }, { "wtn#", "2" }, { "wait", 1 }, { "DOZ", true } } } } },
          ActivationState::Activation, "99 wait 0 - []; 4 wait 2 dos []", 4, ActivationState::Activation },
        { "preflightScripts without activationScripts: state 2 leaves the array untouched",
          { { preflightScriptsKey, data({ entry(4) }) }, { kFSExecutableFiles, data({ entry(7) }) } },
          ActivationState::Preflight, "99 wait 0 - []", 4, ActivationState::Activation },
        { "preflightScripts without activationScripts: state 3 reads the top-level forms",
          { { preflightScriptsKey, data({ entry(4) }) }, { kFSExecutableFiles, data({ entry(8), entry(7) }) } },
          ActivationState::Activation, "99 wait 0 - []; 7 wait 0 - []; 8 wait 0 - []", 7,
          ActivationState::Activation },
        { "the per-state form: a file under postflight and verification runs in state 4",
          { { activationScriptsKey, data({ entry(1) }) }, { postflightScriptsKey, data({ entry(8, { "-v" }) }) },
            { verificationScriptsKey, data({ entry(8) }) }, { kFSExecutableFiles, data({ entry(7) }) } },
          ActivationState::Postflight, "8 wait 0 - [-v]", 8, ActivationState::Postflight },
        { "the per-state form: a file listed nowhere runs in state 3",
          { { activationScriptsKey, data({ entry(1) }) }, { postflightScriptsKey, data({ entry(8) }) } },
          ActivationState::Activation, "1 wait 0 - []", 2, ActivationState::Activation },
        { "the per-state form: an absent list reads empty, the top-level forms are not read",
          { { activationScriptsKey, QByteArray() }, { kFSExecutableFiles, data({ entry(7) }) } },
          ActivationState::Verification, "", 7, ActivationState::Activation },
        { "the per-state form: an unparsable list counts as absent",
          { { activationScriptsKey, QByteArray() }, { requirementScriptsKey, QByteArray("\x0a\x02\x10\x01") },
            { preflightScriptsKey, data({ entry(6) }) } },
          ActivationState::Requirements, "", 6, ActivationState::Preflight },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PListDocument doc = document(c.values);
        FileToExecuteArray result;
        ASSERT_TRUE(result.ParseFromArray(sentinel.constData(), static_cast<int>(sentinel.size())));
        Tools::parseExecuteFileData(doc, result, c.state);
        EXPECT_EQ(describe(result), c.expected);
        EXPECT_EQ(Tools::getActivationStateForFileId(doc, c.probeFile), c.probeState);
    }
}

TEST(FilesetExecutables, ExecuteDataForOneFile)
{
    const PListDocument doc = document({ { activationScriptsKey, data({ entry(3, { "first" }), entry(3, { "second" }) }) },
                                         { kFSExecutableFiles, data({ entry(3, { "top" }) }) } });
    FileToExecute out = entry(3, { "given" });
    Tools::getExecuteDataForFile(3, doc, out, ActivationState::Activation);
    EXPECT_EQ(describe(out), "3 wait 0 - [given,first]");

    FileToExecute top;
    Tools::getExecuteDataForFile(3, doc, top);
    EXPECT_EQ(describe(top), "3 wait 0 - [top]");

    FileToExecute none = entry(4);
    Tools::getExecuteDataForFile(4, doc, none, ActivationState::Postflight);
    EXPECT_EQ(describe(none), "4 wait 0 - []");
}

TEST(FilesetExecutables, SettingOneFileTwiceLeavesOneEntryInEachForm)
{
    PListDocument doc;
    Tools::setExecOptionsForFile(5, true, 2, { "-a", "" }, { { "B", "2" }, { "A", "1" } }, false, doc);
    Tools::setExecOptionsForFile(5, false, 4, { "", "-b" }, {}, true, doc);
    Tools::setExecOptionsForFile(6, true, 0, {}, { { "A", "1" } }, false, doc);

    EXPECT_EQ(describe(Tools::parseExecuteFileData(doc)), "5 nowait 4 dos [,-b]; 6 wait 0 - [] {A=1}");
    // The parameter form joins with a blank between every two texts.
    EXPECT_EQ(oldForm(doc), "5: -b; 6:");
    const QVariantMap old = doc.value(kFSPExectuablePropertyArrayID).toList().first().toMap();
    EXPECT_EQ(old, (QVariantMap { { "ID", 5u }, { "wait", 0 }, { "wtn#", 4u }, { "args", " -b" }, { "DOZ", 1 } }));

    // The entry form sorts the environment by name, the later of two equal names winning, and
    // stores no wait_seconds.
    FileToExecute withEnvironment = entry(6, {}, 30);
    for (const auto& [name, value] : { std::pair { "Z", "1" }, { "A", "2" }, { "Z", "3" } }) {
        auto* variable = withEnvironment.add_env_variables();
        variable->set_name(name);
        variable->set_value(value);
    }
    Tools::setExecOptionsForFile(withEnvironment, doc);
    EXPECT_EQ(describe(Tools::parseExecuteFileData(doc)), "5 nowait 4 dos [,-b]; 6 wait 0 - [] {A=2,Z=3}");
}

TEST(FilesetExecutables, ArrayFormWritesBothFormsAsGiven)
{
    PListDocument doc = document({ { kFSPExectuablePropertyArrayID, QVariantList { oldEntry(1, "gone") } } });
    Tools::setExecuteFileData(array({ entry(4, { "", "a", "b" }, 9), entry(2), entry(4) }), doc);

    FileToExecuteArray stored;
    ASSERT_TRUE(Tools::readMessage(doc, kFSExecutableFiles, stored));
    EXPECT_EQ(describe(stored), "4 wait 0 - [,a,b] +9s; 2 wait 0 - []; 4 wait 0 - []");
    // No blank before the first non-empty text.
    EXPECT_EQ(oldForm(doc), "4:a b; 2:; 4:");
}

TEST(FilesetExecutables, EmptyMapRemovesBothForms)
{
    PListDocument doc = document({ { kFSExecutableFiles, data({ entry(1) }) },
                                   { kFSPExectuablePropertyArrayID, QVariantList { oldEntry(1, "") } },
                                   { filesetNameKey, "kept" } });
    Tools::setExecuteFileData(Tools::ExecutablesMap(), doc);
    EXPECT_EQ(doc, document({ { filesetNameKey, "kept" } }));
}

TEST(FilesetExecutables, DeletingAnUnknownFileChangesNothing)
{
    EmbeddedScript script;
    script.set_path("/tmp/s.sh");
    script.set_contents("echo");
    const PListDocument before = document({ { kFSExecutableFiles, data({ entry(1), entry(2) }) },
                                            { kFSPExectuablePropertyArrayID, QVariantList { oldEntry(1, "") } },
                                            { activationScriptsKey, data({ entry(2) }) },
                                            { embeddedScriptsKey, QVariantMap { { "2", messageBytes(script) } } } });
    PListDocument doc = before;
    EXPECT_FALSE(Tools::deleteExecuteDataForFile(5, doc));
    EXPECT_FALSE(Tools::deleteExecuteDataForFiles({ 5, 6 }, doc));
    EXPECT_EQ(doc, before);
}

TEST(FilesetExecutables, DeletingRemovesTheFileEverywhere)
{
    EmbeddedScript script;
    script.set_path("/tmp/s.sh");
    script.set_contents("echo");
    PListDocument doc = document({ { kFSExecutableFiles, data({ entry(5), entry(6) }) },
                                   { activationScriptsKey, data({ entry(5), entry(6), entry(5) }) },
                                   { postflightScriptsKey, data({ entry(5) }) },
                                   { embeddedScriptsKey, QVariantMap { { "5", messageBytes(script) },
                                                                       { "6", messageBytes(script) } } } });
    EXPECT_TRUE(Tools::deleteExecuteDataForFile(5, doc));
    EXPECT_EQ(describe(Tools::parseExecuteFileData(doc)), "6 wait 0 - []");
    EXPECT_EQ(oldForm(doc), "6:");
    EXPECT_EQ(stateList(doc, ActivationState::Activation), "6 wait 0 - []");
    EXPECT_EQ(stateList(doc, ActivationState::Postflight), "");
    Tools::EmbeddedScriptsMap scripts;
    EXPECT_TRUE(Tools::getEmbeddedScripts(doc, scripts));
    EXPECT_EQ(scripts.keys(), QList<quint32> { 6 });
}

// Rewriting the top-level forms after one file's change keeps the time limits of the others.
TEST(FilesetExecutables, EditsKeepTheWaitSecondsOfTheOtherFiles)
{
    const PListDocument start = document({ { kFSExecutableFiles, data({ entry(5, {}, 10), entry(6, { "-x" }, 30) }) } });

    PListDocument deleted = start;
    EXPECT_TRUE(Tools::deleteExecuteDataForFile(5, deleted));
    EXPECT_EQ(describe(Tools::parseExecuteFileData(deleted)), "6 wait 0 - [-x] +30s");

    PListDocument renumbered = start;
    EXPECT_TRUE(Tools::moveExecuteDataToAnotherFile(5, 7, renumbered));
    EXPECT_EQ(describe(Tools::parseExecuteFileData(renumbered)), "6 wait 0 - [-x] +30s; 7 wait 0 - [] +10s");

    PListDocument from = start;
    PListDocument to;
    EXPECT_TRUE(Tools::moveFileExecuteData(5, from, to));
    EXPECT_EQ(describe(Tools::parseExecuteFileData(from)), "6 wait 0 - [-x] +30s");
    EXPECT_EQ(describe(Tools::parseExecuteFileData(to)), "5 wait 0 - [] +10s");

    // A call with parameters stores no wait_seconds, also over an entry that had one.
    PListDocument changed = start;
    Tools::setExecOptionsForFile(6, true, 1, {}, {}, false, changed);
    EXPECT_EQ(describe(Tools::parseExecuteFileData(changed)), "5 wait 0 - [] +10s; 6 wait 1 - []");
}

TEST(FilesetExecutables, Renumbering)
{
    // 3 -> 4 beside an existing 4: the state list keeps both, the map keeps the renumbered one.
    PListDocument doc = document({ { activationScriptsKey, data({ entry(3, { "three" }), entry(4, { "four" }) }) },
                                   { kFSExecutableFiles, data({ entry(3, { "three" }), entry(4, { "four" }) }) } });
    EXPECT_TRUE(Tools::updateExecuteFiles({ { 3, 4 } }, doc, false));
    EXPECT_EQ(stateList(doc, ActivationState::Activation), "4 wait 0 - [three]; 4 wait 0 - [four]");
    EXPECT_EQ(describe(Tools::parseExecuteFileData(doc)), "4 wait 0 - [three]");

    // All ids change at once: 3 -> 4 with 4 -> 5 loses neither file.
    PListDocument chain = document({ { kFSExecutableFiles, data({ entry(3, { "three" }), entry(4, { "four" }) }) },
                                     { preflightScriptsKey, data({ entry(4, { "four" }), entry(3, { "three" }) }) } });
    EXPECT_TRUE(Tools::updateExecuteFiles({ { 3, 4 }, { 4, 5 } }, chain, false));
    EXPECT_EQ(describe(Tools::parseExecuteFileData(chain)), "4 wait 0 - [three]; 5 wait 0 - [four]");
    EXPECT_EQ(stateList(chain, ActivationState::Preflight), "5 wait 0 - [four]; 4 wait 0 - [three]");

    // keepOnlyMapped drops the others; a mapping onto itself changes nothing else.
    PListDocument kept = document({ { kFSExecutableFiles, data({ entry(1), entry(2), entry(3) }) },
                                    { postflightScriptsKey, data({ entry(1), entry(2) }) } });
    EXPECT_TRUE(Tools::updateExecuteFiles({ { 2, 2 }, { 3, 9 } }, kept, true));
    EXPECT_EQ(describe(Tools::parseExecuteFileData(kept)), "2 wait 0 - []; 9 wait 0 - []");
    EXPECT_EQ(stateList(kept, ActivationState::Postflight), "2 wait 0 - []");

    PListDocument same = document({ { kFSExecutableFiles, data({ entry(1) }) } });
    EXPECT_FALSE(Tools::updateExecuteFiles({ { 1, 1 } }, same, false));
    EXPECT_EQ(describe(Tools::parseExecuteFileData(same)), "1 wait 0 - []");
}

TEST(FilesetExecutables, MovingToAnotherDocument)
{
    PListDocument from = document({ { activationScriptsKey, data({ entry(2), entry(5, { "a" }) }) },
                                    { verificationScriptsKey, data({ entry(5, { "v" }) }) } });
    PListDocument to = document({ { activationScriptsKey, data({ entry(1) }) } });
    EXPECT_TRUE(Tools::moveFileExecuteData(5, from, to));
    EXPECT_EQ(stateList(from, ActivationState::Activation), "2 wait 0 - []");
    EXPECT_EQ(stateList(from, ActivationState::Verification), "");
    EXPECT_EQ(stateList(to, ActivationState::Activation), "1 wait 0 - []; 5 wait 0 - [a]");
    EXPECT_EQ(stateList(to, ActivationState::Verification), "5 wait 0 - [v]");

    EXPECT_FALSE(Tools::moveFileExecuteData(5, from, to));
}

TEST(FilesetExecutables, SettingOneFileOfAState)
{
    // Without the per-state form the state is ignored and the top-level forms are written.
    PListDocument plain;
    Tools::setExecOptionsForFile(3, true, 0, { "x" }, {}, false, plain, ActivationState::Postflight);
    EXPECT_EQ(describe(Tools::parseExecuteFileData(plain)), "3 wait 0 - [x]");
    EXPECT_FALSE(plain.contains(postflightScriptsKey));

    // The activation list is mirrored into the top-level forms.
    PListDocument doc = document({ { activationScriptsKey, data({ entry(1), entry(3) }) } });
    Tools::setExecOptionsForFile(3, false, 2, { "", "y" }, {}, false, doc, ActivationState::Activation);
    EXPECT_EQ(stateList(doc, ActivationState::Activation), "1 wait 0 - []; 3 nowait 2 - [,y]");
    EXPECT_EQ(describe(Tools::parseExecuteFileData(doc)), "1 wait 0 - []; 3 nowait 2 - [,y]");
    EXPECT_EQ(oldForm(doc), "1:; 3:y");

    // A state without a list gets one; the top-level forms stay.
    Tools::setExecOptionsForFile(8, true, 0, {}, {}, false, doc, ActivationState::PreUninstallation);
    EXPECT_EQ(stateList(doc, ActivationState::PreUninstallation), "8 wait 0 - []");
    EXPECT_EQ(oldForm(doc), "1:; 3:y");

    // A list that does not parse is left as it is; state 8 has no list.
    doc.insert(postflightScriptsKey, QByteArray("\x08"));
    const PListDocument before = doc;
    Tools::setExecOptionsForFile(8, true, 0, {}, {}, false, doc, ActivationState::Postflight);
    Tools::setExecOptionsForFile(8, true, 0, {}, {}, false, doc, ActivationState::PackageInstallerScript);
    EXPECT_EQ(doc, before);
}

TEST(FilesetExecutables, EmbeddedScripts)
{
    bvtest::LogCapture log(DEBUG);
    dlog_install_qt_message_handler();

    EmbeddedScript script;
    script.set_path("/Library/Scripts/setup.sh");
    script.set_contents(std::string("#!/bin/sh\0echo", 14));
    EmbeddedScript withoutPath;
    withoutPath.set_contents("echo");

    const PListDocument doc = document({ { embeddedScriptsKey, QVariantMap { { "12", messageBytes(script) },
                                                                             { "x1", messageBytes(script) },
                                                                             { "13", messageBytes(withoutPath) },
                                                                             { "14", "not data" },
                                                                             { "7", messageBytes(script) } } } });
    Tools::EmbeddedScriptsMap scripts { { 99, script } };
    EXPECT_TRUE(Tools::getEmbeddedScripts(doc, scripts));
    EXPECT_EQ(scripts.keys(), (QList<quint32> { 7, 12 }));
    EXPECT_EQ(scripts.value(12).contents(), script.contents());
    EXPECT_EQ(log.messagesOf("DEBUG"),
              (QStringList { "Qt: Invalid contents for file ID 13 in the script contents property. Ignoring the entry.",
                             "Qt: Invalid contents for file ID 14 in the script contents property. Ignoring the entry.",
                             "Qt: Invalid file ID \"x1\" in the script contents property. Ignoring the entry." }));

    EXPECT_FALSE(Tools::getEmbeddedScripts(PListDocument(), scripts));
    EXPECT_TRUE(scripts.isEmpty());
    EXPECT_FALSE(Tools::getEmbeddedScripts(document({ { embeddedScriptsKey, messageBytes(script) } }), scripts));

    PListDocument written;
    Tools::setEmbeddedScripts(written, { { 3, script }, { 40, script } });
    EXPECT_EQ(written.value(embeddedScriptsKey).toMap().keys(), (QStringList { "3", "40" }));
    EXPECT_TRUE(Tools::getEmbeddedScripts(PListDocument(written.toData(false)), scripts));
    EXPECT_EQ(scripts.keys(), (QList<quint32> { 3, 40 }));
    EXPECT_EQ(scripts.value(40).path(), script.path());
}

} // namespace
