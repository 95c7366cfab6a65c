#pragma once

// Key files and exception texts for the store cryptography tests.

#include "tests/core/crypto/CryptoTestSupport.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace cryptotest {

// The text of the exception a call throws; empty when it throws none.
template <class Exception, class Call>
std::string thrownText(Call call)
{
    try {
        call();
    } catch (const Exception& error) {
        return error.what();
    }
    return {};
}

// A key file as the deployment provisions it: 32 random key bytes and 16 random IV bytes from
// `openssl rand`, around the separator.
struct KeyFile {
    QString path;
    QByteArray key;
    QByteArray iv;
};

inline KeyFile makeKeyFile(const QString& path)
{
    KeyFile file { path, opensslOutput({ QStringLiteral("rand"), QStringLiteral("32") }),
                   opensslOutput({ QStringLiteral("rand"), QStringLiteral("16") }) };
    bvtest::writeFile(path, file.key + "\n__sep__\n" + file.iv);
    return file;
}

} // namespace cryptotest
