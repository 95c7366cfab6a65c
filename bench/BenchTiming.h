#pragma once

// Timing helpers shared by the bench programs.

#include <QtGlobal>

#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds since the time point.
inline double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// 10^6 bytes per second.
inline double mbPerSecond(qint64 bytes, double elapsed)
{
    return elapsed > 0 ? static_cast<double>(bytes) / 1e6 / elapsed : 0;
}

} // namespace bench
