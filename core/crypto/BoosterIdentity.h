#pragma once

// The booster's own TLS identity, read from two provisioned files: a PEM certificate and a PEM
// RSA private key without pass phrase. Nothing of it is built into the program.

#include "core/crypto/CertAndPKey.h"

#include <QSslCertificate>
#include <QString>

namespace BV {

// Default locations of the two files, mapped under the platform root when read.
inline constexpr const char* kDefaultBoosterCertificatePath = "/usr/local/brevane/certs/booster.crt";
inline constexpr const char* kDefaultBoosterKeyPath = "/usr/local/brevane/certs/booster.key";

// Set by the booster host; an empty path restores that file's default.
void setBoosterIdentityFiles(const QString& certificatePath, const QString& keyPath);
// The paths read, mapped under the platform root.
QString boosterCertificatePath();
QString boosterKeyPath();

// The certificate of the certificate file; null when the file is missing or does not parse.
QSslCertificate defaultBoosterCertificate();
// That certificate with the RSA key of the key file, empty chain, origin 0; the empty value when
// either file is missing or does not parse.
CertAndPKey defaultBoosterCertAndPKey();

} // namespace BV
