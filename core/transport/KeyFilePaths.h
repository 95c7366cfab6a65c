#pragma once

// Where the daemon's two provisioned key files are: an RSA private key in DER form and a
// symmetric key file. Both are provisioned root-owned with mode 0600; the daemon only reads
// them. Their paths are settings, handed in by the settings store through a provider.

#include <QString>

#include <functional>

namespace BV {

// Default names, in the certificates folder (getCertsDir()).
inline constexpr const char* kDefaultBvcldPrivateKeyFile = "bvcld_privatekey.der";
inline constexpr const char* kDefaultBvcldSymmetricKeyFile = "bvcld_symmetrickey.aes";

// The settings as the store holds them: an empty text is the default name, a relative path lies
// in the certificates folder, an absolute one is taken as it is.
struct BvcldKeyFileSettings {
    QString privateKeyPath;
    QString symmetricKeyPath;
};

// Set by the settings store; a null provider leaves both at their defaults.
void setBvcldKeyFileProvider(std::function<BvcldKeyFileSettings()> provider);

// The two files' paths, mapped under the platform root.
QString bvcldPrivateKeyPath();
QString bvcldSymmetricKeyPath();

} // namespace BV
