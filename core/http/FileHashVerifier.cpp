#include "core/http/FileHashVerifier.h"

#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/http/DjangoService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QVariantList>
#include <QVariantMap>

FileHashVerifier::FileHashVerifier(const QString& applicationName, FetchFunction fetchFunction)
    : m_applicationName(applicationName)
    , m_platform(kPlatform)
    , m_fetch(fetchFunction ? std::move(fetchFunction) : FetchFunction(&FileHashVerifier::fetch))
{
}

FileHashVerifier::~FileHashVerifier() = default;

NetworkReply FileHashVerifier::fetch(const QString& platform, const QString& application)
{
    return BV::BVSingleton<BV::DjangoService>::instance()->blockingGetPackageHashes(platform, application);
}

bool FileHashVerifier::verifyFileHash(const QString& filePath)
{
    const QString digest = calculateMd5(filePath);
    if (digest.isEmpty()) {
        DLOG(FATAL, "Failed to calculate MD5 for file %1. Aborting verification.", filePath);
        return false;
    }
    const QStringList trusted = getTrustedMD5FromUrl();
    if (trusted.isEmpty()) {
        DLOG(FATAL, "Failed to retrieve trusted MD5 hash for file verification. Aborting verification.");
        return false;
    }
    return trusted.contains(digest, Qt::CaseSensitive);
}

QString FileHashVerifier::calculateMd5(const QString& filePath)
{
    QFile file;
    QString error;
    if (!BV::FileSystem::openRegularFileForReading(file, filePath, error)) {
        DLOG(FATAL, "Failed to open file %1 for MD5 calculation: %2", filePath, error);
        return QString();
    }
    // The hash reads the device in small pieces up to its end.
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) {
        DLOG(FATAL, "Failed to read file %1 for MD5 calculation", filePath);
        return QString();
    }
    const QString digest = QString::fromLatin1(hash.result().toHex());
    DLOG(DEBUG, "Calculated MD5 for file %1: %2", filePath, digest);
    return digest;
}

QStringList FileHashVerifier::getTrustedMD5FromUrl()
{
    const NetworkReply reply = m_fetch(m_platform, m_applicationName);
    if (!reply.errorString.isEmpty()) {
        DLOG(FATAL, "Failed to fetch hashes from trusted url: %1", reply.errorMessage());
        return {};
    }
    // Only an array counts: a text would otherwise pass for a list of one.
    const QVariant value = reply.json.toMap().value(QStringLiteral("hashes"));
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    const QVariantList hashes = value.toList();
    QStringList digests;
    digests.reserve(hashes.size());
    for (const QVariant& hash : hashes)
        digests.append(hash.toString());
    return digests;
}
