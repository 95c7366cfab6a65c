#pragma once

// The machine's hardware facts that a Mac reports through sysctl and gethostuuid, read here from
// /proc, /sys and /etc/machine-id (see SystemFiles.h).

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace BV::Platform {

// The number of a sysctl name the system reads: "hw.memsize" (physical memory in bytes, from
// MemTotal of /proc/meminfo), "hw.ncpu" (processors listed in /proc/cpuinfo) and
// "hw.cpufrequency" (hertz: the highest frequency of cpu0's frequency scaling, else the first
// "cpu MHz" of /proc/cpuinfo). nullopt for another name or a value that cannot be read.
std::optional<quint64> sysctlNumber(QByteArrayView name);

// The text of a sysctl name: "machdep.cpu.brand_string" (the first "model name" of
// /proc/cpuinfo). nullopt for another name or a value that cannot be read.
std::optional<QByteArray> sysctlString(QByteArrayView name);

// The hardware UUID as 16 bytes in RFC 4122 order: the firmware's product UUID, else the
// machine id. nullopt when neither can be read or both are null.
std::optional<QByteArray> hostUuid();

} // namespace BV::Platform
