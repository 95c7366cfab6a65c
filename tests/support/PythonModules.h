#pragma once

// A python3 interpreter that can import a module the test compares with (python3-dateutil,
// ...): the one found at configure time, else python3 on the PATH.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace bvtest {

// Empty when neither imports the module.
inline QString pythonWithModule(const QString& module, const QString& configured)
{
    QStringList candidates;
    if (!configured.isEmpty())
        candidates.append(configured);
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty() && !candidates.contains(onPath))
        candidates.append(onPath);
    for (const QString& python : candidates) {
        QProcess probe;
        probe.start(python, { QStringLiteral("-c"), QStringLiteral("import ") + module });
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return python;
    }
    return {};
}

} // namespace bvtest
