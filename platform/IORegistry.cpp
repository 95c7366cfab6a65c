#include "platform/IORegistry.h"

#include "platform/SystemFiles.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <optional>

#include <sys/stat.h>

namespace BV::Platform {

namespace {

const QString kDmiFolder = QString::fromLatin1(kDmiFolderPath);

std::atomic<const IORegistry*> s_replacement { nullptr };

struct PropertySource {
    const char* entry;
    const char* key;
    const char* dmiFile;
    RegistryValue::Kind kind;
};

constexpr PropertySource kSources[] = {
    { kPlatformExpertEntry, "IOPlatformUUID", "product_uuid", RegistryValue::Kind::String },
    { kPlatformExpertEntry, "model", "product_name", RegistryValue::Kind::Data },
    { kPlatformExpertEntry, "manufacturer", "sys_vendor", RegistryValue::Kind::Data },
    { kFirmwareEntry, "version", "bios_version", RegistryValue::Kind::Data },
    { kFirmwareEntry, "vendor", "bios_vendor", RegistryValue::Kind::Data },
    { kFirmwareEntry, "release-date", "bios_date", RegistryValue::Kind::Data },
};

constexpr char kSerialNumberKey[] = "IOPlatformSerialNumber";
constexpr char kMachineIdFile[] = "/etc/machine-id";
constexpr qint64 kMaxSerialFileSize = 4096;

std::optional<QString> trimmedText(const std::optional<QByteArray>& content)
{
    if (!content)
        return std::nullopt;
    const QString text = QString::fromUtf8(content->trimmed());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// The serial number that the daemon (root) and the agents (users) read alike: the firmware's
// while every user may read its file (the kernel gives it to root only on most machines), else
// the machine id.
std::optional<QString> sharedSerialNumber()
{
    const QString serialFile = kDmiFolder + QStringLiteral("/product_serial");
    struct stat info {};
    if (::stat(QFile::encodeName(systemFilePath(serialFile)).constData(), &info) == 0 && S_ISREG(info.st_mode)
        && (info.st_mode & S_IROTH)) {
        if (std::optional<QString> serial = trimmedText(readSystemFile(serialFile, kMaxSerialFileSize)))
            return serial;
    }
    return trimmedText(readSystemFile(QLatin1String(kMachineIdFile), kMaxSerialFileSize));
}

} // namespace

IORegistry::~IORegistry() = default;

bool IORegistry::hasEntry(const QString& entryPath) const
{
    if (entryPath != QLatin1String(kPlatformExpertEntry) && entryPath != QLatin1String(kFirmwareEntry))
        return false;
    if (QFileInfo(systemFilePath(kDmiFolder)).isDir())
        return true;
    // The serial number comes from the machine id where the firmware gives none.
    return entryPath == QLatin1String(kPlatformExpertEntry) && QFileInfo(systemFilePath(QLatin1String(kMachineIdFile))).isFile();
}

RegistryValue IORegistry::property(const QString& entryPath, const QString& key) const
{
    RegistryValue value;
    if (!hasEntry(entryPath))
        return value;
    if (entryPath == QLatin1String(kPlatformExpertEntry) && key == QLatin1String(kSerialNumberKey)) {
        if (const std::optional<QString> serial = sharedSerialNumber()) {
            value.kind = RegistryValue::Kind::String;
            value.string = *serial;
        }
        return value;
    }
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
