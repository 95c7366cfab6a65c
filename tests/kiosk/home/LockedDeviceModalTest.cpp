#include "kiosk/home/LockedDeviceModal.h"

#include "kiosk/desktop/UrlLauncher.h"
#include "kiosk/widgets/Assets.h"
#include "tests/kiosk/widgets/WidgetFixture.h"

#include <QLabel>
#include <QTest>

using namespace kiosk;
using Operation = bvtest::FakeServerApi::Operation;

namespace {

class LockedDeviceModalTest : public kiosktest::WidgetFixture {
protected:
    void SetUp() override
    {
        WidgetFixture::SetUp();
        ServiceRegistry::instance().set<OpenUrlService>(std::make_shared<UrlLauncherService>([this](const QUrl& url) {
            opened.append(url);
            return true;
        }));
    }

    void setDevice(bool locked, protocol::TrackingState tracking)
    {
        api->state().lockedStatus = locked;
        api->state().trackingState = tracking;
    }

    DesktopLockedDeviceModalContent* dialog(const QString& route) const
    {
        return dynamic_cast<DesktopLockedDeviceModalContent*>(navigator->pageNamed(route));
    }

    QList<QUrl> opened;
};

TEST_F(LockedDeviceModalTest, AMissingDeviceWithoutOrganisationTextsShowsTheDefaultSentencesOnly)
{
    setDevice(false, protocol::TrackingState::missing);
    showDeviceModal(*api);
    DesktopLockedDeviceModalContent* modal = dialog(kMissingDeviceModalRoute);
    ASSERT_NE(modal, nullptr);
    EXPECT_TRUE(modal->isMissing());
    EXPECT_EQ(modal->icon()->assetName(), assets::kQueryIcon);
    EXPECT_EQ(modal->icon()->accessibleName(), "locked-modal-icon");
    EXPECT_EQ(modal->titleText(), "Device Missing");
    EXPECT_EQ(modal->bodyText(), "This device has been reported missing. Self-service Kiosk is not available. "
                                 "Please contact your administrator.");
    EXPECT_EQ(modal->phoneNumber(), nullptr);
    EXPECT_EQ(modal->footnote(), nullptr);
    EXPECT_EQ(api->callCount(Operation::getOrganizationInformation), 1);
}

TEST_F(LockedDeviceModalTest, TheOrganisationsTextsAreShownAsPlainTextAndTheNumberIsCalledAsItIs)
{
    // A number with characters that mean something in an address, and markup in the message.
    api->setOrganizationInformation({ "Bring it to <b>reception</b>.", "Thank you.", "+41 44 000?x=1#top" });
    setDevice(false, protocol::TrackingState::missing);
    showDeviceModal(*api);
    DesktopLockedDeviceModalContent* modal = dialog(kMissingDeviceModalRoute);
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->bodyText(), "Bring it to <b>reception</b>.");
    for (const QLabel* label : modal->findChildren<QLabel*>()) {
        if (label->text().contains("<b>")) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    ASSERT_NE(modal->phoneNumber(), nullptr);
    EXPECT_EQ(modal->phoneNumber()->text(), "+41 44 000?x=1#top");
    EXPECT_EQ(modal->phoneNumber()->textFormat(), Qt::PlainText);
    ASSERT_NE(modal->footnote(), nullptr);
    EXPECT_EQ(modal->footnote()->text(), "Thank you.");

    QTest::mouseClick(modal->phoneNumber(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), "tel");
    EXPECT_EQ(opened.first().path(), "+41 44 000?x=1#top");
    EXPECT_FALSE(opened.first().hasQuery());
    EXPECT_FALSE(opened.first().hasFragment());
}

TEST_F(LockedDeviceModalTest, BothDialogsAreLegibleWithEveryLine)
{
    // The palette the app's root puts on the window.
    navigator->setPalette(themeOf(navigator.get()).palette());
    api->setOrganizationInformation({ "Bring it to reception.", "Thank you.", "+41 44 000 00 00" });
    for (const auto& [locked, route] : { std::pair { false, kMissingDeviceModalRoute },
                                         std::pair { true, kLockedDeviceModalRoute } }) {
        setDevice(locked, locked ? protocol::TrackingState::tracked : protocol::TrackingState::missing);
        showDeviceModal(*api);
        DesktopLockedDeviceModalContent* modal = dialog(route);
        ASSERT_NE(modal, nullptr) << route.toStdString();
        // The missing device's dialog with the organisation's number and footnote.
        ASSERT_TRUE(bvtest::runEventLoopUntil(
            [modal, locked]() { return modal->isVisible() && (locked || modal->phoneNumber()); }, 2000))
            << route.toStdString();
        bvtest::drainEvents();
        kiosktest::expectLegible(*modal, themeOf(modal).colorScheme.surface, route.toStdString());
    }
}

TEST_F(LockedDeviceModalTest, ATelephoneAddressTakesTheNumberAsItsPathWhateverItHolds)
{
    for (const QString& number : { QStringLiteral("+1 555 0100"), QStringLiteral("javascript:alert(1)"),
                                   QStringLiteral("%41"), QStringLiteral("0800 1234 #2") }) {
        const QUrl url = telephoneUrl(number);
        EXPECT_TRUE(url.isValid()) << number.toStdString();
        EXPECT_EQ(url.scheme(), "tel");
        EXPECT_EQ(url.path(QUrl::FullyDecoded), number);
        EXPECT_TRUE(url.host().isEmpty());
        // The text the opener parses again means the same address.
        EXPECT_EQ(QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode), url);
    }
    // A number that would read as an authority makes no address at all.
    EXPECT_FALSE(telephoneUrl(QStringLiteral("//evil.example/")).isValid());
}

TEST_F(LockedDeviceModalTest, ALockedDeviceSaysSoAndAsksNothingOfTheServer)
{
    setDevice(true, protocol::TrackingState::tracked);
    showDeviceModal(*api);
    DesktopLockedDeviceModalContent* modal = dialog(kLockedDeviceModalRoute);
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->icon()->assetName(), assets::kLockedIcon);
    EXPECT_EQ(modal->titleText(), "Device Locked");
    EXPECT_EQ(modal->bodyText(), "This device is currently locked. Self-service Kiosk is not available.");
    ASSERT_NE(modal->footnote(), nullptr);
    EXPECT_EQ(modal->footnote()->text(), "Please contact your administrator.");
    EXPECT_EQ(modal->phoneNumber(), nullptr);
    EXPECT_EQ(api->callCount(Operation::getOrganizationInformation), 0);

    useLanguage(std::make_shared<TranslateFr>());
    hideDeviceModal();
    showDeviceModal(*api);
    EXPECT_EQ(dialog(kLockedDeviceModalRoute)->bodyText(),
              "Cet appareil est verrouillé. Les applications en self-service ne sont pas disponibles.");
}

TEST_F(LockedDeviceModalTest, TheDialogFollowsTheKindOfTheStateAndKeepsAnOpenOneOfTheSameKind)
{
    // Both locked and missing: the missing-device dialog.
    setDevice(true, protocol::TrackingState::missing);
    showDeviceModal(*api);
    DesktopLockedDeviceModalContent* missing = dialog(kMissingDeviceModalRoute);
    ASSERT_NE(missing, nullptr);

    // Every further failing refresh while missing keeps it, and its organisation texts.
    showDeviceModal(*api);
    showDeviceModal(*api);
    EXPECT_EQ(dialog(kMissingDeviceModalRoute), missing);
    EXPECT_EQ(navigator->routeNames(), QStringList({ kHomeRouteName, kMissingDeviceModalRoute }));
    EXPECT_EQ(api->callCount(Operation::getOrganizationInformation), 1);

    // Found but still locked: the locked-device dialog takes its place.
    setDevice(true, protocol::TrackingState::tracked);
    showDeviceModal(*api);
    EXPECT_EQ(navigator->routeNames(), QStringList({ kHomeRouteName, kLockedDeviceModalRoute }));

    // Declared missing again: the locked dialog does not stay.
    setDevice(false, protocol::TrackingState::missing);
    showDeviceModal(*api);
    EXPECT_EQ(navigator->routeNames(), QStringList({ kHomeRouteName, kMissingDeviceModalRoute }));
    EXPECT_NE(dialog(kMissingDeviceModalRoute), nullptr);

    hideDeviceModal();
    EXPECT_EQ(navigator->routeNames(), QStringList({ kHomeRouteName }));
}

TEST_F(LockedDeviceModalTest, PagesAboveTheCatalogueCloseAndATapOutsideLeavesTheDialogOpen)
{
    auto* details = new QWidget();
    navigator->push(details, QStringLiteral("details"));
    setDevice(true, protocol::TrackingState::tracked);
    showDeviceModal(*api);
    EXPECT_EQ(navigator->routeNames(), QStringList({ kHomeRouteName, kLockedDeviceModalRoute }));

    QWidget* modal = navigator->currentPage();
    QWidget* barrier = modal->parentWidget();
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(navigator->currentPage(), modal);

    // Pages above a device dialog close; the dialog stays.
    navigator->pushDialog(new QWidget(), QStringLiteral("another"));
    showDeviceModal(*api);
    EXPECT_EQ(navigator->currentPage(), modal);
}

TEST_F(LockedDeviceModalTest, FailingToFetchTheOrganisationTextsLeavesTheDefaultSentences)
{
    api->setFailure(Operation::getOrganizationInformation, ServerApiTimeoutException());
    setDevice(false, protocol::TrackingState::missing);
    showDeviceModal(*api);
    DesktopLockedDeviceModalContent* modal = dialog(kMissingDeviceModalRoute);
    ASSERT_NE(modal, nullptr);
    EXPECT_TRUE(modal->bodyText().startsWith("This device has been reported missing."));
    EXPECT_EQ(modal->phoneNumber(), nullptr);
}

} // namespace
