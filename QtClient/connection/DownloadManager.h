#pragma once

// One address downloaded over HTTPS into a file, optionally only a byte range of it, with
// retries that resume where the previous attempt stopped. While the bus runs through a booster
// the request goes to the booster's HTTPS file service first (with the client identity), and
// directly to the address when that fails.

#include "QtClient/connection/DownloadRange.h"

#include <QFileDevice>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>
#include <memory>

namespace BV::client {

// The parameters of one download. The caller keeps the referenced values alive.
struct RequestMetaData {
    const QUrl& url;
    // Receives the body; must be open for writing, or openable. Null means none.
    const std::shared_ptr<QFileDevice>& outputDevice;
    std::chrono::seconds transferTimeout;
    // Retries after the first attempt.
    int maxRetries;
    DownloadRange range;
};

} // namespace BV::client

class DownloadManager {
public:
    // The booster's HTTPS file service.
    static constexpr int kBoosterHttpsPort = 20030;
    // The pause between two attempts.
    static constexpr std::chrono::seconds kRetryPause { 3 };

    // The port in use (kBoosterHttpsPort unless a test set another); 0 restores the default.
    static int boosterHttpsPort();
    static void setBoosterHttpsPortForTests(int port);

    // Returns when the whole body (or range) was written; throws std::exception otherwise.
    // With allowDirectFallback, a failed booster attempt is logged and the address is asked
    // directly; without it and without a booster, throws std::logic_error.
    virtual void downloadUrl(const BV::client::RequestMetaData& meta, bool allowDirectFallback) const;
    virtual ~DownloadManager();

    // True when the bus connection runs through a booster (its port is the booster bus port).
    virtual bool isConnectedToBooster() const;
    // The upstream of the server connection's bus controller; empty without one.
    virtual QUrl getCurrentUpstreamUrl() const;
    // The address on the booster's file service, with "Host", "X-Forwarded-Proto", the client
    // identity and only the CAs for clients trusted.
    virtual QNetworkRequest prepareBoosterRequest(const QUrl& url, std::chrono::seconds transferTimeout) const;
    virtual QNetworkRequest prepareDirectRequest(const QUrl& url, std::chrono::seconds transferTimeout) const;
    // Attempts up to maxRetries + 1 times, each resuming after the bytes already in the device.
    virtual void executeDownloadRequest(QNetworkRequest request, const BV::client::RequestMetaData& meta) const;
};
