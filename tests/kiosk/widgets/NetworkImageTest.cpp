#include "kiosk/widgets/NetworkImage.h"
#include "kiosk/widgets/Assets.h"
#include "tests/kiosk/widgets/ImageHttpServer.h"
#include "tests/kiosk/widgets/WidgetFixture.h"

#include <QBuffer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

using namespace kiosk;
using namespace std::chrono_literals;
using kiosktest::answer;
using kiosktest::ImageHttpServer;

namespace {

class NetworkImageTest : public kiosktest::WidgetFixture {
protected:
    void SetUp() override
    {
        WidgetFixture::SetUp();
        ASSERT_TRUE(http.server.isListening());
        NetworkImageFetcher::setTimeoutForTests(1500ms);
        const QByteArray huge(6 * 1024 * 1024, 'x');
        http.routes.insert("/icon.png", answer(200, "OK", kiosktest::pngBytes(QSize(16, 16), Qt::blue)));
        http.routes.insert("/icon.svg",
                           answer(200, "OK",
                                  R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>)"));
        http.routes.insert("/missing.png", answer(404, "Not Found", kiosktest::pngBytes(QSize(16, 16), Qt::blue)));
        http.routes.insert("/garbage.png", answer(200, "OK", QByteArray(2048, '\x17')));
        http.routes.insert("/huge-declared.png", answer(200, "OK", huge));
        http.routes.insert("/huge-streamed.png", answer(200, "OK", kiosktest::pngBytes(QSize(16, 16), Qt::blue) + huge, {}, false));
        http.routes.insert("/to-file.png", answer(302, "Found", {}, "Location: file:///etc/hostname\r\n"));
        http.routes.insert("/to-icon.png", answer(302, "Found", {}, "Location: /icon.png\r\n"));
    }
    void TearDown() override
    {
        NetworkImageFetcher::setTimeoutForTests(15s);
        WidgetFixture::TearDown();
    }

    // The image's state once its fetch has ended.
    CustomNetworkImage::State fetched(const QString& address)
    {
        auto* image = new CustomNetworkImage(assets::kImagePlaceholder, address, std::nullopt, 48, home);
        EXPECT_EQ(image->state(), CustomNetworkImage::State::loading);
        QSignalSpy finished(image, &CustomNetworkImage::fetchFinished);
        EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return finished.count() > 0; }));
        return image->state();
    }

    ImageHttpServer http;
};

TEST_F(NetworkImageTest, ADecodableAnswerIsShown)
{
    EXPECT_EQ(fetched(http.url(QStringLiteral("/icon.png"))), CustomNetworkImage::State::image);
    EXPECT_EQ(fetched(http.url(QStringLiteral("/icon.svg"))), CustomNetworkImage::State::image);
    // A redirect to another http address is followed.
    EXPECT_EQ(fetched(http.url(QStringLiteral("/to-icon.png"))), CustomNetworkImage::State::image);
}

TEST_F(NetworkImageTest, FailedFetchesShowThePlaceholder)
{
    for (const char* path : { "/missing.png", "/garbage.png", "/huge-declared.png", "/huge-streamed.png",
                              "/to-file.png", "/slow.png" }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fetched(http.url(QString::fromLatin1(path))), CustomNetworkImage::State::placeholder);
    }
}

TEST_F(NetworkImageTest, AddressesThatAreNotWebAddressesAreNeverFetched)
{
    for (const QString& address : { QStringLiteral("ftp://127.0.0.1/icon.png"), QStringLiteral("file:///etc/hostname"),
                                    QStringLiteral("icon.png"), QStringLiteral("HTTP://127.0.0.1/icon.png") }) {
        CustomNetworkImage image(assets::kImagePlaceholder, address, std::nullopt, 48, home);
        EXPECT_EQ(image.state(), CustomNetworkImage::State::placeholder);
    }
    CustomNetworkImage none(assets::kImagePlaceholder, std::nullopt, std::nullopt, 48, home);
    EXPECT_EQ(none.state(), CustomNetworkImage::State::placeholder);
    bvtest::runEventLoop(50);
    EXPECT_TRUE(http.requested.isEmpty());
}

TEST_F(NetworkImageTest, GivenBytesAreDrawnAndKeptWhileNewOnesFail)
{
    CustomNetworkImage image(assets::kImagePlaceholder, http.url(QStringLiteral("/icon.png")), kiosktest::pngBytes(QSize(16, 16), Qt::blue), 48, home);
    EXPECT_EQ(image.state(), CustomNetworkImage::State::image);
    image.setBytes("not a picture");
    EXPECT_EQ(image.state(), CustomNetworkImage::State::image);
    CustomNetworkImage broken(assets::kImagePlaceholder, std::nullopt, QByteArray("not a picture"), 48, home);
    EXPECT_EQ(broken.state(), CustomNetworkImage::State::placeholder);
    bvtest::runEventLoop(50);
    EXPECT_TRUE(http.requested.isEmpty());
}

// A picture in a few kilobytes that declares a large canvas.
QByteArray largePng(QSize size)
{
    QImage image(size, QImage::Format_Mono);
    image.fill(1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(NetworkImageTest, PicturesAreDecodedAtMostAtTheShownSizeAndRefusedOverTheCap)
{
    // Scaled while read, proportions kept.
    const QImage wide = decodeImage(largePng(QSize(4000, 2000)), QSize(64, 64));
    EXPECT_EQ(wide.size(), QSize(64, 32));
    // A smaller one keeps its size.
    EXPECT_EQ(decodeImage(kiosktest::pngBytes(QSize(16, 16), Qt::blue), QSize(64, 64)).size(), QSize(16, 16));
    // Over the cap of declared pixels: refused before decoding, whatever the file's size.
    const QByteArray huge = largePng(QSize(5000, 5000));
    EXPECT_LT(huge.size(), 1024 * 1024);
    EXPECT_TRUE(decodeImage(huge, QSize(64, 64)).isNull());
    // Over the cap of bytes.
    EXPECT_TRUE(decodeImage(QByteArray(kMaxImageBytes + 1, 'x'), QSize(64, 64)).isNull());

    CustomNetworkImage card(assets::kImagePlaceholder, std::nullopt, largePng(QSize(3000, 3000)), 54, home);
    EXPECT_EQ(card.state(), CustomNetworkImage::State::image);
    EXPECT_LE(card.imageSize().width(), 54);
    EXPECT_LE(card.imageSize().height(), 54);
}

TEST_F(NetworkImageTest, AFetchEndingAfterTheImageHasGoneIsDropped)
{
    auto* image = new CustomNetworkImage(assets::kImagePlaceholder, http.url(QStringLiteral("/icon.png")), std::nullopt,
                                         48, home);
    delete image;
    EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return !http.requested.isEmpty(); }));
    bvtest::runEventLoop(100);
}

} // namespace
