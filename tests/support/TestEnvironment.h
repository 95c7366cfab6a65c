#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace bvtest {

// The platform root of this test process: a fresh temporary folder that the shared test main
// creates, exports as BVCLD_PLATFORM_ROOT before any test runs, and removes at exit.
QString testRoot();

// A path inside the test root (the folder is not created).
QString testPath(const QString& relative);

// Whole-file helpers for fixtures and checks.
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& content);
// Writes the file and dates its last change the seconds before now.
bool writeFileAged(const QString& path, const QByteArray& content, int ageSeconds);

// The permission bits of a file, or of a link itself (not what it points to); 0 when missing.
mode_t modeOf(const QString& path);

} // namespace bvtest
