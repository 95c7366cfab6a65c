#pragma once

// Tests on the running system's version, the platform constant of this Mac, the machine's
// serial number and fingerprint, and small file, name-server and process-limit helpers.

#include "brevane/bv_gpb/InstallersInfo.pb.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Words of software-update titles.
extern const QString iPadOSUpdateTitle;
extern const QString tvOSUpdateOldTitle;
extern const QString tvOSUpdateNewTitle;
extern const QString visionOSUpdateTitle;

// The running system's major version equal to the release's, or with orLater at least it.
bool getIsVentura(bool orLater);
bool getIsSonoma(bool orLater);
bool getIsSequoia(bool orLater);
bool getIsTahoe(bool orLater);
bool getIsGoldenGate(bool orLater);

// Windows releases: never on this platform.
bool getIsWin10(bool orLater);
bool getIsWin11(bool orLater);
bool getIsWinServer2016(bool orLater);
bool getIsWinServer2019(bool orLater);
bool getIsWinServer2022(bool orLater);
bool getIsWinServer2025(bool orLater);

// The platform constant of the running Mac.
quint8 clientPlatformTypeFromSystemVersion();

// The platform a software-update title names (case-sensitive): iPadOS, tvOS, visionOS, else iOS.
gpb_installer::Platform updatePlatformByTitle(const QString& title);
bool getIsVPPCapable();

// SHA-1 text (40 lower-case hex digits) of the serial number followed by "1"; without a serial
// number a random one each call, with a FATAL line.
QString generateMachineFingerprint();
// Read on the first call and kept for the process, also when empty.
QString machineSerialNumber();

// The file's whole content, or empty when it cannot be read; exists, when given, tells
// whether the file is there.
QByteArray dataFromFile(const QString& path, bool* exists = nullptr);
// "translations" beside the application bundle: three levels above the executable's folder.
QDir translationDir();
// The name servers of the resolver file in file order, once each; IPv6 ones in brackets.
QStringList getDNS();
// Raises the soft limit of open files to 12288 when it is lower; returns the soft limit in force.
quint64 setLimits();
