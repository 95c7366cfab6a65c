#pragma once

// The I/O registry entries the system reads, from the firmware's DMI files under /sys (see
// SystemFiles.h):
// - the platform expert "IOService:/IOPlatformExpertDevice": "IOPlatformSerialNumber" and
//   "IOPlatformUUID" (strings), "model" and "manufacturer" (data);
// - the firmware "IODeviceTree:/rom@0": "version", "vendor" and "release-date" (data).
// Data values end in a zero byte, as the registry's do. Both entries exist when the DMI folder
// does; a property whose file cannot be read is absent. The serial number is one that every
// user reads alike: "product_serial" while its mode lets everyone read it, else the machine id
// (/etc/machine-id, whose presence alone makes the platform expert exist).

#include <QByteArray>
#include <QString>

namespace BV::Platform {

inline constexpr char kPlatformExpertEntry[] = "IOService:/IOPlatformExpertDevice";
inline constexpr char kFirmwareEntry[] = "IODeviceTree:/rom@0";

struct RegistryValue {
    enum class Kind { Absent, String, Data, Other };
    Kind kind = Kind::Absent;
    QString string;    // Kind::String
    QByteArray data;   // Kind::Data
    QString typeName;  // Kind::Other: the description of the value's type
};

class IORegistry {
public:
    virtual ~IORegistry();

    virtual bool hasEntry(const QString& entryPath) const;
    virtual RegistryValue property(const QString& entryPath, const QString& key) const;

    // The registry in use: the DMI one unless a replacement is installed.
    static const IORegistry& current();
    // Installs a replacement (not owned); nullptr restores the DMI one.
    static void setCurrent(const IORegistry* replacement);
};

} // namespace BV::Platform
