#include "kiosk/desktop/KioskPlatform.h"
#include "kiosk/invitations/VppInvitationCheck.h"
#include "kiosk/invitations/VppInvitationWidgets.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/ScreenFixture.h"
#include "tests/support/Screenshot.h"

#include <QGraphicsDropShadowEffect>
#include <QJsonDocument>
#include <QTest>

using namespace kiosk;
using Operation = bvtest::FakeServerApi::Operation;
using namespace std::chrono_literals;

namespace {

VppOrganization organization(const char* name, const char* url = "")
{
    return VppOrganization { QString::fromUtf8(name), QString::fromUtf8(url) };
}

VppInvitesModel invitesWith(QList<VppOrganization> pending, QList<VppOrganization> retired = {})
{
    VppInvitesModel model = emptyVppInvites();
    model.welcomeName = QStringLiteral("Alice");
    model.invitations = std::move(pending);
    model.retiredOrganizations = std::move(retired);
    return model;
}

class VppInvitationsTest : public kiosktest::ScreenFixture {
public:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        notified = 0;
        invites->addListener([this]() { ++notified; });
    }
    void TearDown() override
    {
        KioskPlatform::setIsMacOSForTests(std::nullopt);
        ScreenFixture::TearDown();
    }

    std::unique_ptr<VppInvitationCheck> makeCheck()
    {
        VppInvitationCheck::Hooks hooks;
        hooks.isPlaced = [this]() { return placed; };
        hooks.hasNoItems = [this]() { return noItems; };
        hooks.setLoadError = [this](ApiErrorMessage error) { loadErrors.append(error); };
        return std::make_unique<VppInvitationCheck>(*api, window.get(), *invites, hooks);
    }
    int asks() const { return api->callCount(Operation::getVppInvites); }

    using ScreenFixture::api;

    bool placed = true;
    bool noItems = true;
    QList<ApiErrorMessage> loadErrors;
    int notified = 0;
};

TEST_F(VppInvitationsTest, TheCheckAsksOnlyOnMacOSWithAConnectedEnrolledDaemonAndAPlacedScreen)
{
    struct Case {
        const char* what;
        std::function<void(VppInvitationsTest&)> arrange;
        bool asks;
    };
    const QList<Case> cases = {
        { "all there", [](VppInvitationsTest&) { }, true },
        { "not macOS", [](VppInvitationsTest&) { KioskPlatform::setIsMacOSForTests(false); }, false },
        { "no state", [](VppInvitationsTest& t) { t.api->setControllerState(std::nullopt); }, false },
        { "daemon not connected", [](VppInvitationsTest& t) { t.api->state().connected = false; }, false },
        { "socket down", [](VppInvitationsTest& t) { t.api->setSocketConnected(false); }, false },
        { "not enrolled", [](VppInvitationsTest& t) { t.api->state().enrolled = false; }, false },
        { "screen gone", [](VppInvitationsTest& t) { t.placed = false; }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api->state().connected = true;
        api->state().enrolled = true;
        api->setSocketConnected(true);
        placed = true;
        KioskPlatform::setIsMacOSForTests(std::nullopt);
        c.arrange(*this);
        const int before = asks();
        auto check = makeCheck();
        check->_checkForVppInvitations(true);
        EXPECT_EQ(asks() - before, c.asks ? 1 : 0);
    }
}

TEST_F(VppInvitationsTest, TheFirstCheckRunsWithTheWindowHiddenThePeriodicOnesOnlyWhileItIsShown)
{
    navigator->hide();
    auto check = makeCheck();
    check->start();
    EXPECT_EQ(asks(), 1);
    EXPECT_TRUE(check->isRunning());
    delays.advance(VppInvitationCheck::kCheckPeriod);
    EXPECT_EQ(asks(), 1);
    navigator->show();
    delays.advance(VppInvitationCheck::kCheckPeriod);
    EXPECT_EQ(asks(), 2);
    check->stop();
    delays.advance(VppInvitationCheck::kCheckPeriod);
    EXPECT_EQ(asks(), 2);
}

TEST_F(VppInvitationsTest, OnlyAChangedAnswerReachesTheStoresListeners)
{
    auto check = makeCheck();
    // The empty answer equals the empty store.
    check->_checkForVppInvitations(true);
    EXPECT_EQ(notified, 0);

    api->setVppInvites(invitesWith({ organization("Zeta", "https://z.example/join"),
                                     organization("alpha", "https://a.example/join") }));
    check->_checkForVppInvitations(true);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(invites->current().invitations.constFirst().organizationName, QStringLiteral("alpha"));
    // The same answer again, in the daemon's order, changes nothing.
    check->_checkForVppInvitations(true);
    EXPECT_EQ(notified, 1);
}

TEST_F(VppInvitationsTest, ErrorsTurnAnEmptyCatalogueIntoTheLoadErrorAndAreOtherwiseSilent)
{
    struct Case {
        const char* what;
        std::exception_ptr error;
        bool noItems;
        bool loadError;
    };
    const QList<Case> cases = {
        { "failure, empty catalogue", std::make_exception_ptr(ServerApiTimeoutException()), true, true },
        { "failure, items listed", std::make_exception_ptr(ServerApiTimeoutException()), false, false },
        { "cancelled", std::make_exception_ptr(ServerApiCancelledException()), true, false },
        { "locked", std::make_exception_ptr(ServerApiDeviceLockedException()), true, false },
        { "missing", std::make_exception_ptr(ServerApiDeviceMissingException()), true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loadErrors.clear();
        noItems = c.noItems;
        api->setFailure(Operation::getVppInvites, c.error);
        auto check = makeCheck();
        const QFuture<void> checked = check->_checkForVppInvitations(true);
        EXPECT_TRUE(checked.isFinished());
        EXPECT_EQ(kiosktest::failureOf(checked), QString());
        EXPECT_EQ(loadErrors.size(), c.loadError ? 1 : 0);
        EXPECT_EQ(notified, 0);
    }
}

TEST_F(VppInvitationsTest, AnAnswerThatComesAfterTheNextTickIsDropped)
{
    auto check = makeCheck();
    check->start();
    api->setVppInvites(invitesWith({ organization("Acme", "https://acme.example/join") }));
    api->setDelay(Operation::getVppInvites, 40s);
    delays.advance(30s);
    EXPECT_EQ(asks(), 2);
    // The tick at 60 s abandons the request answered at 70 s.
    delays.advance(40s);
    EXPECT_EQ(asks(), 3);
    EXPECT_EQ(notified, 0);
    api->setDelay(Operation::getVppInvites, 0ms);
    delays.advance(20s);
    EXPECT_EQ(notified, 1);
}

TEST_F(VppInvitationsTest, TheButtonsDotShowsOnlyForPendingInvitations)
{
    auto* button = new VppUserDialogButton(home);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("openVppUserDialog"));
    EXPECT_EQ(button->size(), QSize(40, 40));
    EXPECT_FALSE(button->showsDot());
    invites->update(invitesWith({}, { organization("Old Corp") }));
    EXPECT_FALSE(button->showsDot());
    invites->update(invitesWith({ organization("Acme", "https://acme.example/join") }));
    EXPECT_TRUE(button->showsDot());
    // An invitation without an address is no pending invitation.
    VppInvitesModel read = VppInvitesModel::fromJson(QJsonDocument::fromJson(R"({"welcome_name": "Alice", "users": [
        {"organization_name": "Acme", "status": "Registered"},
        {"organization_name": "Beta", "status": "Registered", "invite_url": ""}]})").object());
    invites->update(read);
    EXPECT_FALSE(button->showsDot());
}

TEST_F(VppInvitationsTest, TheDialogOpensAtTheTopRightListsBothKindsAndFollowsTheStore)
{
    invites->update(invitesWith({ organization("Beta", "https://beta.example/join"),
                                  organization("Acme", "https://acme.example/join") },
                                { organization("Old Corp") }));
    auto* button = new VppUserDialogButton(home);
    button->show();
    QTest::mouseClick(button, Qt::LeftButton);
    auto* dialog = dynamic_cast<DesktopVppUserDialog*>(navigator->pageNamed(kVppUserDialogRoute));
    ASSERT_NE(dialog, nullptr);
    // Over the catalogue in the elevated box: its edge at the border, and the soft shadow.
    bvtest::drainEvents();
    const QImage panel = navigator->grab(QRect(dialog->mapTo(navigator.get(), QPoint(0, 0)), dialog->size())).toImage();
    EXPECT_EQ(panel.pixelColor(0, dialog->height() / 2), elevatedEdgeColor(themeOf(dialog)));
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(dialog->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->blurRadius(), 8);
    EXPECT_EQ(shadow->color(), QColor(128, 128, 128, 51));
    EXPECT_EQ(navigator->backdropOf(dialog), Backdrop::transparent);
    EXPECT_EQ(dialog->geometry(), QRect(navigator->width() - 20 - 390, 72, 390, 360));
    ASSERT_EQ(dialog->items().size(), 2);
    EXPECT_EQ(dialog->items().at(0)->organization().organizationName, QStringLiteral("Acme"));
    EXPECT_EQ(dialog->items().at(1)->organization().organizationName, QStringLiteral("Beta"));
    ASSERT_EQ(dialog->retiredItems().size(), 1);
    EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("VppLicenceNote")), nullptr);

    invites->update(emptyVppInvites());
    EXPECT_TRUE(dialog->showsEmpty());
    EXPECT_TRUE(dialog->items().isEmpty());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("VppEmptyTitle"))->text(),
              QStringLiteral("No pending invitations"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("VppLicenceNote")), nullptr);

    // A tap outside closes it.
    QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(5, 300));
    EXPECT_EQ(navigator->pageNamed(kVppUserDialogRoute), nullptr);
}

TEST_F(VppInvitationsTest, AnInvitationOpensOnlyAWebPage)
{
    invites->update(invitesWith({ organization("Acme", "https://acme.example/join?code=1"),
                                  organization("Bad", "javascript:alert(1)"),
                                  organization("Files", "file:///etc/passwd") },
                                { organization("Old Corp", "https://old.example/") }));
    auto* dialog = dynamic_cast<DesktopVppUserDialog*>((new VppUserDialogButton(home))->openDialog());
    ASSERT_NE(dialog, nullptr);
    bvtest::drainEvents();
    ASSERT_EQ(dialog->items().size(), 3);

    QTest::mouseClick(dialog->items().at(0), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.constFirst(), QUrl(QStringLiteral("https://acme.example/join?code=1")));
    EXPECT_EQ(navigator->pageNamed(kVppUserDialogRoute), dialog);

    for (int index : { 1, 2 }) {
        QTest::mouseClick(dialog->items().at(index), Qt::LeftButton);
        EXPECT_EQ(opened.size(), 1);
        EXPECT_EQ(snackText(), QStringLiteral("Could not launch ") + dialog->items().at(index)->organization().inviteUrl);
        closeSnack();
    }
    // A retired membership does nothing.
    QTest::mouseClick(dialog->retiredItems().at(0), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(VppInvitationsTest, TheDialogIsLegibleWithInvitationsAndEmpty)
{
    // The palette the app's root puts on the window.
    navigator->setPalette(themeOf(navigator.get()).palette());
    const VppInvitesModel pending =
        invitesWith({ organization("Acme", "https://acme.example/join") }, { organization("Old Corp") });
    // The default and a light primary colour of the UI settings, with invitations and without.
    const std::pair<QColor, VppInvitesModel> cases[] = {
        { QColor(0x0465DA), pending },
        { QColor(0x0465DA), emptyVppInvites() },
        { QColor(0xF5C400), pending },
        { QColor(0xF5C400), emptyVppInvites() },
    };
    for (const auto& [primary, state] : cases) {
        installTheme(navigator.get(), LightTheme(primary).theme());
        invites->update(state);
        auto* dialog = dynamic_cast<DesktopVppUserDialog*>((new VppUserDialogButton(home))->openDialog());
        ASSERT_NE(dialog, nullptr);
        bvtest::drainEvents();
        const std::string where = primary.name().toStdString() + (dialog->showsEmpty() ? " empty" : " invitations");
        kiosktest::expectLegible(*dialog, themeOf(dialog).colorScheme.surface, where);
        QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(5, 300));
        ASSERT_EQ(navigator->pageNamed(kVppUserDialogRoute), nullptr);
        bvtest::drainEvents();
    }
}

TEST_F(VppInvitationsTest, ScreenshotOfTheDialog)
{
    invites->update(invitesWith({ organization("Acme Design", "https://acme.example/join"),
                                  organization("Brevane Partners", "https://partners.example/join") },
                                { organization("Old Corp") }));
    auto* bar = new QWidget(home);
    bar->setGeometry(0, 0, navigator->width(), 60);
    auto* button = new VppUserDialogButton(bar);
    button->move(navigator->width() - 60, 10);
    bar->show();
    QTest::mouseClick(button, Qt::LeftButton);
    bvtest::drainEvents();
    const QSize saved = bvtest::saveScreenshot(*navigator, QStringLiteral("kiosk-vpp-invitations"));
    EXPECT_EQ(saved, navigator->size());
}

} // namespace
