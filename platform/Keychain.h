#pragma once

// The certificates of the system keychain: one DER file per certificate in
// "/Library/Keychains/bvcld-certificates" under the platform root, named by the SHA-1 of its
// bytes.

#include <QByteArray>
#include <QString>

namespace BV::Platform {

// Results of adding an item, as the keychain reports them.
inline constexpr int kKeychainSuccess = 0;
inline constexpr int kKeychainParameterError = -50;     // no certificate bytes
inline constexpr int kKeychainIOError = -36;            // the item could not be stored
inline constexpr int kKeychainDuplicateItem = -25299;   // the certificate is there already

QString keychainCertificatesFolder();

// Stores the certificate in its DER form: the file appears complete or not at all, mode 0644,
// its folder made with mode 0755 when missing.
int addKeychainCertificate(const QByteArray& der);

} // namespace BV::Platform
