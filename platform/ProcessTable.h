#pragma once

// The kernel's process table, read from /proc (see SystemFiles.h).

#include <QByteArray>
#include <QList>

#include <optional>

namespace BV::Platform {

// Command names are cut to this many bytes, as the kernel of a Mac keeps them.
inline constexpr qsizetype kProcessCommandNameLength = 16;

struct ProcessRecord {
    quint32 pid = 0;
    quint32 effectiveUid = 0;
    // The base name of the program's argv[0] (its kernel name when the argument list is empty),
    // cut to kProcessCommandNameLength bytes.
    QByteArray command;
};

// The running processes by ascending id; a process that ends while the table is read is left
// out. Under a platform root other than "/", only the processes started there (their
// BVCLD_PLATFORM_ROOT names it). nullopt when /proc cannot be read.
std::optional<QList<ProcessRecord>> processTable();

// True when a process of the process group has not ended; one that has ended and waits for
// its parent to collect it (a zombie) does not count. False when /proc cannot be read.
bool processGroupRuns(quint32 group);

} // namespace BV::Platform
