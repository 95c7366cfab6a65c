#pragma once

// A kiosk window for the controls' tests: a page stack with a home page, English texts, the
// scripted daemon in the service registry (connected by default), the kiosk's delays moved on by
// the test, and the kiosk log recorded.

#include "kiosk/api/ServerApi.h"
#include "kiosk/l10n/Translate.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/theme/LightTheme.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/KioskTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeServerApi.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QRegion>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace kiosktest {

// A PNG picture of the size in one colour.
inline QByteArray pngBytes(QSize size = QSize(60, 30), QColor color = Qt::red)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The contrast of what a widget shows in its window, with what lies behind it: the most frequent
// colour taken as the background, against the pixel that stands out most from it.
inline double drawnContrast(QWidget& widget)
{
    QWidget* window = widget.window();
    const QRect area(widget.mapTo(window, QPoint(0, 0)), widget.size());
    const QImage picture = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y)];
    }
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double strongest = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        strongest = std::max(strongest, kiosk::contrastRatio(QColor(background), QColor(it.key())));
    return strongest;
}

// Every shown text of a message or dialog at 4.5:1 and its icons and icon buttons at 3:1 against
// the background it stands on, by the colours it is given and by what it draws.
inline void expectLegible(QWidget& message, const QColor& background, const std::string& where)
{
    for (QLabel* label : message.findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisible())
            continue;
        const std::string what = where + ": " + label->text().toStdString();
        // A badge paints its own opaque background.
        const QColor own = label->palette().color(label->backgroundRole());
        const bool badge = label->testAttribute(Qt::WA_StyledBackground) && own.alpha() == 255;
        EXPECT_GE(kiosk::contrastRatio(label->palette().color(label->foregroundRole()), badge ? own : background), 4.5)
            << what;
        EXPECT_GE(drawnContrast(*label), 4.5) << what;
    }
    // Icons and clipped texts have no meta-object of their own: found by their C++ type.
    for (QWidget* child : message.findChildren<QWidget*>()) {
        auto* text = dynamic_cast<kiosk::OverflowingText*>(child);
        if (text && text->isVisible() && !text->text().isEmpty()) {
            const std::string what = where + ": " + text->text().toStdString();
            EXPECT_GE(kiosk::contrastRatio(text->palette().color(text->foregroundRole()), background), 4.5) << what;
            EXPECT_GE(drawnContrast(*text), 4.5) << what;
        }
        auto* icon = dynamic_cast<kiosk::SvgIcon*>(child);
        if (!icon || !icon->isVisible())
            continue;
        const std::string what = where + ": " + icon->assetName().toStdString();
        if (icon->tint().isValid()) {
            EXPECT_GE(kiosk::contrastRatio(icon->tint(), background), 3.0) << what;
        }
        EXPECT_GE(drawnContrast(*icon), 3.0) << what;
    }
    for (QAbstractButton* button : message.findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || !button->isEnabled())
            continue;
        const std::string what = where + ": " + button->objectName().toStdString();
        if (button->text().isEmpty()) {
            EXPECT_GE(drawnContrast(*button), 3.0) << what;
        } else {
            EXPECT_GE(drawnContrast(*button), 4.5) << what;
        }
    }
}

// A menu or drop-down list as the elevated box shows it: shown, its corners cut round, the surface
// inside and the elevated edge at its border.
inline void expectElevatedPopup(QWidget* popup)
{
    ASSERT_NE(popup, nullptr);
    QWidget* window = popup->window();
    ASSERT_TRUE(bvtest::runEventLoopUntil([window]() { return window->isVisible(); }, 3000));
    bvtest::drainEvents();
    const QRegion mask = window->mask();
    ASSERT_FALSE(mask.isEmpty()) << "no rounded corners";
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(window->width() - 1, window->height() - 1)));
    EXPECT_TRUE(mask.contains(window->rect().center()));
    const kiosk::KioskTheme& theme = kiosk::themeOf(popup);
    const QImage picture = window->grab().toImage();
    const int middle = window->height() / 2;
    EXPECT_EQ(picture.pixelColor(0, middle), kiosk::elevatedEdgeColor(theme));
    EXPECT_EQ(picture.pixelColor(window->width() - 1, middle), kiosk::elevatedEdgeColor(theme));
    EXPECT_EQ(picture.pixelColor(2, middle), theme.colorScheme.surface);
}

class WidgetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = RecordedLog::attach();
        api = std::make_shared<bvtest::FakeServerApi>();
        api->state().connected = true;
        api->state().enrolled = true;
        api->setSocketConnected(true);
        kiosk::ServiceRegistry::instance().set<kiosk::ServerApi>(api);

        navigator = std::make_unique<kiosk::Navigator>();
        navigator->resize(1024, 600);
        kiosk::Translate::install(navigator.get(), std::make_shared<kiosk::TranslateEn>());
        home = new QWidget();
        home->setObjectName(QStringLiteral("home"));
        navigator->push(home, kiosk::kHomeRouteName);
        kiosk::navigatorKey().attach(navigator.get());
        navigator->show();
    }

    void TearDown() override
    {
        kiosk::navigatorKey().attach(nullptr);
        navigator.reset();
        kiosk::ServiceRegistry::instance().clear();
        kiosk::KioskLogger::instance().removeOutput(log);
    }

    void useLanguage(std::shared_ptr<const kiosk::Translate> translate)
    {
        kiosk::Translate::install(navigator.get(), std::move(translate));
    }

    FakeDelays delays;
    std::shared_ptr<RecordedLog> log;
    std::shared_ptr<bvtest::FakeServerApi> api;
    std::unique_ptr<kiosk::Navigator> navigator;
    QWidget* home = nullptr;
};

} // namespace kiosktest
