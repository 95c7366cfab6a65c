#pragma once

// The common base of fileset files and folders: the deployment flags word of the container
// record, which decides self-healing and overwrite behaviour.

#include <QtGlobal>

namespace BV {

class FileSystemObject {
public:
    explicit FileSystemObject(quint32 flags = 0)
        : flags(flags)
    {
    }
    virtual ~FileSystemObject();

    // Bits 0-2: 0 self-healing, 1 download if missing, 2 ignored at verification (left behind).
    bool isSelfHealing() const { return (flags & 7) == 0; }
    bool isNotSelfHealingNonDeletable() const { return (flags & 7) == 1; }
    bool isNonSelfHealingAndDeletable() const { return (flags & 7) == 2; }
    bool isExecutable() const { return flags & 0x8; }
    // Bits 4-7, compared as a whole.
    bool onlyOverwriteIfOlder() const { return (flags & 0xF0) == 0x10; }
    bool neverOverwrite() const { return (flags & 0xF0) == 0x20; }

    quint32 flags;
};

} // namespace BV
