#pragma once

// What the foundation's helpers need to know of the machine: the running system's version and
// the machine's serial number. The probes that read them live in the platform layer, above
// this library, which installs its source here at start-up; tests install fixtures. Until a
// source is installed the version reads 0.0 and the serial number is empty.

#include <QString>
#include <QtGlobal>

namespace BV {

class MachineFacts {
public:
    struct SystemVersion {
        quint32 major = 0;
        quint32 minor = 0;
    };

    virtual ~MachineFacts();

    // The running system's version (reading it on first use).
    virtual SystemVersion systemVersion() const = 0;
    // The machine's serial number; empty when it cannot be read.
    virtual QString serialNumber() const = 0;

    // The source in use.
    static const MachineFacts& current();
    // Installs a source (not owned); nullptr restores the empty one.
    static void setCurrent(const MachineFacts* source);
};

} // namespace BV
