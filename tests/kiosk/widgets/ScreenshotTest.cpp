#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/Logo.h"
#include "kiosk/widgets/Messages.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/SplitButton.h"
#include "kiosk/widgets/TextWidgets.h"
#include "tests/kiosk/widgets/WidgetFixture.h"
#include "tests/support/Screenshot.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace kiosk;

namespace {

class ScreenshotTest : public kiosktest::WidgetFixture { };

TEST_F(ScreenshotTest, APageWithTheBannerAGridOfBoxesAndAMessage)
{
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    page->setStyleSheet(QStringLiteral("background: #F6F6F6;"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(new Logo(std::nullopt, 42, page), 0, Qt::AlignLeft);
    layout->addWidget(new NoConnectionMessage(ConnectionStatus::notConnectedToBVCLD, page));
    QList<QWidget*> boxes;
    const QStringList titles = { QStringLiteral("Office suite"), QStringLiteral("A browser with a rather long name "
                                                                               "that does not fit"),
                                 QStringLiteral("Printer drivers") };
    for (const QString& title : titles) {
        auto* content = new QWidget();
        auto* inner = new QVBoxLayout(content);
        inner->addWidget(new OverflowingText(title, { 1, false, Qt::AlignLeft, std::nullopt }, content));
        inner->addWidget(new SplitButton({ { { QStringLiteral("Reinstall"), QString(), []() { } } },
                                           QStringLiteral("Install"), std::nullopt, false, []() { } },
                                         content));
        boxes.append(new ElevatedBox(content, std::nullopt, page));
    }
    layout->addWidget(new ColumnGrid(boxes, { 3, true, true, 16, 16 }, page));
    layout->addWidget(new BorderedBox(new QLabel(QStringLiteral("Bordered box")), {}, page));
    layout->addStretch(1);
    navigator->push(page, QStringLiteral("page"));
    showSnackBar(page, QStringLiteral("Office suite successfully installed"), SnackBarType::success);
    bvtest::drainEvents();

    const QSize saved = bvtest::saveScreenshot(*navigator, QStringLiteral("kiosk-shared-controls"));
    EXPECT_EQ(saved, navigator->size());
}

} // namespace
