#pragma once

// Helpers shared by the file-system tests: a log opened in the test root, and fixture files.

#include "core/foundation/DLog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace fstest {

// The process log at DEBUG in the test root.
struct LogCapture : bvtest::LogCapture {
    LogCapture()
        : bvtest::LogCapture(DEBUG)
    {
    }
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
