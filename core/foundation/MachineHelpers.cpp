#include "core/foundation/MachineHelpers.h"

#include "core/foundation/DLog.h"
#include "core/foundation/MachineFacts.h"
#include "core/foundation/PlatformTools.h"
#include "core/foundation/Utilities.h"
#include "platform/PlatformRoot.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUuid>

#include <sys/resource.h>

const QString iPadOSUpdateTitle = QStringLiteral("iPadOS");
const QString tvOSUpdateOldTitle = QStringLiteral("tvOS");
const QString tvOSUpdateNewTitle = QStringLiteral("Apple TVOS");
const QString visionOSUpdateTitle = QStringLiteral("visionOS");

namespace {

constexpr rlim_t kOpenFilesLimit = 12288;

bool runningMajorIs(quint32 major, bool orLater)
{
    const quint32 running = BV::MachineFacts::current().systemVersion().major;
    return orLater ? running >= major : running == major;
}

bool notOnThisPlatform()
{
    BV::MachineFacts::current().systemVersion();
    return false;
}

} // namespace

bool getIsVentura(bool orLater)
{
    return runningMajorIs(13, orLater);
}

bool getIsSonoma(bool orLater)
{
    return runningMajorIs(14, orLater);
}

bool getIsSequoia(bool orLater)
{
    return runningMajorIs(15, orLater);
}

bool getIsTahoe(bool orLater)
{
    return runningMajorIs(26, orLater);
}

bool getIsGoldenGate(bool orLater)
{
    return runningMajorIs(27, orLater);
}

bool getIsWin10(bool)
{
    return notOnThisPlatform();
}

bool getIsWin11(bool)
{
    return notOnThisPlatform();
}

bool getIsWinServer2016(bool)
{
    return notOnThisPlatform();
}

bool getIsWinServer2019(bool)
{
    return notOnThisPlatform();
}

bool getIsWinServer2022(bool)
{
    return notOnThisPlatform();
}

bool getIsWinServer2025(bool)
{
    return notOnThisPlatform();
}

quint8 clientPlatformTypeFromSystemVersion()
{
    const BV::MachineFacts::SystemVersion version = BV::MachineFacts::current().systemVersion();
    return PlatformTools::macPlatformConstantForVersion(version.major, version.minor);
}

gpb_installer::Platform updatePlatformByTitle(const QString& title)
{
    if (title.contains(iPadOSUpdateTitle))
        return gpb_installer::kIpadosMDM;
    if (title.contains(tvOSUpdateOldTitle) || title.contains(tvOSUpdateNewTitle))
        return gpb_installer::kTvosMDM;
    if (title.contains(visionOSUpdateTitle))
        return gpb_installer::kVisionosMDM;
    return gpb_installer::kIosMDM;
}

bool getIsVPPCapable()
{
    return true;
}

QString machineSerialNumber()
{
    static const QString serial = BV::MachineFacts::current().serialNumber();
    return serial;
}

QString generateMachineFingerprint()
{
    QString source = machineSerialNumber();
    if (source.isEmpty()) {
        source = QUuid::createUuid().toString(QUuid::WithBraces);
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL,
                      QStringLiteral("Failed to get the serial number of this machine. Falling back to a random "
                                     "fingerprint."));
    }
    source.append(QLatin1Char('1'));
    return BV::Utilities::sha1(source.toUtf8());
}

QByteArray dataFromFile(const QString& path, bool* exists)
{
    const QFileInfo info(path);
    if (exists)
        *exists = info.exists();
    // Folders, FIFOs and devices are not read: opening a FIFO blocks, a device may never end.
    if (!info.isFile())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QDir translationDir()
{
    return QDir(QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../../translations")));
}

QStringList getDNS()
{
    QStringList servers;
    QFile file(BV::Platform::path(QStringLiteral("/etc/resolv.conf")));
    if (!file.open(QIODevice::ReadOnly))
        return servers;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.startsWith("nameserver"))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2)
            continue;
        const QString text = QString::fromLatin1(parts.at(1));
        QHostAddress address;
        if (!address.setAddress(text))
            continue;
        QString listed;
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            listed = text;
        else if (address.protocol() == QAbstractSocket::IPv6Protocol)
            listed = QLatin1Char('[') + text + QLatin1Char(']');
        else
            continue;
        if (!servers.contains(listed))
            servers.append(listed);
    }
    return servers;
}

quint64 setLimits()
{
    struct rlimit limits {};
    getrlimit(RLIMIT_NOFILE, &limits);
    if (limits.rlim_cur >= kOpenFilesLimit)
        return limits.rlim_cur;

    limits.rlim_cur = kOpenFilesLimit;
    if (limits.rlim_max < kOpenFilesLimit + 1)
        limits.rlim_max = kOpenFilesLimit;
    // A refused change shows in the values read back.
    setrlimit(RLIMIT_NOFILE, &limits);
    getrlimit(RLIMIT_NOFILE, &limits);

    if (dlog_level_enabled(INFO))
        dlog_impl(INFO, qstr("new max open files cur: %1", quint64(limits.rlim_cur)));
    if (dlog_level_enabled(DEBUG))
        dlog_impl(DEBUG, qstr("new max open files max: %1", quint64(limits.rlim_max)));
    return limits.rlim_cur;
}
