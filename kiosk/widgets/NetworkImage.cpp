#include "kiosk/widgets/NetworkImage.h"

#include "kiosk/async/Errors.h"
#include "kiosk/async/Futures.h"
#include "kiosk/navigation/PageFutures.h"
#include "kiosk/widgets/Assets.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTimer>
#include <QVariantAnimation>

#include <memory>

namespace kiosk {

namespace {

std::chrono::milliseconds g_timeout = std::chrono::seconds(15);

QNetworkAccessManager& network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// One fetch: follows allowed redirects, caps the body, ends at the deadline.
class Fetch : public QObject {
public:
    explicit Fetch(CompletionSlot<QByteArray> slot)
        : QObject(&network())
        , m_slot(std::move(slot))
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this]() { fail(QStringLiteral("timed out")); });
        m_deadline.start(g_timeout);
    }

    void get(const QUrl& url)
    {
        if (!NetworkImageFetcher::isFetchable(url))
            return fail(QStringLiteral("refused address: ") + url.toString());
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setMaximumRedirectsAllowed(0);
        m_url = url;
        m_body.clear();
        m_reply = network().get(request);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this]() {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > NetworkImageFetcher::kMaxBodyBytes)
                fail(QStringLiteral("body over the cap"));
        });
        connect(m_reply, &QNetworkReply::readyRead, this, [this]() {
            m_body += m_reply->readAll();
            if (m_body.size() > NetworkImageFetcher::kMaxBodyBytes)
                fail(QStringLiteral("body over the cap"));
        });
        connect(m_reply, &QNetworkReply::finished, this, [this]() { onFinished(); });
    }

private:
    void onFinished()
    {
        if (!m_reply)
            return;
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        reply->deleteLater();
        m_body += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400) {
            const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (location.isEmpty())
                return fail(QStringLiteral("redirect without a target"));
            if (++m_redirects > NetworkImageFetcher::kMaxRedirects)
                return fail(QStringLiteral("too many redirects"));
            return get(m_url.resolved(location));
        }
        if (reply->error() != QNetworkReply::NoError)
            return fail(reply->errorString());
        if (status != 200)
            return fail(QStringLiteral("HTTP status ") + QString::number(status));
        if (m_body.size() > NetworkImageFetcher::kMaxBodyBytes)
            return fail(QStringLiteral("body over the cap"));
        m_deadline.stop();
        m_slot.complete(m_body);
        deleteLater();
    }

    void fail(const QString& reason)
    {
        m_deadline.stop();
        if (QNetworkReply* reply = std::exchange(m_reply, nullptr)) {
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
        m_slot.fail(std::make_exception_ptr(KioskException(reason)));
        deleteLater();
    }

    CompletionSlot<QByteArray> m_slot;
    QTimer m_deadline;
    QPointer<QNetworkReply> m_reply;
    QUrl m_url;
    QByteArray m_body;
    int m_redirects = 0;
};

bool looksLikeSvg(const QByteArray& bytes)
{
    const QByteArray head = bytes.left(512).trimmed();
    return head.startsWith("<?xml") || head.startsWith("<svg") || head.contains("<svg");
}

} // namespace

QImage decodeImage(const QByteArray& bytes, QSize shownSize)
{
    if (bytes.isEmpty() || bytes.size() > kMaxImageBytes)
        return QImage();
    if (looksLikeSvg(bytes)) {
        QSvgRenderer renderer;
        if (!renderer.load(bytes) || !renderer.isValid() || shownSize.isEmpty())
            return QImage();
        return renderSvgImage(renderer, shownSize);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Refused before any pixel is decoded: a picture that does not say its size, or says more
    // than the cap. A small file can declare a huge picture.
    const QSize declared = reader.size();
    if (!declared.isValid() || qint64(declared.width()) * declared.height() > kMaxImagePixels)
        return QImage();
    // Never kept larger than it is shown.
    if (!shownSize.isEmpty() && (declared.width() > shownSize.width() || declared.height() > shownSize.height()))
        reader.setScaledSize(declared.scaled(shownSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

std::chrono::milliseconds NetworkImageFetcher::timeout()
{
    return g_timeout;
}

void NetworkImageFetcher::setTimeoutForTests(std::chrono::milliseconds timeout)
{
    g_timeout = timeout;
}

bool NetworkImageFetcher::isFetchable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QFuture<QByteArray> NetworkImageFetcher::fetch(const QUrl& url)
{
    CompletionSlot<QByteArray> slot;
    QFuture<QByteArray> future = slot.future();
    auto* fetch = new Fetch(slot);
    fetch->get(url);
    return future;
}

CustomNetworkImage::CustomNetworkImage(const QString& placeholderAsset, const std::optional<QString>& address,
                                       const std::optional<QByteArray>& bytes, int size, QWidget* parent)
    : QWidget(parent)
    , m_placeholderAsset(placeholderAsset)
    , m_size(size)
{
    setFixedSize(size, size);
    static const QRegularExpression webAddress(QStringLiteral("^https?://"));
    if (bytes) {
        setBytes(*bytes);
    } else if (address && webAddress.match(*address).hasMatch()) {
        m_state = State::loading;
        whenFinishedOn(this, NetworkImageFetcher::fetch(QUrl(*address)), [this](QFuture<QByteArray> finished) {
            QImage image;
            try {
                image = decodeImage(finished.result(), QSize(m_size, m_size));
            } catch (...) {
            }
            if (image.isNull()) {
                showPlaceholder();
            } else {
                m_image = image;
                m_state = State::image;
                m_fade = new QVariantAnimation(this);
                m_fade->setStartValue(0.0);
                m_fade->setEndValue(1.0);
                m_fade->setDuration(300);
                connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                    m_opacity = value.toReal();
                    update();
                });
                m_fade->start(QAbstractAnimation::DeleteWhenStopped);
            }
            update();
            emit fetchFinished();
        });
    }
}

void CustomNetworkImage::setBytes(const QByteArray& bytes)
{
    const QImage image = decodeImage(bytes, QSize(m_size, m_size));
    if (image.isNull()) {
        if (m_image.isNull())
            showPlaceholder();
    } else {
        m_image = image;
        m_state = State::image;
    }
    update();
}

void CustomNetworkImage::showPlaceholder()
{
    m_image = QImage();
    m_state = State::placeholder;
}

void CustomNetworkImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_state == State::image && !m_image.isNull()) {
        painter.setOpacity(m_opacity);
        painter.drawImage(QRect(0, 0, m_size, m_size), m_image);
        return;
    }
    painter.drawPixmap(0, 0, renderSvgAsset(m_placeholderAsset, QSize(m_size, m_size), QColor(), devicePixelRatioF()));
}

} // namespace kiosk
