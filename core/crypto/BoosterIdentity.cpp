#include "core/crypto/BoosterIdentity.h"

#include "core/foundation/MachineHelpers.h"
#include "platform/PlatformRoot.h"

#include <QSslKey>

#include <mutex>

namespace BV {

namespace {

std::mutex g_pathsMutex;
QString g_certificatePath;
QString g_keyPath;

QString mappedOrDefault(const QString& path, const char* fallback)
{
    return Platform::path(path.isEmpty() ? QString::fromLatin1(fallback) : path);
}

} // namespace

void setBoosterIdentityFiles(const QString& certificatePath, const QString& keyPath)
{
    const std::lock_guard<std::mutex> lock(g_pathsMutex);
    g_certificatePath = certificatePath;
    g_keyPath = keyPath;
}

QString boosterCertificatePath()
{
    const std::lock_guard<std::mutex> lock(g_pathsMutex);
    return mappedOrDefault(g_certificatePath, kDefaultBoosterCertificatePath);
}

QString boosterKeyPath()
{
    const std::lock_guard<std::mutex> lock(g_pathsMutex);
    return mappedOrDefault(g_keyPath, kDefaultBoosterKeyPath);
}

QSslCertificate defaultBoosterCertificate()
{
    const QByteArray pem = dataFromFile(boosterCertificatePath());
    return pem.isEmpty() ? QSslCertificate() : QSslCertificate(pem, QSsl::Pem);
}

CertAndPKey defaultBoosterCertAndPKey()
{
    const QSslCertificate certificate = defaultBoosterCertificate();
    if (certificate.isNull())
        return {};
    const QByteArray pem = dataFromFile(boosterKeyPath());
    const QSslKey key = pem.isEmpty() ? QSslKey() : QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull())
        return {};
    return CertAndPKey(certificate, key);
}

} // namespace BV
