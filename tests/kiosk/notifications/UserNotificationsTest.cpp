#include "kiosk/notifications/NotificationDialog.h"
#include "kiosk/notifications/UserNotificationSync.h"
#include "tests/kiosk/ScreenFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <tuple>

using namespace kiosk;
using Operation = bvtest::FakeServerApi::Operation;
using namespace std::chrono_literals;

namespace {

const QString kFuture = QStringLiteral("2099-01-01T00:00:00Z");

protocol::UserNotificationMessage message(qint64 id, const QString& title, std::optional<QString> expiresAt = kFuture,
                                          const QString& url = QString(), const QString& urlLabel = QString())
{
    QJsonObject json { { QStringLiteral("title"), title },
                       { QStringLiteral("body"), QStringLiteral("Body of ") + title },
                       { QStringLiteral("author"), QStringLiteral("IT Desk") } };
    if (expiresAt)
        json.insert(QStringLiteral("expires_at"), *expiresAt);
    if (!url.isEmpty())
        json.insert(QStringLiteral("url"), url);
    if (!urlLabel.isEmpty())
        json.insert(QStringLiteral("url_label"), urlLabel);
    return protocol::UserNotificationMessage { id, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) };
}

protocol::GetUserNotificationsResponse answer(QList<protocol::UserNotificationMessage> messages)
{
    protocol::GetUserNotificationsResponse response;
    response.notifications = std::move(messages);
    return response;
}

NotificationModel model(const QString& url, const QString& urlLabel)
{
    NotificationModel notification;
    notification.title = QStringLiteral("Maintenance tonight");
    notification.body = QStringLiteral("The network is down from 22:00.");
    notification.author = QStringLiteral("IT Desk");
    notification.url = url;
    notification.urlLabel = urlLabel;
    notification.expiresAt = QDateTime::currentDateTime().addDays(1);
    return notification;
}

class UserNotificationsTest : public kiosktest::ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        UserNotificationSync::Hooks hooks;
        hooks.context = home;
        hooks.isPlaced = []() { return true; };
        hooks.hasNoItems = [this]() { return noItems; };
        sync = std::make_unique<UserNotificationSync>(*api, *platform, *notifications, *window, hooks);
        ASSERT_TRUE(kiosktest::waitFor(sync->initLocalNotifications()));
    }
    void TearDown() override
    {
        sync.reset();
        ScreenFixture::TearDown();
    }

    QList<qint64> shownIds() const
    {
        QList<qint64> ids;
        for (const RecordingLocalNotificationsService::Shown& shown : notifications->shown())
            ids.append(shown.id);
        return ids;
    }
    NotificationDialogContent* dialog() const
    {
        return dynamic_cast<NotificationDialogContent*>(navigator->pageNamed(kNotificationDialogRoute));
    }
    int fetches() const { return api->callCount(Operation::getUserNotifications); }

    bool noItems = true;
    std::unique_ptr<UserNotificationSync> sync;
};

TEST_F(UserNotificationsTest, AnUpdateShowsCurrentNotificationsSkipsExpiredOnesAndWithdrawsStaleOnes)
{
    notifications->showNotification(9, QStringLiteral("old"), QStringLiteral("gone from the daemon"));
    notifications->showNotification(3, QStringLiteral("IT Desk"), QStringLiteral("Body of Shown"));
    api->setUserNotifications(answer({ message(1, QStringLiteral("Patch day")), message(3, QStringLiteral("Shown")),
                                       message(2, QStringLiteral("Old news"), QStringLiteral("2001-01-01T00:00:00Z")),
                                       message(4, QStringLiteral("No expiry"), std::nullopt),
                                       protocol::UserNotificationMessage { 5, QStringLiteral("not json") },
                                       message(6, QStringLiteral("Survey")) }));
    ASSERT_TRUE(kiosktest::waitFor(sync->startUpdateUserNotifications()));

    EXPECT_EQ(sync->currentIds(), QList<qint64>({ 1, 3, 6 }));
    // 9 withdrawn, 3 left as the system shows it, 1 and 6 shown in the daemon's order.
    EXPECT_EQ(shownIds(), QList<qint64>({ 3, 1, 6 }));
    EXPECT_EQ(notifications->shown().at(1).title, QStringLiteral("IT Desk"));
    EXPECT_EQ(notifications->shown().at(1).body, QStringLiteral("Body of Patch day"));
    EXPECT_EQ(log->count(QStringLiteral("INFO [Desktop Home Screen] Discarding expired notification 2 \"Old news\"")), 1);
    EXPECT_EQ(log->count(QStringLiteral("INFO [Desktop Home Screen] Discarding expired notification 4 \"No expiry\"")), 1);
    EXPECT_EQ(sync->acknowledgingUser(), QStringLiteral("alice"));
    EXPECT_FALSE(sync->isRunning());
}

TEST_F(UserNotificationsTest, RequestsDuringAnUpdateCauseExactlyOneMore)
{
    api->setDelay(Operation::getUserNotifications, 1s);
    const QFuture<void> first = sync->startUpdateUserNotifications();
    EXPECT_TRUE(sync->isRunning());
    sync->startUpdateUserNotifications();
    sync->startUpdateUserNotifications();
    EXPECT_EQ(fetches(), 1);
    delays.advance(1s);
    EXPECT_EQ(fetches(), 2);
    EXPECT_FALSE(first.isFinished());
    delays.advance(1s);
    EXPECT_TRUE(first.isFinished());
    EXPECT_FALSE(sync->isRunning());
    delays.advance(5s);
    EXPECT_EQ(fetches(), 2);
}

TEST_F(UserNotificationsTest, ATimeOutIsAskedAgainOnlyWhileTheSocketIsUp)
{
    api->setFailure(Operation::getUserNotifications, ServerApiTimeoutException());
    api->setSocketConnected(false);
    ASSERT_TRUE(kiosktest::waitFor(sync->startUpdateUserNotifications()));
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(log->count(QStringLiteral("SEVERE [Desktop Home Screen] Failed to fetch user notifications: Timeout")), 1);
    EXPECT_FALSE(sync->isRunning());

    // The link is back: the first answer times out, the second comes.
    api->setSocketConnected(true);
    api->setDelay(Operation::getUserNotifications, 10s);
    api->setUserNotifications(answer({ message(1, QStringLiteral("Patch day")) }));
    const QFuture<void> update = sync->startUpdateUserNotifications();
    api->clearFailure(Operation::getUserNotifications);
    delays.advance(10s);
    EXPECT_EQ(fetches(), 3);
    delays.advance(10s);
    EXPECT_TRUE(update.isFinished());
    EXPECT_EQ(fetches(), 3);
    EXPECT_EQ(shownIds(), QList<qint64>({ 1 }));

    // Another failure ends the update without asking again.
    log->clear();
    api->setFailure(Operation::getUserNotifications, ServerApiException(QStringLiteral("bvcld went away")));
    api->setDelay(Operation::getUserNotifications, 0ms);
    ASSERT_TRUE(kiosktest::waitFor(sync->startUpdateUserNotifications()));
    EXPECT_EQ(fetches(), 4);
    EXPECT_EQ(log->count(QStringLiteral("SEVERE [Desktop Home Screen] Failed to fetch user notifications: bvcld went away")),
              1);
}

TEST_F(UserNotificationsTest, AClickShowsTheDialogAndClosingItAcknowledgesAndHidesAWindowOpenedForIt)
{
    api->setUserNotifications(answer({ message(7, QStringLiteral("Patch day")) }));
    ASSERT_TRUE(kiosktest::waitFor(sync->startUpdateUserNotifications()));
    navigator->hide();

    notifications->click(7);
    EXPECT_TRUE(window->isVisible());
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(sync->openDialogs(), QList<qint64>({ 7 }));
    EXPECT_EQ(navigator->backdropOf(dialog()), Backdrop::standard);

    // An update meanwhile shows no system notification for it.
    notifications->cancelNotification(7);
    ASSERT_TRUE(kiosktest::waitFor(sync->startUpdateUserNotifications()));
    EXPECT_TRUE(shownIds().isEmpty());

    ASSERT_EQ(dialog()->buttons().size(), 1);
    QTest::mouseClick(dialog()->buttons().constFirst(), Qt::LeftButton);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(sync->openDialogs().isEmpty());
    EXPECT_FALSE(sync->currentNotifications().contains(7));
    EXPECT_EQ(api->acks(), (QList<QPair<QString, qint64>>({ { QStringLiteral("alice"), 7 } })));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(notificationDialogsShown(), 0);
}

TEST_F(UserNotificationsTest, WithItemsListedTheWindowStaysAndAFailedAckIsLogged)
{
    noItems = false;
    api->setFailure(Operation::ackUserNotification, ServerApiException(QStringLiteral("Cannot send message to bvcld as "
                                                                                      "it is not connected")));
    api->setUserNotifications(answer({ message(5, QStringLiteral("Patch day")) }));
    ASSERT_TRUE(kiosktest::waitFor(sync->startUpdateUserNotifications()));
    notifications->click(5);
    ASSERT_NE(dialog(), nullptr);
    QTest::mouseClick(dialog()->findChild<QToolButton*>(QStringLiteral("NotificationClose")), Qt::LeftButton);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(log->count(QStringLiteral("SEVERE [Desktop Home Screen] Failed to ack message ID 5 for user alice: Cannot "
                                        "send message to bvcld as it is not connected")),
              1);
}

TEST_F(UserNotificationsTest, AClickOnANotificationThatHasGoneDoesNothing)
{
    api->setUserNotifications(answer({ message(7, QStringLiteral("Patch day")) }));
    ASSERT_TRUE(kiosktest::waitFor(sync->startUpdateUserNotifications()));
    api->setUserNotifications(answer({}));
    ASSERT_TRUE(kiosktest::waitFor(sync->startUpdateUserNotifications()));
    navigator->hide();
    notifications->click(7);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(api->acks().isEmpty());
}

TEST_F(UserNotificationsTest, ASecondDialogOverTheFirstHasATransparentBackdrop)
{
    api->setUserNotifications(answer({ message(1, QStringLiteral("First")), message(2, QStringLiteral("Second")) }));
    ASSERT_TRUE(kiosktest::waitFor(sync->startUpdateUserNotifications()));
    notifications->click(1);
    NotificationDialogContent* first = dialog();
    notifications->click(2);
    NotificationDialogContent* second = dialog();
    ASSERT_NE(second, first);
    EXPECT_EQ(navigator->backdropOf(first), Backdrop::standard);
    EXPECT_EQ(navigator->backdropOf(second), Backdrop::transparent);
    EXPECT_EQ(notificationDialogsShown(), 2);

    // Closing the upper one leaves the window: the other dialog is still open.
    second->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(sync->openDialogs(), QList<qint64>({ 1 }));
    first->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(api->acks().size(), 2);
}

TEST_F(UserNotificationsTest, TheDialogsButtonsDependOnALinkThatOpensOnlyWebPages)
{
    struct Case {
        const char* what;
        QString url;
        QString label;
        QStringList buttons;
        bool atEnd;
    };
    const QList<Case> cases = {
        { "link", QStringLiteral("https://intranet.example/maintenance"), QStringLiteral("Read more"),
          { "Close", "Read more" }, true },
        { "label without address", QString(), QStringLiteral("Read more"), { "OK" }, false },
        { "address without label", QStringLiteral("https://intranet.example/"), QString(), { "OK" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFuture<void> shown = showNotification(home, model(c.url, c.label));
        ASSERT_NE(dialog(), nullptr);
        QStringList texts;
        for (const QPushButton* button : dialog()->buttons()) {
            texts.append(button->text());
            EXPECT_GE(button->minimumWidth(), 115);
            EXPECT_GE(button->minimumHeight(), 38);
        }
        EXPECT_EQ(texts, c.buttons);
        EXPECT_EQ(dialog()->buttonsAtEnd(), c.atEnd);
        // A tap outside does not close it.
        QTest::mouseClick(dialog()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_NE(dialog(), nullptr);
        dialog()->close();
        EXPECT_TRUE(shown.isFinished());
    }

    for (const QString& address : { QStringLiteral("https://intranet.example/maintenance"),
                                    QStringLiteral("javascript:alert(1)"), QStringLiteral("tel:123") }) {
        SCOPED_TRACE(address.toStdString());
        opened.clear();
        showNotification(home, model(address, QStringLiteral("Read more")));
        QTest::mouseClick(dialog()->buttons().constLast(), Qt::LeftButton);
        const bool web = address.startsWith(QLatin1String("https:"));
        EXPECT_EQ(opened.size(), web ? 1 : 0);
        EXPECT_EQ(snackText(), web ? QString() : QStringLiteral("Could not launch ") + address);
        closeSnack();
        // The link leaves the dialog open.
        ASSERT_NE(dialog(), nullptr);
        dialog()->close();
    }
}

TEST_F(UserNotificationsTest, TheDialogIsLegibleWithAndWithoutALink)
{
    // The palette the app's root puts on the window.
    navigator->setPalette(themeOf(navigator.get()).palette());
    for (const auto& [what, url, label] :
         { std::tuple { "link", QStringLiteral("https://intranet.example/"), QStringLiteral("Read more") },
           std::tuple { "no link", QString(), QString() } }) {
        showNotification(home, model(url, label));
        ASSERT_NE(dialog(), nullptr) << what;
        ASSERT_TRUE(bvtest::runEventLoopUntil([this]() { return dialog()->isVisible(); }, 2000)) << what;
        bvtest::drainEvents();
        kiosktest::expectLegible(*dialog(), themeOf(dialog()).colorScheme.surface, what);
        dialog()->close();
        bvtest::drainEvents();
    }
}

TEST_F(UserNotificationsTest, ADialogForAContextThatHasLeftTheStackIsNotShown)
{
    auto* page = new QWidget();
    navigator->push(page, QStringLiteral("page"));
    navigator->pop();
    const QFuture<void> shown = showNotification(page, model(QString(), QString()));
    EXPECT_TRUE(shown.isFinished());
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(notificationDialogsShown(), 0);
}

} // namespace
