// The executables and embedded scripts of the fileset properties: the per-state lists, the
// binary top-level form "filesToExecute" and the old form "exec".

#include "core/filesets/FilesetPropertyTools.h"

#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MessageBytes.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"

#include <QDebug>

#include <algorithm>

namespace {

using Tools = FilesetPropertyTools;
using gpb_client::FileToExecute;
using gpb_client::FileToExecuteArray;

// The state's list when it is present and parses.
std::optional<FileToExecuteArray> stateList(const PListDocument& doc, ActivationState state)
{
    FileToExecuteArray array;
    if (!Tools::getExecuteFilesForActivationState(state, doc, array))
        return std::nullopt;
    return array;
}

bool hasEntry(const FileToExecuteArray& array, quint32 fileId)
{
    return std::any_of(array.filestoexecute().begin(), array.filestoexecute().end(),
                       [fileId](const FileToExecute& entry) { return entry.id() == fileId; });
}

// Replaces every entry of the file with `entry`, or appends it when there is none.
void replaceOrAppend(FileToExecuteArray& array, const FileToExecute& entry)
{
    bool found = false;
    for (FileToExecute& existing : *array.mutable_filestoexecute()) {
        if (existing.id() == entry.id()) {
            existing.Clear();
            existing.CopyFrom(entry);
            found = true;
        }
    }
    if (!found)
        *array.add_filestoexecute() = entry;
}

// The array without the entries that `drop` names.
template <typename Predicate>
FileToExecuteArray withoutEntries(const FileToExecuteArray& array, Predicate drop)
{
    FileToExecuteArray kept;
    for (const FileToExecute& entry : array.filestoexecute()) {
        if (!drop(entry))
            *kept.add_filestoexecute() = entry;
    }
    return kept;
}

FileToExecute buildEntry(quint32 fileId, bool wait, qint32 waitMinutes, const QStringList& arguments,
                         const Tools::Environment& environment, bool dosWindow)
{
    FileToExecute entry;
    entry.set_id(fileId);
    entry.set_wait(wait);
    entry.set_wait_minutes(waitMinutes);
    entry.set_dos_window(dosWindow);
    for (const QString& argument : arguments)
        entry.add_arguments(argument.toStdString());
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        gpb_client::EnvironmentVariable* variable = entry.add_env_variables();
        variable->set_name(it.key().toStdString());
        variable->set_value(it.value().toStdString());
    }
    return entry;
}

QStringList argumentTexts(const FileToExecute& entry)
{
    QStringList arguments;
    for (const std::string& argument : entry.arguments())
        arguments.append(QString::fromStdString(argument));
    return arguments;
}

// Stores a built entry in both top-level forms, replacing that file's entries.
void storeTopLevelEntry(const FileToExecute& entry, PListDocument& doc)
{
    FileToExecuteArray array;
    if (!Tools::readMessage(doc, kFSExecutableFiles, array))
        array.Clear();
    replaceOrAppend(array, entry);
    doc.insert(kFSExecutableFiles, messageBytes(array));
    Tools::setOldExecOptionsForFile(entry.id(), entry.wait(), entry.wait_minutes(), argumentTexts(entry).join(' '),
                                    entry.dos_window(), doc);
}

// A stored entry through the parameter form (arguments as texts, the environment by name, a
// later duplicate name winning), optionally keeping its wait_seconds.
FileToExecute rebuiltEntry(const FileToExecute& stored, bool keepWaitSeconds)
{
    Tools::Environment environment;
    for (const gpb_client::EnvironmentVariable& variable : stored.env_variables())
        environment.insert(QString::fromStdString(variable.name()), QString::fromStdString(variable.value()));
    FileToExecute entry = buildEntry(stored.id(), stored.wait(), stored.wait_minutes(), argumentTexts(stored),
                                     environment, stored.dos_window());
    if (keepWaitSeconds && stored.has_wait_seconds())
        entry.set_wait_seconds(stored.wait_seconds());
    return entry;
}

QVariantMap oldFormEntry(quint32 fileId, bool wait, const QVariant& waitMinutes, const QString& argumentText,
                         bool dosWindow)
{
    return {
        { kFSPExecutableWaitToFinishID, wait ? 1 : 0 },
        { kFSPExecutableWaitTimeID, waitMinutes },
        { kFSPExectuableLaunchArgumentStringID, argumentText },
        { kFSPExecutableLogOutput, dosWindow ? 1 : 0 },
        { kFSPExectuableFileID, fileId },
    };
}

// The old form's argument text: blanks only between non-empty texts and what precedes them.
QString concatenatedArguments(const FileToExecute& entry)
{
    QString text;
    for (const std::string& argument : entry.arguments()) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += QString::fromStdString(argument);
    }
    return text;
}

} // namespace

// ---- Reading -----------------------------------------------------------------------------

FilesetPropertyTools::ExecutablesMap FilesetPropertyTools::parseExecuteFileData(const PListDocument& doc)
{
    ExecutablesMap map;
    if (!getNewExecOptionsFromFilesetProperties(doc, map))
        getOldExecOptionsFromFilesetProperties(doc, map);
    return map;
}

bool FilesetPropertyTools::getNewExecOptionsFromFilesetProperties(const PListDocument& doc, ExecutablesMap& map)
{
    if (!doc.contains(kFSExecutableFiles))
        return false;
    FileToExecuteArray array;
    if (!readMessage(doc, kFSExecutableFiles, array))
        return false;
    for (const FileToExecute& entry : array.filestoexecute())
        map.insert(entry.id(), entry);
    return true;
}

void FilesetPropertyTools::getOldExecOptionsFromFilesetProperties(const PListDocument& doc, ExecutablesMap& map)
{
    for (const QVariant& element : readList(doc, kFSPExectuablePropertyArrayID)) {
        const QVariantMap dictionary = element.toMap();
        const quint32 fileId = readUInt(dictionary, kFSPExectuableFileID);
        FileToExecute& entry = map[fileId];
        entry.Clear();
        entry.set_id(fileId);
        entry.set_wait(readBool(dictionary, kFSPExecutableWaitToFinishID));
        entry.set_wait_minutes(readInt(dictionary, kFSPExecutableWaitTimeID));
        entry.set_dos_window(readBool(dictionary, kFSPExecutableLogOutput));
        const QStringList arguments =
            readText(dictionary, kFSPExectuableLaunchArgumentStringID).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& argument : arguments)
            entry.add_arguments(argument.toStdString());
    }
}

void FilesetPropertyTools::parseExecuteFileData(const PListDocument& doc, FileToExecuteArray& array,
                                                ActivationState state)
{
    if (containsActivationStates(doc)) {
        getExecuteFilesForActivationState(state, doc, array);
        return;
    }
    if (state != ActivationState::Activation)
        return;
    const ExecutablesMap map = parseExecuteFileData(doc);
    for (const FileToExecute& entry : map)
        *array.add_filestoexecute() = entry;
}

bool FilesetPropertyTools::containsActivationStates(const PListDocument& doc)
{
    return doc.contains(activationScriptsKey);
}

bool FilesetPropertyTools::getExecuteFilesForActivationState(ActivationState state, const PListDocument& doc,
                                                             FileToExecuteArray& array)
{
    array.Clear();
    const QString stateKey = key(state);
    if (!doc.contains(stateKey))
        return false;
    // A list that does not parse counts as absent, with nothing of it left in array.
    if (readMessage(doc, stateKey, array))
        return true;
    array.Clear();
    return false;
}

void FilesetPropertyTools::getExecuteDataForFile(quint32 fileId, const PListDocument& doc, FileToExecute& out)
{
    const ExecutablesMap map = parseExecuteFileData(doc);
    const auto it = map.constFind(fileId);
    if (it != map.cend())
        out.MergeFrom(*it);
}

void FilesetPropertyTools::getExecuteDataForFile(quint32 fileId, const PListDocument& doc, FileToExecute& out,
                                                 ActivationState state)
{
    if (!containsActivationStates(doc)) {
        getExecuteDataForFile(fileId, doc, out);
        return;
    }
    const std::optional<FileToExecuteArray> list = stateList(doc, state);
    if (!list)
        return;
    for (const FileToExecute& entry : list->filestoexecute()) {
        if (entry.id() == fileId) {
            out.MergeFrom(entry);
            return;
        }
    }
}

ActivationState FilesetPropertyTools::getActivationStateForFileId(const PListDocument& doc, quint32 fileId)
{
    if (containsActivationStates(doc)) {
        for (const ActivationState state : activationStateList()) {
            const std::optional<FileToExecuteArray> list = stateList(doc, state);
            if (list && hasEntry(*list, fileId))
                return state;
        }
    }
    return ActivationState::Activation;
}

bool FilesetPropertyTools::getEmbeddedScripts(const PListDocument& doc, EmbeddedScriptsMap& map)
{
    map.clear();
    const QVariant value = doc.value(embeddedScriptsKey);
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap scripts = value.toMap();
    for (auto it = scripts.cbegin(); it != scripts.cend(); ++it) {
        bool ok = false;
        const quint32 fileId = it.key().toUInt(&ok, 10);
        if (!ok) {
            // The key is quoted, so that no text of the document can shape the log line.
            if (dlog_level_enabled(DEBUG))
                qDebug() << "Invalid file ID" << it.key() << "in the script contents property. Ignoring the entry.";
            continue;
        }
        gpb_client::EmbeddedScript script;
        if (it.value().typeId() != QMetaType::QByteArray || !readMessage(scripts, it.key(), script)) {
            if (dlog_level_enabled(DEBUG))
                qDebug() << "Invalid contents for file ID" << fileId
                         << "in the script contents property. Ignoring the entry.";
            continue;
        }
        map.insert(fileId, script);
    }
    return true;
}

// ---- Writing -----------------------------------------------------------------------------

void FilesetPropertyTools::setExecuteFileData(const ExecutablesMap& map, PListDocument& doc)
{
    removeExecOptions(doc);
    // Each entry is stored through the parameter form, but keeps its time limit: the rewrite
    // of one file's change must not drop the wait_seconds of the others.
    for (const FileToExecute& entry : map)
        storeTopLevelEntry(rebuiltEntry(entry, true), doc);
}

void FilesetPropertyTools::setExecuteFileData(const FileToExecuteArray& array, PListDocument& doc)
{
    doc.insert(kFSExecutableFiles, messageBytes(array));
    QVariantList oldForm;
    for (const FileToExecute& entry : array.filestoexecute()) {
        oldForm.append(oldFormEntry(entry.id(), entry.wait(), entry.wait_minutes(), concatenatedArguments(entry),
                                    entry.dos_window()));
    }
    doc.insert(kFSPExectuablePropertyArrayID, oldForm);
}

void FilesetPropertyTools::removeExecOptions(PListDocument& doc)
{
    doc.remove(kFSExecutableFiles);
    doc.remove(kFSPExectuablePropertyArrayID);
}

void FilesetPropertyTools::setExecOptionsForFile(const FileToExecute& entry, PListDocument& doc)
{
    storeTopLevelEntry(rebuiltEntry(entry, false), doc);
}

void FilesetPropertyTools::setExecOptionsForFile(quint32 fileId, bool wait, qint32 waitMinutes,
                                                 const QStringList& arguments, const Environment& environment,
                                                 bool dosWindow, PListDocument& doc)
{
    storeTopLevelEntry(buildEntry(fileId, wait, waitMinutes, arguments, environment, dosWindow), doc);
}

void FilesetPropertyTools::setExecOptionsForFile(quint32 fileId, bool wait, qint32 waitMinutes,
                                                 const QStringList& arguments, const Environment& environment,
                                                 bool dosWindow, PListDocument& doc, ActivationState state)
{
    if (!containsActivationStates(doc)) {
        setExecOptionsForFile(fileId, wait, waitMinutes, arguments, environment, dosWindow, doc);
        return;
    }
    const QString stateKey = key(state);
    if (stateKey.isEmpty())
        return;
    FileToExecuteArray list;
    // An absent list is created; one that is there but does not parse is left alone.
    if (doc.contains(stateKey) && !readMessage(doc, stateKey, list))
        return;
    replaceOrAppend(list, buildEntry(fileId, wait, waitMinutes, arguments, environment, dosWindow));
    setExecuteFilesForActivationState(state, doc, list);
    if (state == ActivationState::Activation)
        setExecuteFileData(list, doc);
}

void FilesetPropertyTools::setOldExecOptionsForFile(quint32 fileId, bool wait, qint32 waitMinutes,
                                                    const QString& argumentText, bool dosWindow, PListDocument& doc)
{
    QVariantList oldForm = readList(doc, kFSPExectuablePropertyArrayID);
    const QVariantMap entry =
        oldFormEntry(fileId, wait, static_cast<quint32>(waitMinutes), argumentText, dosWindow);
    bool found = false;
    for (QVariant& element : oldForm) {
        if (readUInt(element.toMap(), kFSPExectuableFileID) == fileId) {
            element = entry;
            found = true;
        }
    }
    if (!found)
        oldForm.append(entry);
    doc.insert(kFSPExectuablePropertyArrayID, oldForm);
}

void FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState state, PListDocument& doc,
                                                             const FileToExecuteArray& array)
{
    doc.insert(key(state), messageBytes(array));
}

void FilesetPropertyTools::setEmbeddedScripts(PListDocument& doc, const EmbeddedScriptsMap& map)
{
    QVariantMap scripts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        scripts.insert(QString::number(it.key()), messageBytes(it.value()));
    doc.insert(embeddedScriptsKey, scripts);
}

// ---- Editing -----------------------------------------------------------------------------

bool FilesetPropertyTools::deleteExecuteDataForFile(quint32 fileId, PListDocument& doc)
{
    return deleteExecuteDataForFiles({ fileId }, doc);
}

bool FilesetPropertyTools::deleteExecuteDataForFiles(const QSet<quint32>& fileIds, PListDocument& doc)
{
    bool removed = false;

    ExecutablesMap map = parseExecuteFileData(doc);
    const auto removedTopLevel = map.removeIf([&fileIds](const auto& it) { return fileIds.contains(it.key()); });
    if (removedTopLevel > 0) {
        setExecuteFileData(map, doc);
        removed = true;
    }

    for (const ActivationState state : activationStateList()) {
        const std::optional<FileToExecuteArray> list = stateList(doc, state);
        if (!list)
            continue;
        const FileToExecuteArray kept =
            withoutEntries(*list, [&fileIds](const FileToExecute& entry) { return fileIds.contains(entry.id()); });
        if (kept.filestoexecute_size() != list->filestoexecute_size()) {
            setExecuteFilesForActivationState(state, doc, kept);
            removed = true;
        }
    }

    EmbeddedScriptsMap scripts;
    if (getEmbeddedScripts(doc, scripts)
        && scripts.removeIf([&fileIds](const auto& it) { return fileIds.contains(it.key()); }) > 0) {
        setEmbeddedScripts(doc, scripts);
        removed = true;
    }
    return removed;
}

bool FilesetPropertyTools::updateExecuteFiles(const QMap<quint32, quint32>& idMap, PListDocument& doc,
                                              bool keepOnlyMapped)
{
    bool changed = false;

    for (const ActivationState state : activationStateList()) {
        std::optional<FileToExecuteArray> list = stateList(doc, state);
        if (!list)
            continue;
        bool listChanged = false;
        FileToExecuteArray mapped;
        for (FileToExecute& entry : *list->mutable_filestoexecute()) {
            const auto target = idMap.constFind(entry.id());
            if (target == idMap.cend())
                continue;
            if (*target != entry.id()) {
                entry.set_id(*target);
                listChanged = true;
            }
            *mapped.add_filestoexecute() = entry;
        }
        if (keepOnlyMapped) {
            setExecuteFilesForActivationState(state, doc, mapped);
            changed = true;
        } else if (listChanged) {
            setExecuteFilesForActivationState(state, doc, *list);
            changed = true;
        }
    }

    // All files are renumbered at once: entries that stay come first, then the renumbered
    // ones take their new ids (replacing an entry already there), so that 3 -> 4 beside
    // 4 -> 5 keeps both files.
    const ExecutablesMap snapshot = parseExecuteFileData(doc);
    ExecutablesMap result;
    QList<FileToExecute> renumbered;
    for (const FileToExecute& entry : snapshot) {
        const auto target = idMap.constFind(entry.id());
        if (target == idMap.cend()) {
            if (keepOnlyMapped)
                changed = true;
            else
                result.insert(entry.id(), entry);
        } else if (*target != entry.id()) {
            FileToExecute moved = entry;
            moved.set_id(*target);
            renumbered.append(moved);
            changed = true;
        } else {
            result.insert(entry.id(), entry);
        }
    }
    for (const FileToExecute& entry : renumbered)
        result.insert(entry.id(), entry);
    setExecuteFileData(result, doc);
    return changed;
}

bool FilesetPropertyTools::moveExecuteDataToAnotherFile(quint32 fromId, quint32 toId, PListDocument& doc)
{
    return updateExecuteFiles({ { fromId, toId } }, doc, false);
}

bool FilesetPropertyTools::moveFileExecuteData(quint32 fileId, PListDocument& fromDoc, PListDocument& toDoc)
{
    bool moved = false;
    const auto isFile = [fileId](const FileToExecute& entry) { return entry.id() == fileId; };

    for (const ActivationState state : activationStateList()) {
        const std::optional<FileToExecuteArray> list = stateList(fromDoc, state);
        if (!list || !hasEntry(*list, fileId))
            continue;
        setExecuteFilesForActivationState(state, fromDoc, withoutEntries(*list, isFile));
        // A target list that is absent or unreadable counts as empty.
        FileToExecuteArray target = stateList(toDoc, state).value_or(FileToExecuteArray());
        for (const FileToExecute& entry : list->filestoexecute()) {
            if (isFile(entry))
                *target.add_filestoexecute() = entry;
        }
        setExecuteFilesForActivationState(state, toDoc, target);
        moved = true;
    }

    ExecutablesMap map = parseExecuteFileData(fromDoc);
    const auto it = map.constFind(fileId);
    if (it == map.cend())
        return moved;
    // The moved file keeps its time limit too.
    storeTopLevelEntry(rebuiltEntry(*it, true), toDoc);
    map.remove(fileId);
    setExecuteFileData(map, fromDoc);
    return true;
}
