#pragma once

// Helpers shared by the file-system tests: a log opened in the test root, and fixture files.

#include "core/foundation/DLog.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace fstest {

// Opens the process log at DEBUG in the test root; messages() gives what was written since.
class LogCapture {
public:
    LogCapture()
        : m_path(bvtest::testPath("log/test.log"))
    {
        dlog_init(m_path, DEBUG, false, "CLIENT");
        m_start = bvtest::readFile(m_path).size();
    }

    // Everything logged since the capture started (whole lines, with level words).
    QByteArray text() const { return bvtest::readFile(m_path).mid(m_start); }
    // True when a whole line of that level with that message was logged.
    bool has(const char* level, const QString& message) const
    {
        return text().contains(QStringLiteral("|%1|CLIENT|%2\n").arg(QLatin1String(level), message).toUtf8());
    }

private:
    QString m_path;
    qsizetype m_start = 0;
};

inline QString makeFile(const QString& relative, const QByteArray& content = "data")
{
    const QString path = bvtest::testPath(relative);
    bvtest::writeFile(path, content);
    return path;
}

inline QString makeFolder(const QString& relative)
{
    const QString path = bvtest::testPath(relative);
    QDir().mkpath(path);
    return path;
}

} // namespace fstest
