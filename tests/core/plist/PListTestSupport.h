#pragma once

// Helpers shared by the plist tests.

#include "core/foundation/DLog.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestEnvironment.h"

#include <QString>

namespace bvtest::plist {

// A fixture file of fixtures/ (made by make_fixtures.py).
inline QString fixture(const QString& name)
{
    return bvtest::buildPaths::source(QStringLiteral("tests/core/plist/fixtures/") + name);
}

// Sends every log line of this test process to an emptied file of the test root.
inline QString startLog()
{
    const QString path = bvtest::testPath(QStringLiteral("log/plist.log"));
    bvtest::writeFile(path, {});
    dlog_init(path, TRACE, false, "CLIENT");
    return path;
}

inline QString logText(const QString& path)
{
    return QString::fromUtf8(bvtest::readFile(path));
}

} // namespace bvtest::plist
