#pragma once

// The process log: one threshold, one line per message, one file rolled over by size into
// ".1" to ".10", an optional echo on standard output, and a header and footer around each
// run in the file.
//
// Every log call is guarded: ask dlog_level_enabled first, and only then build the text.
//     if (dlog_level_enabled(INFO))
//         dlog_impl(INFO, qstr("[%1] Model Number: %2", __func__, number));
// DLOG(INFO, "[%1] Model Number: %2", __func__, number) does the same.

#include "core/foundation/Qstr.h"

#include <QString>

#include <atomic>
#include <string>

enum LogLevel : int {
    FATAL = 5,
    WARN = 7,
    INFO = 10,
    DEBUG = 99,
    TRACE = 101,
};

namespace dlog_detail {
extern std::atomic<int> g_currentLevel;
extern std::atomic<bool> g_stopped;
} // namespace dlog_detail

// Stores the logger name and the echo flag, sets the threshold and, for a non-empty path,
// opens the file for appending and writes the header.
void dlog_init(const QString& path, int threshold, bool consoleEcho, std::string loggerName);

// True when a line of this level would be written.
inline bool dlog_level_enabled(int level)
{
    return level <= dlog_detail::g_currentLevel.load(std::memory_order_relaxed)
        && !dlog_detail::g_stopped.load(std::memory_order_relaxed);
}

// Writes one line when the level is enabled.
void dlog_impl(LogLevel level, const QString& text);

// True when a line goes anywhere: the file is open or lines are echoed. Before dlog_init, or
// when the file did not open, every line is dropped.
bool dlog_has_destination();

// The threshold is snapped down to a level: below 5 gives 0 (off), 5-6 give 5, 7-9 give 7,
// 10-98 give 10, 99-100 give 99, 101 and above give 101.
void dlog_set_threshold(int value);
int dlog_get_threshold();

// Roll-over limits.
void setMaxLogFileSize(long long bytes);
long long maxLogFileSize();
void setMaxNumLogFiles(int count);
int maxNumLogFiles();

// Routes Qt's diagnostics into the log.
void dlog_install_qt_message_handler();

// The process-wide shutdown flag that long waits poll; set once, never cleared.
bool isShutdownRequested();
void setShutdownRequested();

#define DLOG(level, ...)                                                                            \
    do {                                                                                           \
        if (dlog_level_enabled(level))                                                             \
            dlog_impl(level, qstr(__VA_ARGS__));                                                   \
    } while (false)
