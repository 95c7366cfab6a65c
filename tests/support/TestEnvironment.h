#pragma once

#include <QByteArray>
#include <QString>

namespace bvtest {

// The platform root of this test process: a fresh temporary folder that the shared test main
// creates, exports as BVCLD_PLATFORM_ROOT before any test runs, and removes at exit.
QString testRoot();

// A path inside the test root (the folder is not created).
QString testPath(const QString& relative);

// Whole-file helpers for fixtures and checks.
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& content);

} // namespace bvtest
