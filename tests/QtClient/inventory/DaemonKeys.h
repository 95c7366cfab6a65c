#pragma once

// The daemon's two provisioned key files, made with openssl at their configured paths before
// the first use of the key holders: the symmetric key file and an RSA key in DER, with its
// public half for encrypting as a server would.

#include "core/transport/KeyFilePaths.h"
#include "tests/core/crypto/CryptoTestFiles.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

namespace bvtest {

struct DaemonKeys {
    cryptotest::KeyFile symmetric;
    QString publicKeyPem;

    static DaemonKeys provision()
    {
        DaemonKeys keys;
        QDir().mkpath(QFileInfo(BV::bvcldSymmetricKeyPath()).absolutePath());
        QDir().mkpath(QFileInfo(BV::bvcldPrivateKeyPath()).absolutePath());
        keys.symmetric = cryptotest::makeKeyFile(BV::bvcldSymmetricKeyPath());
        const QString pem = testPath(QStringLiteral("rsa-key.pem"));
        cryptotest::opensslOutput({ "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", pem });
        writeFile(BV::bvcldPrivateKeyPath(), cryptotest::opensslOutput({ "pkey", "-in", pem, "-outform", "DER" }));
        keys.publicKeyPem = testPath(QStringLiteral("rsa-public.pem"));
        cryptotest::opensslOutput({ "pkey", "-in", pem, "-pubout", "-out", keys.publicKeyPem });
        return keys;
    }

    // What `openssl enc -d` makes of data encrypted with the symmetric key file.
    QByteArray opensslDecrypt(const QByteArray& data) const
    {
        return cryptotest::opensslOutput({ "enc", "-d", "-aes-256-cbc", "-K", QString::fromLatin1(symmetric.key.toHex()),
                                           "-iv", QString::fromLatin1(symmetric.iv.toHex()) },
                                         data);
    }
    // The data encrypted with the RSA public key (OAEP), as `openssl pkeyutl` makes it.
    QByteArray rsaEncrypt(const QByteArray& data) const
    {
        return cryptotest::opensslOutput(
            { "pkeyutl", "-encrypt", "-pubin", "-inkey", publicKeyPem, "-pkeyopt", "rsa_padding_mode:oaep" }, data);
    }
};

} // namespace bvtest
