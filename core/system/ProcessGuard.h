#pragma once

// Guarding the daemon as a process: one instance per machine through a locked pid file, signal
// handlers, the file-creation mask, running processes by name, shell command lines whose
// output the caller wants, and the free space of a volume.

#include <QList>
#include <QString>

#include <csignal>
#include <optional>
#include <sys/types.h>

// Takes the process-wide pid-file lock, made on the first call's path and held until the
// process exits (later calls reuse it whatever path they pass). 0 when this process holds it,
// now or from an earlier call; -1 when another process kept it through 20 attempts one second
// apart. A lock left by a process that no longer runs is taken over; a lock is never judged
// stale by its age.
qint32 check_pidfile(const QString& path);

// Installs handler (or SIG_IGN) for signum with SA_RESTART, blocking signum itself while it
// runs; sigaction's result, logged at FATAL when it fails. signum 0 installs nothing and gives 0.
int bv_sigaction(int signum, void (*handler)(int));

// The daemon's file-creation mask: it never lets files and folders made without an explicit
// mode become writable by group or others.
inline constexpr mode_t kMinimumFileCreationMask = 022;

// Sets the file-creation mask to mask, with the bits of kMinimumFileCreationMask always kept
// in it, and returns the previous mask.
mode_t bv_umask(mode_t mask);

// Sets SIGPIPE to ignored; returns its previous disposition.
void (*ignoreSIGPIPE())(int);

// Nothing to configure on this platform.
void checkVirtualMemoryConfig();

namespace CrashReporter {
// Logs where crash reports go.
void init();
} // namespace CrashReporter

// Any user, for getPidsForProcessName.
inline constexpr quint32 kAnyUserId = 0xFFFFFFFFu;

// The ids of the running processes whose command name (cut to 16 bytes) equals name's UTF-8
// bytes, of the effective user uid unless uid is kAnyUserId (-1); the empty list when the
// process table cannot be read.
QList<quint32> getPidsForProcessName(const QString& name, quint32 uid);

// The bytes available to unprivileged users on the volume that holds path; 0 on error. Or
// the value a test set, for every path.
qint64 getFreeSpaceAtPath(const QString& path);
// Test hook: getFreeSpaceAtPath answers exactly bytes; no value restores the volume's figure.
void setFreeSpaceAtPathForTests(std::optional<qint64> bytes);

// The free bytes of the root volume (see BV::FileSystem::getDiskTotalAndFreeSize), or the
// value a test set.
qint64 getFreeSpaceOnRootVolume();
// Test hook: getFreeSpaceOnRootVolume answers exactly bytes; no value restores the volume's figure.
void setFreeSpaceOnRootVolumeForTests(std::optional<qint64> bytes);

namespace BV {

// What the command line printed on its standard output, run by "/bin/sh -c" with the daemon's
// environment and working folder; the empty text when it did not finish within 5 s or could
// not start. The exit status and the standard error are not looked at.
QString executeShellScript(const QString& script);

} // namespace BV
