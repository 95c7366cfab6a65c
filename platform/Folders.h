#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace BV::Platform {

// Creates the folder and its missing parents, each with the mode (less the creation mask).
// 0 when the folder exists afterwards, else an errno value (ENOTDIR when something else is
// in the way).
int makeFolderPath(const QString& folder, mode_t mode);

// Writes all of the bytes to the descriptor, going on after interruptions; false on an error.
bool writeAll(int fd, const QByteArray& data);

} // namespace BV::Platform
