#pragma once

// One HTTP exchange in flight, on the network thread: it streams a successful body into the
// output device, settles TLS errors, resends after transient network errors, follows redirects
// by hand, collects the final reply, has JSON bodies parsed on the thread pool, emits finished
// once and deletes itself.

#include "core/http/NetworkReply.h"
#include "core/transport/SharedHttpData.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QTimer>

#include <memory>

namespace NetworkPrivate {

// A request attribute: true when the caller counts its own attempts (and resumes them), so the
// wrapper does not resend after a network error.
inline constexpr QNetworkRequest::Attribute kNoResendAttribute
    = static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 1);

// A request attribute: the largest reply body (qint64 bytes) kept in memory for this request;
// without it NetworkReplyWrapper::kMaxBodyBytes. A longer body ends the exchange with an error.
inline constexpr QNetworkRequest::Attribute kMaxBodyAttribute
    = static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 2);

// Sends the request with its verb on the manager: the multipart body when there is one, else
// the buffer, else no body.
QNetworkReply* sendNAMCustomRequest(QNetworkAccessManager* manager, const QNetworkRequest& request,
                                    const QByteArray& verb, const SharedHttpData& data);

class NetworkReplyWrapper : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxRetries = 3;
    static constexpr int kResendDelayMs = 1000;
    // Redirects followed for one request; the next one ends it with TooManyRedirectsError.
    static constexpr int kMaxRedirects = 10;
    // The largest block written to the output device at once.
    static constexpr qsizetype kStreamBlockSize = 256 * 1024;
    // The largest body kept in memory (a reply without output device, or one that is no success)
    // unless the request's kMaxBodyAttribute says otherwise; a longer one is aborted.
    static constexpr qint64 kMaxBodyBytes = qint64(64) << 20;

    NetworkReplyWrapper(const SharedHttpData& data, const std::shared_ptr<QIODevice>& outputDevice);
    ~NetworkReplyWrapper() override;

    // Sends the request on the manager and adopts its reply; a reply adopted before is dropped.
    // The request's transfer time-out (that of the first request) is kept here, not by Qt.
    void send(QNetworkAccessManager* manager, QNetworkRequest request, const QByteArray& verb);
    const SharedHttpData& requestData() const { return m_requestData; }

    // Connection, host, time-out, TLS handshake and temporary failures.
    static bool retriableError(QNetworkReply::NetworkError error);
    // Parses the body as JSON; for a failed exchange also the detail text. Runs on the thread pool.
    static NetworkReply parseJson(NetworkReply reply);
    void setNetReply(const NetworkReply& reply) { m_result = reply; }

signals:
    void finished(NetworkReply reply);

public slots:
    void handleFinished();
    void handleReplyDestroyed();
    void handleJsonParsingFinished();
    // The receiver went away: aborts the reply in flight; without one, ends without emitting.
    void clearNetworkReplyAndFinish();

private:
    void setReply(QNetworkReply* reply);
    // Bytes moved: the transfer time-out counts from now.
    void noteTransfer();
    // Aborts the reply, as Qt's own transfer time-out does, once it has moved nothing for the
    // time-out; otherwise waits for the rest of it.
    void checkTransferTimeout();
    void streamAvailable();
    void bodyAvailable();
    // Moves what arrived into the result's body in blocks, as long as it stays within the cap;
    // past it, aborts the reply.
    void readBody(QNetworkReply* reply);
    // Moves everything the reply holds into the output device.
    void writeAvailable(QNetworkReply* reply);
    void handleSslErrors(const QList<QSslError>& errors);
    void followRedirect(QNetworkReply* reply, QNetworkRequest request, const QUrl& target);
    void resend(const QNetworkRequest& request, QNetworkAccessManager* manager);
    // Takes back what a failed reply streamed into the output device; false when it cannot.
    bool rewindOutputDevice();
    // Fills the result from the final reply; a refused redirect gives its own error.
    void collect(QNetworkReply* reply, QNetworkReply::NetworkError refusal = QNetworkReply::NoError,
                 const QString& refusalText = {});

    QPointer<QNetworkReply> m_currentReply;
    SharedHttpData m_requestData;
    NetworkReply m_result;
    QFutureWatcher<NetworkReply> m_parseWatcher;
    QElapsedTimer m_elapsedTimer;
    // Milliseconds without a byte moved before the reply is aborted; 0 for no limit.
    int m_transferTimeoutMs = 0;
    QElapsedTimer m_sinceTransfer;
    QTimer m_transferTimer;
    // Carries the body from the reply to the output device; allocated on the first write.
    QByteArray m_streamBuffer;
    // Where the output device stood before the first byte of this exchange; -1 for a
    // sequential device.
    qint64 m_deviceStart = -1;
    bool m_streamed = false;
    int m_redirectCount = 0;
    bool m_collected = false;
    bool m_cancelled = false;
    bool m_bodyTooLarge = false;
    bool m_emitted = false;
};

} // namespace NetworkPrivate

Q_DECLARE_METATYPE(NetworkPrivate::NetworkReplyWrapper*)
