#pragma once

// Item icons from bytes, from a server-given web address, or a placeholder.
//
// Addresses are outside input: only http and https are fetched, redirects are followed only to
// http and https (at most five), the body is capped at 5 MiB and the wait at 15 s, and only Qt's
// image readers decode it (SVG through Qt Svg). Anything else shows the placeholder.

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <optional>

class QVariantAnimation;

namespace kiosk {

// The largest picture decoded: its bytes, and the pixels its header declares.
inline constexpr qsizetype kMaxImageBytes = 5 * 1024 * 1024;
inline constexpr qint64 kMaxImagePixels = 4096LL * 4096;

// Decodes a picture with Qt's readers, at most at the size it is shown (SVG rendered at that
// size, a larger raster scaled down while it is read, keeping its proportions); a null image
// when it is none or over the caps.
QImage decodeImage(const QByteArray& bytes, QSize shownSize);

class NetworkImageFetcher {
public:
    static constexpr qint64 kMaxBodyBytes = 5 * 1024 * 1024;
    static constexpr int kMaxRedirects = 5;

    // The longest wait for one fetch, redirects included (15 s); tests shorten it.
    static std::chrono::milliseconds timeout();
    static void setTimeoutForTests(std::chrono::milliseconds timeout);

    // Whether the address may be fetched: http or https with a host.
    static bool isFetchable(const QUrl& url);

    // The body of the address; fails (KioskException) on a refused address or redirect, an
    // answer other than 200, a body over the cap, or the time-out.
    static QFuture<QByteArray> fetch(const QUrl& url);
};

class CustomNetworkImage : public QWidget {
    Q_OBJECT
public:
    enum class State {
        placeholder,
        // Fetching; the placeholder shows.
        loading,
        image,
    };

    CustomNetworkImage(const QString& placeholderAsset, const std::optional<QString>& address,
                       const std::optional<QByteArray>& bytes, int size, QWidget* parent = nullptr);

    State state() const { return m_state; }
    // New bytes; the previous picture stays until they are decoded.
    void setBytes(const QByteArray& bytes);

    QSize sizeHint() const override { return QSize(m_size, m_size); }
    // The picture held; empty while the placeholder shows.
    QSize imageSize() const { return m_image.size(); }

signals:
    // The fetch has ended, with a picture or with the placeholder.
    void fetchFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showPlaceholder();

    QString m_placeholderAsset;
    int m_size;
    State m_state = State::placeholder;
    QImage m_image;
    qreal m_opacity = 1.0;
    QVariantAnimation* m_fade = nullptr;
};

} // namespace kiosk
