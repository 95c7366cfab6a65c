#pragma once

// The architectures of an executable, from its Mach-O header or from the table of a universal
// ("fat") file, by the names the metadata store uses ("x86_64", "arm64", "arm64e", ...).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace BV {

// Empty for a file that is not a Mach-O or universal file, or cannot be read; CPU types
// without a name are left out; every name appears once, in header order. No list at all when
// path names no regular file (a link to one is followed).
std::optional<QStringList> machOArchitectures(const QString& path);

// The same for the first bytes of a file (a thin header needs 12 bytes, a universal one its
// table).
QStringList machOArchitecturesFromHeader(const QByteArray& header);

} // namespace BV
