#pragma once

// Unwrapping CMS signed data (configuration profiles), and the MD5 of a file.

#include <QByteArray>
#include <QString>

namespace BV {

// The encapsulated content of DER CMS signed data, taken out without checking the signer, its
// certificate or the signature (profiles from untrusted or expired signers read too). Input that
// is not CMS comes back unchanged; `isSigned`, when given, tells whether it was CMS.
QByteArray removeCMSIfSigned(const QByteArray& data, bool* isSigned);

} // namespace BV

// 32 lower-case hexadecimal digits; a null text (with a Qt warning) when the file cannot be
// opened or is not a regular file.
QString calculateMD5Checksum(const QString& path);
