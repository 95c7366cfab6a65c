#pragma once

// New private keys, certificate signing requests, and the serial number of a certificate as a
// 64-bit integer.

#include <QByteArray>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace BV {

// A new private key on prime256v1 (NIST P-256), algorithm EC; a null key when generation fails.
QSslKey generatePrivateECKey();
// A new ML-DSA-87 private key; a null key when the library has no ML-DSA-87 (OpenSSL before 3.5)
// or generation fails.
QSslKey generatePrivateMLDSAKey();

// The PEM signing request for the common name on the given private key (PEM, no pass phrase):
// version field 0, subject CN alone as a UTF-8 string, signed with SHA-256. Empty when the PEM
// holds no readable private key.
QByteArray generateCerticateSigningRequestFromExistingPrivateKey(const QString& commonName,
                                                                 const QByteArray& privateKeyPem);
// A request on a new P-256 key; the key's PEM is written into the file (opened for writing by the
// caller) after the request is built.
QByteArray generateCertificateSigningRequest(const QString& commonName, QFile& keyFile);

// The serial number as a signed 64-bit integer; 0 when it does not fit (2^63 or more) and for a
// null certificate.
qint64 serialFromCertificate(const QSslCertificate& certificate);
// The same from the serial number text as the TLS layer gives it ("01:00").
qint64 serialFromSerialNumberText(const QByteArray& serialNumber);

} // namespace BV
