#include "platform/Hardware.h"

#include "platform/SystemFiles.h"

#include <QString>
#include <QUuid>

#include <cctype>
#include <cmath>

namespace BV::Platform {

namespace {

// The value of the first "key : value" line with that key.
std::optional<QByteArray> fieldOf(const std::optional<QByteArray>& text, QByteArrayView key)
{
    if (!text)
        return std::nullopt;
    for (const QByteArray& line : text->split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed() == key)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

std::optional<quint64> memorySize()
{
    // "MemTotal:       16318284 kB"
    const std::optional<QByteArray> total = fieldOf(readSystemFile(QStringLiteral("/proc/meminfo")), "MemTotal");
    if (!total)
        return std::nullopt;
    const QList<QByteArray> parts = total->simplified().split(' ');
    bool ok = false;
    const quint64 kilobytes = parts.value(0).toULongLong(&ok);
    if (!ok || (parts.size() > 1 && parts.at(1) != "kB"))
        return std::nullopt;
    return kilobytes * 1024;
}

std::optional<quint64> processorCount()
{
    const std::optional<QByteArray> cpuinfo = readSystemFile(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo)
        return std::nullopt;
    quint64 count = 0;
    for (const QByteArray& line : cpuinfo->split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed() == "processor")
            ++count;
    }
    return count ? std::optional<quint64>(count) : std::nullopt;
}

std::optional<quint64> processorFrequency()
{
    bool ok = false;
    if (const std::optional<QByteArray> kilohertz
        = readSystemFile(QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))) {
        const quint64 value = kilohertz->trimmed().toULongLong(&ok);
        if (ok && value)
            return value * 1000;
    }
    const std::optional<QByteArray> megahertz = fieldOf(readSystemFile(QStringLiteral("/proc/cpuinfo")), "cpu MHz");
    const double value = megahertz ? megahertz->toDouble(&ok) : 0;
    if (!ok || !(value > 0))
        return std::nullopt;
    return static_cast<quint64>(std::llround(value * 1e6));
}

} // namespace

std::optional<quint64> sysctlNumber(QByteArrayView name)
{
    if (name == "hw.memsize")
        return memorySize();
    if (name == "hw.ncpu")
        return processorCount();
    if (name == "hw.cpufrequency")
        return processorFrequency();
    return std::nullopt;
}

std::optional<QByteArray> sysctlString(QByteArrayView name)
{
    if (name == "machdep.cpu.brand_string")
        return fieldOf(readSystemFile(QStringLiteral("/proc/cpuinfo")), "model name");
    return std::nullopt;
}

std::optional<QByteArray> hostUuid()
{
    if (const std::optional<QByteArray> product = readSystemFile(QStringLiteral("/sys/class/dmi/id/product_uuid"))) {
        const QUuid uuid(QString::fromLatin1(product->trimmed()));
        if (!uuid.isNull())
            return uuid.toRfc4122();
    }
    // 32 hexadecimal digits.
    if (const std::optional<QByteArray> machineId = readSystemFile(QStringLiteral("/etc/machine-id"))) {
        const QByteArray digits = machineId->trimmed();
        bool hex = digits.size() == 32;
        for (const char c : digits)
            hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        const QByteArray bytes = QByteArray::fromHex(digits);
        if (hex && bytes != QByteArray(16, '\0'))
            return bytes;
    }
    return std::nullopt;
}

} // namespace BV::Platform
