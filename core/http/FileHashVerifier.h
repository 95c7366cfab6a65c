#pragma once

// Decides whether a downloaded installer package may be installed: its MD5 digest must be among
// the trusted digests the server publishes for the application. MD5 is the only digest the
// server publishes. The digests are fetched through a function the caller gives, by default the
// MDM web service's package-hash request.

#include "core/http/NetworkReply.h"

#include <QString>
#include <QStringList>

#include <functional>

class FileHashVerifier {
public:
    // Takes the platform name and the application name, in that order.
    using FetchFunction = std::function<NetworkReply(const QString& platform, const QString& application)>;

    inline static const QString kPlatform = QStringLiteral("OSX");

    // An empty function stands for fetch.
    explicit FileHashVerifier(const QString& applicationName, FetchFunction fetchFunction = {});
    virtual ~FileHashVerifier();

    // The MDM web service's GET "api/get-package-hashes?platform=..&app=..".
    static NetworkReply fetch(const QString& platform, const QString& application);

    // True only when the file's digest is one of the trusted ones (whole texts, letter case
    // counting). Nothing is fetched when the file cannot be hashed. Every failure is logged.
    bool verifyFileHash(const QString& filePath);

    // 32 lower-case hexadecimal digits; a null text when the file is no regular file or cannot
    // be read. The file is read in pieces.
    static QString calculateMd5(const QString& filePath);

    // The texts of the reply's "hashes" list, in order; empty on failure.
    virtual QStringList getTrustedMD5FromUrl();

private:
    QString m_applicationName;
    QString m_platform;
    FetchFunction m_fetch;
};
