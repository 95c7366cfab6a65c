#include "platform/IORegistry.h"

#include "platform/SystemFiles.h"

#include <QFileInfo>

#include <atomic>

namespace BV::Platform {

namespace {

const QString kDmiFolder = QStringLiteral("/sys/class/dmi/id");

std::atomic<const IORegistry*> s_replacement { nullptr };

struct PropertySource {
    const char* entry;
    const char* key;
    const char* dmiFile;
    RegistryValue::Kind kind;
};

constexpr PropertySource kSources[] = {
    { kPlatformExpertEntry, "IOPlatformSerialNumber", "product_serial", RegistryValue::Kind::String },
    { kPlatformExpertEntry, "IOPlatformUUID", "product_uuid", RegistryValue::Kind::String },
    { kPlatformExpertEntry, "model", "product_name", RegistryValue::Kind::Data },
    { kPlatformExpertEntry, "manufacturer", "sys_vendor", RegistryValue::Kind::Data },
    { kFirmwareEntry, "version", "bios_version", RegistryValue::Kind::Data },
    { kFirmwareEntry, "vendor", "bios_vendor", RegistryValue::Kind::Data },
    { kFirmwareEntry, "release-date", "bios_date", RegistryValue::Kind::Data },
};

} // namespace

IORegistry::~IORegistry() = default;

bool IORegistry::hasEntry(const QString& entryPath) const
{
    if (entryPath != QLatin1String(kPlatformExpertEntry) && entryPath != QLatin1String(kFirmwareEntry))
        return false;
    return QFileInfo(systemFilePath(kDmiFolder)).isDir();
}

RegistryValue IORegistry::property(const QString& entryPath, const QString& key) const
{
    RegistryValue value;
    if (!hasEntry(entryPath))
        return value;
    for (const PropertySource& source : kSources) {
        if (entryPath != QLatin1String(source.entry) || key != QLatin1String(source.key))
            continue;
        std::optional<QByteArray> content = readSystemFile(kDmiFolder + QLatin1Char('/') + QLatin1String(source.dmiFile));
        if (!content)
            return value;
        // The kernel ends each file with a line feed.
        if (content->endsWith('\n'))
            content->chop(1);
        value.kind = source.kind;
        if (source.kind == RegistryValue::Kind::String)
            value.string = key == QLatin1String("IOPlatformUUID") ? QString::fromUtf8(*content).toUpper()
                                                                    : QString::fromUtf8(*content);
        else
            value.data = *content + '\0';
        return value;
    }
    return value;
}

const IORegistry& IORegistry::current()
{
    if (const IORegistry* replacement = s_replacement.load(std::memory_order_acquire))
        return *replacement;
    static const IORegistry dmi;
    return dmi;
}

void IORegistry::setCurrent(const IORegistry* replacement)
{
    s_replacement.store(replacement, std::memory_order_release);
}

} // namespace BV::Platform
