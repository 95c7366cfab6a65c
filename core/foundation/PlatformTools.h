#pragma once

// The platform constants: one byte that names an operating system in requests, certificate
// requests, manifests, status records and smart-group rules ('x' macOS, 'l' Apple silicon,
// '2' macOS 14, 'W' Windows ...), with the table of all known platforms and its look-ups.

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace gpb_client {
class Platform;
enum Platform_Type : int;
}

class PlatformTools {
public:
    // One choice of the smart-group platform list.
    struct SmartGroupPlatform {
        QString description;
        quint8 constant = 0;
        bool obsolete = false;
    };

    using PlatformTable = QHash<quint8, gpb_client::Platform>;

    PlatformTools() = delete;

    static constexpr quint8 windows() { return 'W'; }
    static constexpr quint8 windowsBooster() { return 'w'; }
    static constexpr quint8 iOSMobile() { return 'o'; }
    static constexpr quint8 mac() { return 'x'; }
    static constexpr quint8 macPPC() { return 'X'; }
    static constexpr quint8 macIntel() { return 'i'; }
    static constexpr quint8 macSilicon() { return 'l'; }
    static constexpr quint8 linuxDesktop() { return 'L'; }
    // Has no row in the table.
    static constexpr quint8 androidMobile() { return 'M'; }
    static constexpr quint8 androidEMMMobile() { return 'Y'; }
    static constexpr quint8 chromeOS() { return 'A'; }
    static constexpr quint8 noPlatform() { return 0; }

    // Device-type names, as devicePixmapName recognises them.
    static QString platformAndroid();
    static QString platformEMMAndroid();
    static QString platformChromeBook();

    // Built once on first use; iteration order is not defined.
    static const PlatformTable& supportedPlatforms();

    static quint8 macPlatformConstantForVersion(quint32 major, quint32 minor);
    static quint8 winPlatformConstantForVersion(quint32 major, quint32 minor, bool server,
                                                const QString& productName);

    // True when the constant is not 0 and its row has the type; a constant without a row has
    // type UNKNOWN.
    static bool checkPlatformConstantWithType(quint8 constant, gpb_client::Platform_Type type);
    static bool isPlatformMac(quint8 constant);
    static bool isPlatformWin(quint8 constant);
    static bool isPlatformLinux(quint8 constant);
    static bool isPlatformIOS(quint8 constant);
    static bool isPlatformAndroidEMM(quint8 constant);
    static bool isPlatformChromeOS(quint8 constant);
    static bool isPlatformMobile(quint8 constant);
    static bool isPlatformDesktop(quint8 constant);

    static QString platformDescription(quint8 constant, const QString& deviceType);
    // The description followed by the version, unless the version is 0: " (major.minor.patch)"
    // for a packed version of 2^24 or more, otherwise in the type's own packing.
    static QString platformDescriptionWithVersion(quint8 constant, quint32 version);
    static QString platformDescriptionMac();
    static QString platformDescriptionMacIntel();
    static QString platformDescriptionMacPPC();
    static QString platformDescriptionMacSilicon();
    static QString platformDescriptionWin();

    static bool deviceTypeIsAppleTv(const QString& deviceType);
    static bool deviceTypeIsAppleVision(const QString& deviceType);

    // The rows that have a smart-group order, in that order; built once.
    static const QList<SmartGroupPlatform>& getSmartGroupDescriptionAndPlatformList();
    // Mac version rows, sorted case-sensitively.
    static QStringList getMacPlatformDescriptions();
    // Windows version rows, in no defined order.
    static QStringList getWinPlatformDescriptions();
    // Built once each; in no defined order.
    static const QList<quint8>& getMacIntelPlatformConstants();
    static const QList<quint8>& getMacPPCPlatformConstants();
    static const QList<quint8>& getWinPlatformConstants();

    static QString platformPixmapName(quint8 constant);
    static QString devicePixmapName(const QString& deviceType);

    // (major, minor) of the constant's row; (0, 0) when it sets none or there is no row.
    static QPair<quint32, quint32> osVersionFromPlatformConstant(quint8 constant);
    // "11.0" for Windows 11 and Server 2025; for other Windows constants the major and minor
    // version of the running system; empty for other platforms.
    static QString getWindowsVersionFromConstant(quint8 constant);
    // "OSX", "WIN" or empty.
    static QString clientOsType(quint8 constant);

private:
    static const gpb_client::Platform& platform(quint8 constant);
};
