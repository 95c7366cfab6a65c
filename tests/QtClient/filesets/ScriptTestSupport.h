#pragma once

// Real shell scripts for the script-run tests, and the fileset files that stand for them.

#include "QtClient/filesets/File.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "platform/PlatformRoot.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QSharedPointer>
#include <QString>

namespace bvtest {

// Writes an executable script (mode 0755).
inline bool writeScript(const QString& path, const QByteArray& text)
{
    return writeFile(path, text)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// A fileset file of the revision standing for the script at the path, executable unless told.
inline QSharedPointer<BV::File> scriptFile(quint32 revisionId, quint32 fileId, const QString& path,
                                           bool executable = true)
{
    auto file = QSharedPointer<BV::File>::create(revisionId, fileId, 200, path.section(QLatin1Char('/'), -1), 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, accessRecord { 0, 0, 0755, 0 },
                                                 executable ? 8u : 0u, QByteArray());
    file->targetPath = path;
    return file;
}

inline gpb_client::FileToExecute runData(quint32 id, bool wait = true)
{
    gpb_client::FileToExecute data;
    data.set_id(id);
    data.set_wait(wait);
    return data;
}

// Properties whose requirement script (a shell script) exits with the code.
inline PListDocument requirementScriptExiting(int code)
{
    PListDocument properties;
    gpb_client::FileToExecuteArray entries;
    *entries.add_filestoexecute() = runData(1);
    FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::Requirements, properties, entries);
    gpb_client::EmbeddedScript script;
    script.set_path("/Library/Tools/check.sh");
    script.set_contents(QStringLiteral("#!/bin/sh\nexit %1\n").arg(code).toStdString());
    FilesetPropertyTools::setEmbeddedScripts(properties, { { 1, script } });
    return properties;
}

// The script log of a revision's script under the test root's log folder.
inline QString scriptLogPath(quint32 revisionId, const QString& name)
{
    return BV::Platform::path(QStringLiteral("/private/var/log/bvcld/%1/%2.log").arg(revisionId).arg(name));
}

} // namespace bvtest
