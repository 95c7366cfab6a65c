#pragma once

// Lock files that name no process.

#include <QLockFile>

#include <chrono>

namespace BV {

// A live holder writes its pid into the lock file at once; one that names nobody for longer was
// left by a holder killed between making the file and writing it.
inline constexpr std::chrono::milliseconds kLockFileWriteGrace { 1000 };

// QLockFile never takes a lock file that names no process for stale. After a failed tryLock(),
// removes such a file once it is older than minimumAge, unless a process holds its lock; true
// when it was removed.
bool removeLockFileNamingNobody(QLockFile& lock, std::chrono::milliseconds minimumAge = kLockFileWriteGrace);

} // namespace BV
