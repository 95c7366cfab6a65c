#include "core/http/NetworkReplyWrapper.h"

#include "core/foundation/DLog.h"
#include "core/http/JsonHelpers.h"

#include <QBuffer>
#include <QFileDevice>
#include <QPromise>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThreadPool>
#include <QTimer>

#include <utility>

namespace NetworkPrivate {

namespace {

// The header names that carry a secret or an identity: never sent on to another host.
const QByteArray kCredentialHeaders[] = { "Authorization", "BVAdminId", "BVAdminName" };

QString addressOf(const void* object)
{
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(object), 0, 16);
}

bool isJsonContentType(const QByteArray& contentType)
{
    static const QRegularExpression jsonType(QStringLiteral(R"(application/(vnd\.brevane\.api\.v\d+\+)?json)"));
    return jsonType.match(QString::fromLatin1(contentType)).hasMatch()
        || contentType.contains("text/javascript; charset=utf-8");
}

// JSON bodies are parsed on threads of their own, never on the global pool: a caller that blocks
// on a pool thread for its reply would otherwise wait for a pool thread to parse it, and with
// every pool thread so blocked (two on a machine of two cores) no reply would come.
QThreadPool& jsonParsePool()
{
    static QThreadPool pool;
    return pool;
}

bool isHttpScheme(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

int effectivePort(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

QNetworkReply* sendNAMCustomRequest(QNetworkAccessManager* manager, const QNetworkRequest& request,
                                    const QByteArray& verb, const SharedHttpData& data)
{
    if (data.multiPart)
        return manager->sendCustomRequest(request, verb, data.multiPart.get());
    if (data.bodyBuffer)
        return manager->sendCustomRequest(request, verb, data.bodyBuffer.get());
    return manager->sendCustomRequest(request, verb, QByteArray());
}

NetworkReplyWrapper::NetworkReplyWrapper(const SharedHttpData& data, const std::shared_ptr<QIODevice>& outputDevice)
    : m_requestData(data)
    , m_parseWatcher(this)
    , m_transferTimer(this)
{
    m_elapsedTimer.start();
    m_transferTimer.setSingleShot(true);
    connect(&m_transferTimer, &QTimer::timeout, this, &NetworkReplyWrapper::checkTransferTimeout);
    m_result.outputDevice = outputDevice;
    connect(&m_parseWatcher, &QFutureWatcher<NetworkReply>::finished, this,
            &NetworkReplyWrapper::handleJsonParsingFinished);
    DLOG(TRACE, "%1, NetworkReplyWrapper created", addressOf(this));
}

NetworkReplyWrapper::~NetworkReplyWrapper() = default;

void NetworkReplyWrapper::send(QNetworkAccessManager* manager, QNetworkRequest request, const QByteArray& verb)
{
    // Qt re-arms its transfer timer with a queued call for every piece of a body that arrives,
    // a quarter of the network thread's work on a large download; noting the time is enough.
    if (!m_currentReply)
        m_transferTimeoutMs = request.transferTimeout();
    request.setTransferTimeout(0);
    setReply(sendNAMCustomRequest(manager, request, verb, m_requestData));
}

void NetworkReplyWrapper::setReply(QNetworkReply* reply)
{
    DLOG(TRACE, "%1, NetworkReplyWrapper::setReply", addressOf(this));
    const bool firstSend = !m_currentReply;
    if (m_currentReply) {
        m_currentReply->disconnect(this);
        m_currentReply->deleteLater();
    } else {
        m_result.request = reply->request();
        m_result.request.setTransferTimeout(m_transferTimeoutMs);
    }
    m_currentReply = reply;
    m_result.body.clear();

    if (const std::shared_ptr<QIODevice>& device = m_result.outputDevice) {
        if (!device->isOpen())
            device->open(QIODevice::ReadWrite);
        if (firstSend)
            m_deviceStart = device->isSequential() ? -1 : device->pos();
        connect(reply, &QNetworkReply::readyRead, this, &NetworkReplyWrapper::streamAvailable);
    } else {
        connect(reply, &QNetworkReply::metaDataChanged, this, &NetworkReplyWrapper::bodyAvailable);
        connect(reply, &QNetworkReply::readyRead, this, &NetworkReplyWrapper::bodyAvailable);
    }
    connect(reply, &QNetworkReply::metaDataChanged, this, &NetworkReplyWrapper::noteTransfer);
    connect(reply, &QNetworkReply::uploadProgress, this, &NetworkReplyWrapper::noteTransfer);
    connect(reply, &QNetworkReply::sslErrors, this, &NetworkReplyWrapper::handleSslErrors);
    connect(reply, &QNetworkReply::finished, this, &NetworkReplyWrapper::handleFinished);
    connect(reply, &QObject::destroyed, this, &NetworkReplyWrapper::handleReplyDestroyed);
    noteTransfer();
    if (m_transferTimeoutMs > 0)
        m_transferTimer.start(m_transferTimeoutMs);
}

void NetworkReplyWrapper::noteTransfer()
{
    m_sinceTransfer.start();
}

void NetworkReplyWrapper::checkTransferTimeout()
{
    QNetworkReply* reply = m_currentReply;
    if (!reply || !reply->isRunning() || m_transferTimeoutMs <= 0)
        return;
    const qint64 idle = m_sinceTransfer.elapsed();
    if (idle < m_transferTimeoutMs) {
        m_transferTimer.start(static_cast<int>(m_transferTimeoutMs - idle));
        return;
    }
    reply->abort();
}

bool NetworkReplyWrapper::retriableError(QNetworkReply::NetworkError error)
{
    return error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::BackgroundRequestNotAllowedError
        && error != QNetworkReply::OperationCanceledError;
}

void NetworkReplyWrapper::streamAvailable()
{
    QNetworkReply* reply = m_currentReply;
    if (!reply || sender() != reply || reply->bytesAvailable() <= 0)
        return;
    noteTransfer();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status <= 299) {
        m_streamed = true;
        writeAvailable(reply);
    } else {
        // What is no success is kept in memory, as a body without device.
        readBody(reply);
    }
}

void NetworkReplyWrapper::bodyAvailable()
{
    QNetworkReply* reply = m_currentReply;
    if (!reply || sender() != reply)
        return;
    noteTransfer();
    readBody(reply);
}

void NetworkReplyWrapper::readBody(QNetworkReply* reply)
{
    if (m_bodyTooLarge)
        return;
    const QVariant own = reply->request().attribute(kMaxBodyAttribute);
    const qint64 cap = own.isValid() ? own.toLongLong() : kMaxBodyBytes;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    bool tooLarge = announced > cap;
    while (!tooLarge && reply->bytesAvailable() > 0) {
        const qint64 room = cap - m_result.body.size();
        const qint64 piece = std::min<qint64>(reply->bytesAvailable(), std::min<qint64>(kStreamBlockSize, room + 1));
        const qsizetype start = m_result.body.size();
        m_result.body.resize(start + piece);
        const qint64 got = reply->read(m_result.body.data() + start, piece);
        m_result.body.resize(start + std::max<qint64>(got, 0));
        if (got <= 0)
            break;
        tooLarge = m_result.body.size() > cap;
    }
    if (!tooLarge)
        return;
    DLOG(FATAL, "NetworkReplyWrapper: the reply of '%1' is longer than %2 bytes, aborted", reply->url(), cap);
    m_bodyTooLarge = true;
    m_result.body.clear();
    m_result.body.squeeze();
    reply->abort();
}

void NetworkReplyWrapper::writeAvailable(QNetworkReply* reply)
{
    QIODevice* device = m_result.outputDevice.get();
    // What arrived as one piece, up to a block, goes to the device as Qt holds it: a read of
    // exactly the bytes of the reply's next piece hands that piece over without a copy.
    for (qint64 available; (available = reply->bytesAvailable()) > 0 && available <= kStreamBlockSize;) {
        const QByteArray piece = reply->read(available);
        if (piece.isEmpty())
            return;
        device->write(piece);
    }
    // Qt can hand over hundreds of megabytes in one readyRead when the writes fall behind; one
    // read of it all costs a fresh allocation of that size, and page-cache writes that large
    // are often far slower than small ones. Moving it in blocks through one buffer avoids both.
    if (m_streamBuffer.isEmpty())
        m_streamBuffer.resize(kStreamBlockSize);
    for (qint64 got; (got = reply->read(m_streamBuffer.data(), m_streamBuffer.size())) > 0;)
        device->write(m_streamBuffer.constData(), got);
}

bool NetworkReplyWrapper::rewindOutputDevice()
{
    const std::shared_ptr<QIODevice>& device = m_result.outputDevice;
    if (!device || !m_streamed)
        return true;
    if (m_deviceStart < 0)
        return false;
    if (auto* file = qobject_cast<QFileDevice*>(device.get())) {
        file->flush();
        file->resize(m_deviceStart);
    } else if (auto* buffer = qobject_cast<QBuffer*>(device.get())) {
        buffer->buffer().truncate(m_deviceStart);
    }
    device->seek(m_deviceStart);
    m_streamed = false;
    return true;
}

void NetworkReplyWrapper::handleSslErrors(const QList<QSslError>& errors)
{
    QNetworkReply* reply = m_currentReply;
    if (!reply || sender() != reply)
        return;
    const QSslConfiguration configured = reply->request().sslConfiguration();
    const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    // Only an explicit choice not to verify excuses the errors; VerifyPeer and the default do not.
    if ((!peer.isNull() && configured.caCertificates().contains(peer))
        || configured.peerVerifyMode() < QSslSocket::VerifyPeer) {
        reply->ignoreSslErrors();
        return;
    }
    for (const QSslError& error : errors)
        DLOG(FATAL, "SSL Error connecting to bvxserver %1", error.errorString());
}

void NetworkReplyWrapper::handleFinished()
{
    QNetworkReply* reply = m_currentReply;
    if (!reply || sender() != reply)
        return;
    const QNetworkRequest request = reply->request();
    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    const QNetworkReply::NetworkError error = reply->error();

    if (m_bodyTooLarge) {
        collect(reply, QNetworkReply::UnknownContentError, QStringLiteral("Reply body too large"));
        return;
    }
    if (target.isValid() && !m_cancelled) {
        followRedirect(reply, request, target.toUrl());
        return;
    }
    // A body cut off after part of it was streamed is sent again only where the part can be
    // taken back, so the device never holds a broken start followed by the whole body.
    if (!retriableError(error) || request.attribute(kNoResendAttribute).toBool()
        || m_result.retryCount >= kMaxRetries || m_cancelled || !rewindOutputDevice()) {
        collect(reply);
        return;
    }

    ++m_result.retryCount;
    DLOG(DEBUG, "NetworkReplyWrapper::handleFinished() network error: '%1' on '%4', try no %2, sleeping 1s",
         reply->errorString(), m_result.retryCount, reply->url());
    QPointer<QNetworkAccessManager> manager = reply->manager();
    QTimer::singleShot(kResendDelayMs, this, [this, request, manager] {
        if (m_cancelled || !manager) {
            if (m_currentReply)
                collect(m_currentReply);
            return;
        }
        resend(request, manager);
    });
}

void NetworkReplyWrapper::followRedirect(QNetworkReply* reply, QNetworkRequest request, const QUrl& target)
{
    const QUrl from = reply->url();
    const QUrl to = from.resolved(target);
    if (!isHttpScheme(to) || (from.scheme() == QLatin1String("https") && to.scheme() == QLatin1String("http"))) {
        DLOG(WARN, "NetworkReplyWrapper: the redirect from '%1' to '%2' is not followed", from, to);
        collect(reply, QNetworkReply::InsecureRedirectError, QStringLiteral("Insecure redirect"));
        return;
    }
    if (m_redirectCount >= kMaxRedirects) {
        DLOG(WARN, "NetworkReplyWrapper: '%1' redirected more than %2 times", m_result.request.url(), kMaxRedirects);
        collect(reply, QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects"));
        return;
    }
    ++m_redirectCount;
    if (to.host().compare(from.host(), Qt::CaseInsensitive) != 0 || effectivePort(to) != effectivePort(from)) {
        // Neither the credentials, the client certificate nor the body go to another host.
        for (const QByteArray& name : kCredentialHeaders)
            request.setRawHeader(name, QByteArray());
        QSslConfiguration tls = request.sslConfiguration();
        tls.setLocalCertificateChain({});
        tls.setPrivateKey(QSslKey());
        request.setSslConfiguration(tls);
        m_requestData = SharedHttpData();
    }
    request.setUrl(to);
    DLOG(TRACE, "NetworkReplyWrapper::handleFinished(): '%1' is redirected to url '%2'", from, to);
    resend(request, reply->manager());
}

void NetworkReplyWrapper::resend(const QNetworkRequest& request, QNetworkAccessManager* manager)
{
    if (m_requestData.bodyBuffer)
        m_requestData.bodyBuffer->seek(0);
    const QByteArray verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    send(manager, request, verb);
}

void NetworkReplyWrapper::collect(QNetworkReply* reply, QNetworkReply::NetworkError refusal, const QString& refusalText)
{
    m_collected = true;
    const QNetworkReply::NetworkError error = refusal != QNetworkReply::NoError ? refusal : reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_result.statusCode = status.isValid() ? status.toInt() : -static_cast<int>(error);
    m_result.networkError = error;
    m_result.contentLength = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong();
    m_result.lastModified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    m_result.location = reply->header(QNetworkRequest::LocationHeader).toUrl().toString();
    m_result.peerCertificate = reply->sslConfiguration().peerCertificate();
    m_result.rawHeaders = reply->rawHeaderPairs();
    m_result.cookies = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    m_result.elapsedMs = m_elapsedTimer.elapsed();
    DLOG(TRACE, "HTTP REQUEST %1 done in %2 ms (status %3)", reply->url(), m_result.elapsedMs, m_result.statusCode);
    if (error != QNetworkReply::NoError)
        m_result.errorString = refusal != QNetworkReply::NoError ? refusalText : reply->errorString();

    const std::shared_ptr<QIODevice>& device = m_result.outputDevice;
    const int httpStatus = status.toInt();
    if (device && httpStatus >= 200 && httpStatus <= 299 && reply->bytesAvailable() > 0)
        writeAvailable(reply);
    if (reply->bytesAvailable() > 0)
        readBody(reply);
    if (m_bodyTooLarge) {
        m_result.networkError = QNetworkReply::UnknownContentError;
        m_result.errorString = QStringLiteral("Reply body too large");
    }

    if (!device && isJsonContentType(reply->rawHeader("Content-Type"))) {
        DLOG(TRACE, "%1, Json, start parsing", addressOf(this));
        auto promise = std::make_shared<QPromise<NetworkReply>>();
        m_parseWatcher.setFuture(promise->future());
        promise->start();
        jsonParsePool().start([promise, copy = m_result]() {
            promise->addResult(parseJson(copy));
            promise->finish();
        });
        return;
    }
    DLOG(TRACE, "%1, No Json, done", addressOf(this));
    reply->deleteLater();
}

NetworkReply NetworkReplyWrapper::parseJson(NetworkReply reply)
{
    reply.json = jsonParse(reply.body);
    if (!reply.errorString.isEmpty()) {
        const QVariantMap object = reply.json.toMap();
        for (const char* key : { "description", "detail", "error_message", "message" }) {
            const QString text = object.value(QLatin1String(key)).toString();
            if (!text.isEmpty()) {
                reply.errorDetails = text;
                break;
            }
        }
    }
    DLOG(TRACE, "_NetworkReplyWrapper::parseJson - end of parsing");
    return reply;
}

void NetworkReplyWrapper::handleJsonParsingFinished()
{
    if (m_parseWatcher.future().resultCount() > 0)
        setNetReply(m_parseWatcher.result());
    if (m_currentReply)
        m_currentReply->deleteLater();
}

void NetworkReplyWrapper::handleReplyDestroyed()
{
    m_currentReply = nullptr;
    if (m_emitted)
        return;
    m_emitted = true;
    // A reply destroyed before it finished (its manager went away) is no success.
    if (!m_collected) {
        NetworkReply cancelled = NetworkReply::cancelled(QStringLiteral("Operation canceled"));
        cancelled.request = m_result.request;
        cancelled.retryCount = m_result.retryCount;
        cancelled.elapsedMs = m_elapsedTimer.elapsed();
        m_result = cancelled;
    }
    DLOG(TRACE, "%1, NetworkReplyWrapper emits finished", addressOf(this));
    // The output device is let go here and the reply carries none: a blocking caller, which
    // holds its device until this reply reaches it, always lets go of it last, on its own thread.
    NetworkReply result = std::exchange(m_result, NetworkReply());
    result.outputDevice.reset();
    emit finished(std::move(result));
    deleteLater();
}

void NetworkReplyWrapper::clearNetworkReplyAndFinish()
{
    m_cancelled = true;
    if (m_currentReply) {
        if (m_currentReply->isRunning())
            m_currentReply->abort();
        return;
    }
    deleteLater();
}

} // namespace NetworkPrivate
