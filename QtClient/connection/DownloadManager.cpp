#include "QtClient/connection/DownloadManager.h"

#include "QtClient/connection/ServerConnection.h"
#include "core/bus/MessagingControllerBase.h"
#include "core/bus/Subjects.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/http/NetworkManager.h"
#include "core/net/Security.h"

#include <QSslConfiguration>

#include <atomic>
#include <stdexcept>

using BV::client::RequestMetaData;

namespace {

std::atomic<int> boosterPortOverride { 0 };

constexpr int kPartialContent = 206;

int transferTimeoutMs(std::chrono::seconds timeout)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
}

// No further request or wait once the daemon is quitting.
void throwIfQuitting(const QString& fileName)
{
    if (isShutdownRequested())
        throw std::runtime_error(
            qstr("[DownloadManager::%1] Shutting down. Failed to download %2.", "executeDownloadRequest", fileName)
                .toStdString());
}

} // namespace

int DownloadManager::boosterHttpsPort()
{
    const int port = boosterPortOverride.load();
    return port > 0 ? port : kBoosterHttpsPort;
}

void DownloadManager::setBoosterHttpsPortForTests(int port)
{
    boosterPortOverride.store(port);
}

DownloadManager::~DownloadManager() = default;

void DownloadManager::downloadUrl(const RequestMetaData& meta, bool allowDirectFallback) const
{
    if (isConnectedToBooster()) {
        try {
            QNetworkRequest request = prepareBoosterRequest(meta.url, meta.transferTimeout);
            DLOG(INFO, "[DownloadManager::%1] Trying booster to download via HTTP filesets", "downloadUrl");
            executeDownloadRequest(std::move(request), meta);
            return;
        } catch (const std::exception& error) {
            if (!allowDirectFallback)
                throw;
            DLOG(INFO, "[DownloadManager::%1] Booster download failed: %2. Falling back to download directly from URL...",
                 "downloadUrl", error.what());
        }
    } else if (!allowDirectFallback) {
        throw std::logic_error("Client is not connected to NATS via booster");
    }
    executeDownloadRequest(prepareDirectRequest(meta.url, meta.transferTimeout), meta);
}

bool DownloadManager::isConnectedToBooster() const
{
    return getCurrentUpstreamUrl().port() == msg::kNatsBoosterPort;
}

QUrl DownloadManager::getCurrentUpstreamUrl() const
{
    const msg::MessagingControllerBase* controller = BV::ServerConnection::registeredMessagingController();
    if (!controller)
        return QUrl();
    return QUrl(QString::fromStdString(controller->currentMessagingUpstream()));
}

QNetworkRequest DownloadManager::prepareBoosterRequest(const QUrl& url, std::chrono::seconds transferTimeout) const
{
    const Security* identity = Security::clientIdentity();
    if (!identity)
        throw std::runtime_error("No client identity to present to the booster");
    const CertAndPKey certificate = identity->getCertificate();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate.certificate());
    configuration.setPrivateKey(certificate.privateKey());
    configuration.setCaCertificates(
        QSslCertificate::fromPath(identity->caForClientsPath(), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString));

    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (url.port() > 0)
        host += ':' + QByteArray::number(url.port());

    QUrl target = url;
    target.setHost(getCurrentUpstreamUrl().host());
    target.setPort(boosterHttpsPort());
    target.setScheme(QStringLiteral("https"));

    QNetworkRequest request(target);
    request.setRawHeader("Host", host);
    request.setRawHeader("X-Forwarded-Proto", url.scheme().toUtf8());
    request.setSslConfiguration(configuration);
    request.setTransferTimeout(transferTimeoutMs(transferTimeout));
    return request;
}

QNetworkRequest DownloadManager::prepareDirectRequest(const QUrl& url, std::chrono::seconds transferTimeout) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs(transferTimeout));
    return request;
}

void DownloadManager::executeDownloadRequest(QNetworkRequest request, const RequestMetaData& meta) const
{
    const std::shared_ptr<QFileDevice>& device = meta.outputDevice;
    if (!device)
        throw std::runtime_error("Failed to download file None: File was not specified");
    if ((!device->isOpen() && !device->open(QIODevice::WriteOnly)) || !device->isWritable())
        throw std::runtime_error(
            qstr("Failed to download file %1: %2", device->fileName(), device->errorString()).toStdString());

    // This object counts and resumes the attempts; the network layer must not resend on its own.
    request.setAttribute(NetworkPrivate::kNoResendAttribute, true);
    const QString fileName = meta.url.fileName();
    const qint64 sizeAtStart = device->size();
    for (int attempt = 0;; ++attempt) {
        throwIfQuitting(fileName);
        BV::client::DownloadRange range = meta.range;
        range.start += static_cast<quint64>(device->size());
        const QByteArray rangeHeader = range.toHttpHeader();
        request.setRawHeader("Range", rangeHeader);
        device->seek(device->size());

        const NetworkReply reply = NetworkManager::blockingGet(request, device);
        // A 2xx answer to a range that is not partial content does not continue the device,
        // whole or cut off: back to where this download began, so the next attempt asks for
        // the whole range again.
        const bool rangeIgnored = !rangeHeader.isEmpty() && reply.statusCode >= 200 && reply.statusCode <= 299
            && reply.statusCode != kPartialContent;
        if (rangeIgnored) {
            device->flush();
            device->resize(sizeAtStart);
            device->seek(sizeAtStart);
        }
        if (reply.networkError == QNetworkReply::NoError && !rangeIgnored) {
            device->flush();
            return;
        }
        if (rangeIgnored) {
            DLOG(FATAL, "[DownloadManager::%1] Failed to download %2 (%3): %4. Retrying... (Attempt %5, %6)",
                 "executeDownloadRequest", fileName, reply.statusCode, "the byte range was not honoured", attempt,
                 meta.maxRetries);
        } else if (reply.networkError == QNetworkReply::TimeoutError) {
            DLOG(FATAL, "[DownloadManager::%1] Timeout while downloading %2. Retrying... (Attempt %3, %4)",
                 "executeDownloadRequest", fileName, attempt, meta.maxRetries);
        } else {
            DLOG(FATAL, "[DownloadManager::%1] Failed to download %2 (%3): %4. Retrying... (Attempt %5, %6)",
                 "executeDownloadRequest", fileName, reply.statusCode, QString::fromUtf8(reply.body), attempt,
                 meta.maxRetries);
        }
        if (attempt >= meta.maxRetries)
            throw std::runtime_error(qstr("[DownloadManager::%1] Max retries reached. Failed to download %2.",
                                          "executeDownloadRequest", fileName)
                                         .toStdString());
        throwIfQuitting(fileName);
        BV::ServerConnection::pauseBeforeRetry(kRetryPause);
    }
}
