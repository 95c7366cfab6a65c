// The scripted daemon of the screens' tests: states and items with shared status models, the
// read gate, failures and delays per operation, cancel tokens, updates on demand, and the
// recorded requests.

#include "tests/support/FakeServerApi.h"

#include "tests/kiosk/KioskTestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using bvtest::FakeServerApi;
using Operation = FakeServerApi::Operation;
using kiosk::FilesetStatus;

namespace {

kiosk::protocol::KioskFileset item(qint64 revisionId, const QString& title)
{
    kiosk::protocol::KioskFileset fileset;
    fileset.filesetRevisionId = revisionId;
    fileset.kioskInfo.title = title;
    return fileset;
}

TEST(FakeServerApiTest, ReadsWaitForAStateAndFollowTheReadGate)
{
    FakeServerApi api;
    api.setFilesets({ item(1, QStringLiteral("One")), item(2, QStringLiteral("Two")) });
    QFuture<QList<kiosk::FilesetModel>> waiting = api.getFilesetsList();
    EXPECT_FALSE(waiting.isFinished());

    api.state().connected = true;
    ASSERT_TRUE(waiting.isFinished());
    ASSERT_EQ(waiting.result().size(), 2);
    // The cards share the fake's status models.
    api.installationStatus(2)->updateStatus(FilesetStatus::installed, std::nullopt);
    EXPECT_EQ(waiting.result()[1].status(), FilesetStatus::installed);

    api.state().enrolled = true;
    api.state().lockedStatus = true;
    QFuture<QList<kiosk::FilesetCategoryModel>> locked = api.getCategories();
    EXPECT_EQ(kiosktest::failureOf(locked), QStringLiteral("ServerApiException"));
    EXPECT_TRUE(api.deviceLockedState().isLocked);
    EXPECT_EQ(kiosktest::failureOf(api.getFilesetDetails(3)), QStringLiteral("ServerApiException"));
    api.state().lockedStatus = false;
    EXPECT_EQ(api.getFilesetDetails(1).result().title, QStringLiteral("One"));
    EXPECT_FALSE(api.deviceLockedState().isLocked);
}

TEST(FakeServerApiTest, RequestsAreRecordedAndMarkTheStatusUnlessTheyFail)
{
    FakeServerApi api;
    api.setFilesets({ item(1, QStringLiteral("One")) });
    api.installFileset(1).waitForFinished();
    api.uninstallFileset(1).waitForFinished();
    api.reinstallFileset(1).waitForFinished();
    api.verifyDevice().waitForFinished();
    api.ackUserNotification(QStringLiteral("sam"), 9).waitForFinished();
    EXPECT_EQ(api.installs(), QList<qint64> { 1 });
    EXPECT_EQ(api.uninstalls(), QList<qint64> { 1 });
    EXPECT_EQ(api.reinstalls(), QList<qint64> { 1 });
    EXPECT_EQ(api.verifyCount(), 1);
    EXPECT_EQ(api.acks(), (QList<QPair<QString, qint64>> { { QStringLiteral("sam"), 9 } }));
    EXPECT_EQ(api.installationStatus(1)->status(), FilesetStatus::pendingInstallation);

    // A send failure of the test's choice, and the daemon out of reach.
    auto fresh = std::make_shared<FakeServerApi>();
    fresh->setFilesets({ item(1, QStringLiteral("One")) });
    fresh->setFailure(Operation::installFileset, kiosk::ServerApiException(QStringLiteral("boom")));
    EXPECT_EQ(kiosktest::failureOf(fresh->installFileset(1)), QStringLiteral("ServerApiException: boom"));
    fresh->clearFailure(Operation::installFileset);
    fresh->setSocketConnected(false);
    EXPECT_EQ(kiosktest::failureOf(fresh->installFileset(1)),
              QStringLiteral("ServerApiException: Cannot send message to bvcld as it is not connected"));
    EXPECT_EQ(kiosktest::failureOf(fresh->uninstallFileset(5)), QStringLiteral("ServerApiException: fileset (id:5) not found"));
    EXPECT_EQ(fresh->installationStatus(1)->status(), FilesetStatus::uninitialized);
    EXPECT_EQ(fresh->installs(), (QList<qint64> { 1, 1 }));
    EXPECT_EQ(fresh->callCount(Operation::installFileset), 2);
}

TEST(FakeServerApiTest, DelayedAnswersComeWhenTimeMovesOnUnlessTheTokenIsCancelled)
{
    kiosktest::FakeDelays delays;
    FakeServerApi api;
    kiosk::InformationScreenModel information;
    information.organizationName = QStringLiteral("School");
    api.setGeneralInformation(information);
    api.setDelay(Operation::getGeneralInformation, 2000ms);

    QFuture<kiosk::InformationScreenModel> later = api.getGeneralInformation();
    std::shared_ptr<kiosk::CancelToken> token = api.newCancelToken();
    QFuture<kiosk::InformationScreenModel> cancelled = api.getGeneralInformation(token);
    delays.advance(1999ms);
    EXPECT_FALSE(later.isFinished());
    token->cancel();
    EXPECT_EQ(kiosktest::failureOf(cancelled), QStringLiteral("ServerApiException"));
    delays.advance(1ms);
    ASSERT_TRUE(later.isFinished());
    EXPECT_EQ(later.result().organizationName, QStringLiteral("School"));
}

TEST(FakeServerApiTest, UpdatesAreSentOnDemandToAListener)
{
    FakeServerApi api;
    api.emitUpdate(kiosk::ServerUpdate::appList);
    QList<kiosk::ServerUpdate> updates;
    kiosk::StreamSubscription subscription
        = api.onUpdate().listen([&](const kiosk::ServerUpdate& update) { updates.append(update); });
    api.emitUpdate(kiosk::ServerUpdate::userNotifications);
    api.emitUpdate(kiosk::ServerUpdate::appList);
    EXPECT_EQ(updates, (QList<kiosk::ServerUpdate> { kiosk::ServerUpdate::userNotifications, kiosk::ServerUpdate::appList }));
    subscription.cancel();
}

} // namespace
