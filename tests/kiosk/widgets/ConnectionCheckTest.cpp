#include "kiosk/widgets/ConnectionCheck.h"
#include "kiosk/widgets/Messages.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/widgets/WidgetFixture.h"

#include <QPushButton>
#include <QTest>

using namespace kiosk;

namespace {

const QString kServerText = QStringLiteral(
    "Connection to the server failed. Please check your internet connection or contact your admin.");
const QString kClientText = QStringLiteral("Connection to the client failed. Please contact your admin.");

class ConnectionCheckTest : public kiosktest::WidgetFixture {
protected:
    ConnectionErrorModal* openModal() const
    {
        return qobject_cast<ConnectionErrorModal*>(navigator->pageNamed(kConnectionErrorModalRoute));
    }
};

TEST_F(ConnectionCheckTest, ABlockedActionNeverRunsAndTheDialogNamesTheLinkThatIsDown)
{
    struct Case {
        const char* what;
        bool hasState;
        bool connected;
        bool enrolled;
        bool socket;
        QString text;
    };
    const QList<Case> cases = {
        { "no state", false, false, false, true, kServerText },
        { "daemon not connected", true, false, true, true, kServerText },
        { "socket down", true, true, true, false, kClientText },
        // What the daemon last said is stale once the kiosk does not reach it.
        { "not enrolled, socket down", true, true, false, false, kClientText },
        { "no state, socket down", false, false, false, false, kClientText },
        { "daemon not connected, socket down", true, false, true, false, kClientText },
        { "not enrolled, not connected", true, false, false, true, kServerText },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api->setControllerState(std::nullopt);
        if (c.hasState) {
            api->state().connected = c.connected;
            api->state().enrolled = c.enrolled;
        }
        api->setSocketConnected(c.socket);
        int runs = 0;
        checkConnection(home, [&runs]() { ++runs; });
        EXPECT_EQ(runs, 0);
        ConnectionErrorModal* modal = openModal();
        ASSERT_NE(modal, nullptr);
        EXPECT_EQ(modal->text(), c.text);
        EXPECT_EQ(navigator->backdropOf(modal), Backdrop::standard);
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("ConnectionErrorOk")), Qt::LeftButton);
        EXPECT_EQ(openModal(), nullptr);
    }
}

TEST_F(ConnectionCheckTest, ConnectedRunsTheActionAtOnce)
{
    int runs = 0;
    checkConnection(home, [&runs]() { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(ConnectionCheckTest, TheDialogClosesItselfOnTheNextCatalogueUpdateOnceConnected)
{
    api->setSocketConnected(false);
    int runs = 0;
    checkConnection(home, [&runs]() { ++runs; });
    ASSERT_NE(openModal(), nullptr);

    // Updates while still down, or of the other kind, keep it.
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_NE(openModal(), nullptr);
    api->setSocketConnected(true);
    api->emitUpdate(ServerUpdate::userNotifications);
    EXPECT_NE(openModal(), nullptr);

    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(openModal(), nullptr);
    EXPECT_EQ(runs, 0);
    bvtest::drainEvents();
    // Its subscription went with it: a later update reaches nothing.
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(ConnectionCheckTest, TheTextsFollowTheLanguage)
{
    useLanguage(std::make_shared<TranslateFr>());
    api->setSocketConnected(false);
    checkConnection(home, []() { });
    ASSERT_NE(openModal(), nullptr);
    EXPECT_EQ(openModal()->text(),
              QStringLiteral("Connexion au client impossible. Veuillez contacter votre administrateur."));
}

TEST_F(ConnectionCheckTest, TheFailedToLoadMessageShowsOnlyItsTitleWhenTheDaemonIsOutOfReach)
{
    const QStringList lines = { QStringLiteral("Connection to the server failed."),
                                QStringLiteral("Please check your internet connection or contact your admin.") };
    for (const auto& [status, expected] : { std::pair { ConnectionStatus::notConnectedToBVCLD, QStringList() },
                                            std::pair { ConnectionStatus::notConnected, lines },
                                            std::pair { ConnectionStatus::connected, lines } }) {
        FailedToLoadData message(status, home);
        EXPECT_EQ(message.title(), QStringLiteral("Failed to load data"));
        EXPECT_EQ(message.detailLines(), expected);
    }
}

TEST_F(ConnectionCheckTest, TheBannerSaysWhichLinkIsDown)
{
    EXPECT_EQ(NoConnectionMessage(ConnectionStatus::notConnectedToBVCLD, home).text(), kClientText);
    EXPECT_EQ(NoConnectionMessage(ConnectionStatus::notConnected, home).text(), kServerText);
}

TEST_F(ConnectionCheckTest, TheBannerTheDialogAndTheFailedToLoadMessageAreLegible)
{
    // The palette the app's root puts on the window.
    navigator->setPalette(themeOf(navigator.get()).palette());
    const KioskTheme& theme = themeOf(home);
    for (const ConnectionStatus status : { ConnectionStatus::notConnectedToBVCLD, ConnectionStatus::notConnected }) {
        const std::string where = std::to_string(static_cast<int>(status));
        auto* banner = new NoConnectionMessage(status, home);
        banner->setGeometry(16, 16, 600, 60);
        banner->show();
        auto* failed = new FailedToLoadData(status, home);
        failed->setGeometry(16, 100, 600, 300);
        failed->show();
        bvtest::drainEvents();
        kiosktest::expectLegible(*banner, theme.customColors.warningBackground, "banner " + where);
        kiosktest::expectLegible(*failed, home->palette().color(QPalette::Window), "failed to load " + where);
        delete banner;
        delete failed;

        api->setSocketConnected(status != ConnectionStatus::notConnectedToBVCLD);
        api->state().connected = false;
        checkConnection(home, []() {});
        ConnectionErrorModal* modal = openModal();
        ASSERT_NE(modal, nullptr) << where;
        ASSERT_TRUE(bvtest::runEventLoopUntil([modal]() { return modal->isVisible(); }, 2000)) << where;
        bvtest::drainEvents();
        kiosktest::expectLegible(*modal, theme.colorScheme.surface, "dialog " + where);
        modal->close();
        bvtest::drainEvents();
    }
}

} // namespace
