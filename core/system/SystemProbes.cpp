#include "core/system/SystemProbes.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineFacts.h"
#include "core/system/OSVersion.h"
#include "core/system/ProcessGuard.h"
#include "platform/Hardware.h"
#include "platform/IORegistry.h"
#include "platform/Keychain.h"

#include <QSslSocket>
#include <QUuid>

namespace {

using BV::Platform::IORegistry;
using BV::Platform::RegistryValue;

// The processor family of the build.
#if defined(__x86_64__)
constexpr char kProcessorFamily[] = "intel";
#elif defined(__aarch64__)
constexpr char kProcessorFamily[] = "arm64";
#else
constexpr char kProcessorFamily[] = "unknown";
#endif

constexpr char kCpuBrandKey[] = "machdep.cpu.brand_string";

QString registryEntryProperty(const IORegistry& registry, const QString& entry, const QString& key)
{
    const RegistryValue value = registry.property(entry, key);
    switch (value.kind) {
    case RegistryValue::Kind::String:
        return value.string;
    case RegistryValue::Kind::Data: {
        // Text values of the registry end in a zero byte, which is no part of the text.
        QByteArray bytes = value.data;
        while (bytes.endsWith('\0'))
            bytes.chop(1);
        return QString::fromUtf8(bytes);
    }
    case RegistryValue::Kind::Other:
        DLOG(FATAL, "Unhandled type %1 returned from I/O registry query", value.typeName);
        return QString();
    case RegistryValue::Kind::Absent:
        break;
    }
    DLOG(FATAL, "Could not retrieve value of registry key %1", key);
    return QString();
}

QString entryProperty(const QString& entry, const QString& key)
{
    const IORegistry& registry = IORegistry::current();
    if (!registry.hasEntry(entry))
        return QString();
    return registryEntryProperty(registry, entry, key);
}

// The machine facts of the foundation, from the probes.
class SystemMachineFacts : public BV::MachineFacts {
public:
    SystemVersion systemVersion() const override
    {
        const OSVersion& version = OSVersion::systemVersion();
        return { version.major, version.minor };
    }
    QString serialNumber() const override { return machineSerialNumber_impl(); }
};

} // namespace

void dlog_write_sys_infos()
{
    if (dlog_level_enabled(INFO)) {
        const OSVersion& version = OSVersion::systemVersion();
        dlog_impl(INFO, qstr("Running on %1 %2.%3.%4 (%5)", version.productName, version.major, version.minor,
                             version.patch, kProcessorFamily));
    }
    DLOG(INFO, "SSL Version: %1", QSslSocket::sslLibraryVersionString());
}

qint64 getMemoryInMegabytes()
{
    return static_cast<qint64>(getMemSize() / 1048576);
}

quint64 getMemSize()
{
    return BV::Platform::sysctlNumber("hw.memsize").value_or(0);
}

qint32 getNCpu()
{
    return static_cast<qint32>(BV::Platform::sysctlNumber("hw.ncpu").value_or(0));
}

quint64 getCpuFrequency()
{
    return BV::Platform::sysctlNumber("hw.cpufrequency").value_or(0);
}

QString fetchCpuName()
{
    const std::optional<QByteArray> brand = BV::Platform::sysctlString(kCpuBrandKey);
    if (!brand) {
        DLOG(FATAL, "Could not retrieve data for key %1", kCpuBrandKey);
        return QString();
    }
    return QString::fromUtf8(*brand);
}

QString machineSerialNumber_impl()
{
    return BV::IOPlatformProperty(QStringLiteral("IOPlatformSerialNumber"));
}

namespace BV {

QString macCpuName()
{
    static const QString cpuName = fetchCpuName();
    return cpuName;
}

QString IOPlatformProperty(const QString& key)
{
    return entryProperty(QLatin1String(Platform::kPlatformExpertEntry), key);
}

QString IORegistryEntryProperty(const QString& path, const QString& key)
{
    return entryProperty(path, key);
}

QString hostUuid()
{
    const std::optional<QByteArray> bytes = Platform::hostUuid();
    if (!bytes)
        return QString();
    const QUuid uuid = QUuid::fromRfc4122(*bytes);
    if (uuid.isNull())
        return QString();
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString defaultsLocale()
{
    if (isUnitTesting())
        return QString();
    // Modifiers such as the currency follow an "@".
    const QString locale = executeShellScript(QStringLiteral("defaults read -g AppleLocale")).trimmed();
    return locale.section(QLatin1Char('@'), 0, 0);
}

QStringList defaultsLanguages()
{
    if (isUnitTesting())
        return QStringList();
    // The printed array: "(\n    \"en-US\",\n    \"de-DE\"\n)".
    QString printed = executeShellScript(QStringLiteral("defaults read -g AppleLanguages")).trimmed();
    if (printed.isEmpty())
        return QStringList();
    printed.remove(0, 1);
    printed.chop(1);
    QStringList languages;
    for (const QString& part : printed.split(QLatin1Char(','), Qt::SkipEmptyParts))
        languages.append(part.trimmed().remove(QLatin1Char('"')));
    return languages;
}

bool addCertificateTotrustStore(const QSslCertificate& certificate)
{
    const int status = Platform::addKeychainCertificate(certificate.toDer());
    return status != Platform::kKeychainSuccess && status != Platform::kKeychainDuplicateItem;
}

void installSystemMachineFacts()
{
    static const SystemMachineFacts facts;
    MachineFacts::setCurrent(&facts);
}

} // namespace BV
