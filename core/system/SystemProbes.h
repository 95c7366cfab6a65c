#pragma once

// Small probes of the machine the daemon runs on. Failures give 0 or the empty text.

#include <QSslCertificate>
#include <QString>
#include <QStringList>

// The log's system-information lines at INFO: "Running on ..." with the system's name,
// version and the processor family of the build, and "SSL Version: ..." with the TLS library.
void dlog_write_sys_infos();

// Physical memory in whole megabytes (1048576 bytes), and in bytes.
qint64 getMemoryInMegabytes();
quint64 getMemSize();
// The number of processors.
qint32 getNCpu();
// The processor frequency in hertz.
quint64 getCpuFrequency();
// The processor's brand name; empty (with a FATAL line) when it cannot be read.
QString fetchCpuName();
// The platform expert's serial number.
QString machineSerialNumber_impl();

namespace BV {

// fetchCpuName, computed once per process.
QString macCpuName();

// A property of the platform expert device, or of the registry entry at path: a text value as
// it is, a data value decoded as UTF-8 without its trailing zero bytes. Empty when there is no
// such entry; empty with a FATAL line when the entry lacks the property or it has another type.
QString IOPlatformProperty(const QString& key);
QString IORegistryEntryProperty(const QString& path, const QString& key);

// The hardware UUID: 36 upper-case characters without braces; empty when it cannot be read.
QString hostUuid();

// The locale of the global defaults without its modifiers (language and region, such as
// en_US); empty under unit testing or when nothing is printed.
QString defaultsLocale();
// The preferred languages of the global defaults in their order (such as en-US, de-DE); empty
// under unit testing or when nothing is printed.
QStringList defaultsLanguages();

// Adds the certificate to the system keychain. A failure flag: true when it could not be
// added, false when it was added or was there already.
bool addCertificateTotrustStore(const QSslCertificate& certificate);

// Makes the foundation's machine facts (system version, serial number) come from these probes.
// Start-up calls it before anything asks for them.
void installSystemMachineFacts();

} // namespace BV
