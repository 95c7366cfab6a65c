#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace BV::Platform {

inline constexpr char kMachineIdPath[] = "/etc/machine-id";
// The firmware's tables: the machine's model, maker and firmware version.
inline constexpr char kDmiFolderPath[] = "/sys/class/dmi/id";

// The Linux files that the stand-ins read as they are (/proc, /sys, /etc/machine-id): the path
// itself, or the same path under the folder that tests set in place of "/". The machine id and
// the firmware's table folder are the platform root's own when the root has them.
QString systemFilePath(const QString& linuxPath);

// Tests: a folder that stands for "/" when system files are read; empty restores the real ones.
void setSystemFilesRootForTests(const QString& folder);

// The whole content of a system file; nullopt when it cannot be opened.
std::optional<QByteArray> readSystemFile(const QString& linuxPath);
// At most maxBytes of it.
std::optional<QByteArray> readSystemFile(const QString& linuxPath, qint64 maxBytes);

} // namespace BV::Platform
