#pragma once

// Helpers of the cryptography tests: the test certificate set in the test root, and certificates
// and keys of its files as the TLS layer's values.

#include "tests/support/TestCertificates.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace cryptotest {

using bvtest::AuthorityPtr;
using bvtest::CertFiles;
using bvtest::IssueOptions;
using bvtest::KeyType;
using bvtest::TestCertificates;

inline QSslCertificate certOf(const CertFiles& files)
{
    return QSslCertificate(files.certPem(), QSsl::Pem);
}

inline QSslCertificate certOf(const AuthorityPtr& authority)
{
    return certOf(authority->files);
}

inline QSsl::KeyAlgorithm algorithmOf(KeyType type)
{
    return type == KeyType::Rsa2048 ? QSsl::Rsa : QSsl::Ec;
}

inline QSslKey keyFromFile(const QString& path, KeyType type)
{
    return QSslKey(bvtest::readFile(path), algorithmOf(type), QSsl::Pem, QSsl::PrivateKey);
}

// Standard output of an openssl run that must succeed; empty on failure.
inline QByteArray opensslOutput(const QStringList& arguments, const QByteArray& input = {})
{
    QByteArray output;
    return TestCertificates::openssl(arguments, &output, input) ? output : QByteArray();
}

class CertificateSet : public TestCertificates {
public:
    CertificateSet()
        : TestCertificates(bvtest::testPath(QStringLiteral("certificates")))
    {
    }
};

} // namespace cryptotest
