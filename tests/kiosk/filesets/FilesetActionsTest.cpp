#include "kiosk/filesets/FilesetAction.h"
#include "kiosk/filesets/FilesetActions.h"
#include "kiosk/filesets/StoreLink.h"
#include "kiosk/widgets/ConnectionCheck.h"
#include "kiosk/widgets/SplitButton.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/filesets/FilesetFixture.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>

using namespace kiosk;
using Installability = kiosk::protocol::KioskFilesetInstallability;
using Operation = bvtest::FakeServerApi::Operation;

namespace {

class FilesetActionsTest : public kiosktest::FilesetFixture {
protected:
    FilesetActions* actionsFor(qint64 id, bool withMenu = true, QWidget* parent = nullptr)
    {
        FilesetActions::Options options;
        options.withMenu = withMenu;
        options.onDeviceLocked = [this]() { ++lockedCalls; };
        auto* actions = new FilesetActions(item(id), options, parent ? parent : home);
        actions->show();
        return actions;
    }
    static QPushButton* pressTarget(const FilesetActions& actions)
    {
        return actions.action() ? actions.action()->pressTarget() : nullptr;
    }
    static void press(const FilesetActions& actions)
    {
        QPushButton* target = pressTarget(actions);
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled());
        QTest::mouseClick(target, Qt::LeftButton);
    }
    static QStringList entryLabels(const QList<SplitButtonModel>& entries)
    {
        QStringList labels;
        for (const SplitButtonModel& entry : entries)
            labels.append(entry.label);
        return labels;
    }
    QWidget* confirmation() const { return navigator->pageNamed(kConfirmUninstallationRoute); }
    QPushButton* confirmationButton(const char* name) const
    {
        return confirmation() ? confirmation()->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }
    bool connectionErrorShown() const { return navigator->pageNamed(kConnectionErrorModalRoute) != nullptr; }

    int lockedCalls = 0;
};

TEST_F(FilesetActionsTest, TheShownActionFollowsTheStatusAndAnUpdateTurnsInstalledIntoInstall)
{
    struct Case {
        FilesetStatus status;
        bool updateAvailable;
        QString label;
        bool enabled;
    };
    const QList<Case> cases = {
        { FilesetStatus::notInstalled, false, "Install", true },
        { FilesetStatus::installed, false, "Uninstall", true },
        { FilesetStatus::installed, true, "Install", true },
        { FilesetStatus::uninstallationError, false, "Uninstall", true },
        { FilesetStatus::installationError, false, "Install", true },
        { FilesetStatus::timeout, false, "Install", true },
        { FilesetStatus::appStoreNoVppUser, false, "Install", true },
        { FilesetStatus::mdmEnrollmentMissing, false, "Install", true },
        { FilesetStatus::pendingInstallation, false, "Requested", false },
        { FilesetStatus::pendingUninstallation, false, "Uninstalling...", false },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(toText(c.status).toStdString() + (c.updateAvailable ? " with update" : ""));
        offer(id, QStringLiteral("Editor"), c.status).updateAvailable = c.updateAvailable;
        republish();
        FilesetActions* actions = actionsFor(id, false);
        EXPECT_EQ(actions->label(), c.label);
        ASSERT_NE(pressTarget(*actions), nullptr);
        EXPECT_EQ(pressTarget(*actions)->isEnabled(), c.enabled);
        // The owner's redraw applies the rule again.
        actions->setItem(item(id));
        EXPECT_EQ(actions->label(), c.label);
        delete actions;
        ++id;
    }
}

TEST_F(FilesetActionsTest, ConnectedTheInstallabilityDecidesDisconnectedEveryButtonLeadsToTheConnectionDialog)
{
    struct Case {
        const char* what;
        FilesetStatus status;
        Installability installability;
        Installability uninstallability;
        bool connected;
        bool enabled;
    };
    const QList<Case> cases = {
        { "installable", FilesetStatus::notInstalled, Installability::installable, Installability::uninstallable, true,
          true },
        { "dependency not installable", FilesetStatus::notInstalled, Installability::dependencyIsNotInstallable,
          Installability::uninstallable, true, false },
        { "dependency not installable, disconnected", FilesetStatus::notInstalled,
          Installability::dependencyIsNotInstallable, Installability::uninstallable, false, true },
        { "needs enrolment", FilesetStatus::notInstalled, Installability::deviceRequiresMDMEnrolment,
          Installability::uninstallable, true, false },
        { "uninstallable", FilesetStatus::installed, Installability::installed, Installability::uninstallable, true,
          true },
        { "dependent installed", FilesetStatus::installed, Installability::installed,
          Installability::dependentIsInstalled, true, false },
        { "dependent installed, disconnected", FilesetStatus::installed, Installability::installed,
          Installability::dependentIsInstalled, false, true },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api->setSocketConnected(c.connected);
        kiosk::protocol::KioskFileset& fileset = offer(id, QStringLiteral("Editor"), c.status);
        fileset.installability = c.installability;
        fileset.uninstallability = c.uninstallability;
        republish();
        FilesetActions* actions = actionsFor(id, false);
        QPushButton* button = pressTarget(*actions);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->isEnabled(), c.enabled);
        if (c.status == FilesetStatus::notInstalled) {
            EXPECT_EQ(actions->action()->model().iconColor == themeOf(home).colorScheme.onPrimary, c.enabled);
        }
        if (!c.connected) {
            // The press reaches the connection check, which explains; nothing is asked or sent.
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_TRUE(connectionErrorShown());
            EXPECT_EQ(confirmation(), nullptr);
            static_cast<ConnectionErrorModal*>(navigator->pageNamed(kConnectionErrorModalRoute))->close();
        }
        delete actions;
        ++id;
    }
    EXPECT_TRUE(api->installs().isEmpty());
    EXPECT_TRUE(api->uninstalls().isEmpty());
}

TEST_F(FilesetActionsTest, TheMenuOffersTheStoreToVolumePurchaseAppsAndReinstallToOthers)
{
    struct Case {
        const char* what;
        bool vpp;
        std::optional<QString> store;
        FilesetStatus status;
        bool withMenu;
        QStringList entries;
    };
    const QString store = QStringLiteral("https://apps.example.com/app/id42");
    const QList<Case> cases = {
        { "vpp app after an install error", true, store, FilesetStatus::appStoreFatalError, true, { "Go to App Store" } },
        { "vpp app installed", true, store, FilesetStatus::installed, true, { "Go to App Store" } },
        { "vpp app without store address", true, std::nullopt, FilesetStatus::installationError, true, {} },
        { "installed", false, std::nullopt, FilesetStatus::installed, true, { "Reinstall" } },
        { "failed uninstall", false, std::nullopt, FilesetStatus::uninstallationError, true, { "Reinstall" } },
        { "install error", false, std::nullopt, FilesetStatus::invalid, true, { "Reinstall" } },
        { "not installed", false, std::nullopt, FilesetStatus::notInstalled, true, {} },
        { "without the menu", false, std::nullopt, FilesetStatus::installed, false, {} },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kiosk::protocol::KioskFileset& fileset = offer(id, QStringLiteral("Editor"), c.status);
        fileset.isVpp = c.vpp;
        fileset.kioskInfo.itunesStoreUrl = c.store;
        republish();
        FilesetActions* actions = actionsFor(id, c.withMenu);
        EXPECT_EQ(entryLabels(actions->getSplitActions(actions->status())), c.entries);
        // Entries make the action a split button.
        EXPECT_EQ(actions->action()->splitButton() != nullptr, !c.entries.isEmpty());
        delete actions;
        ++id;
    }
}

TEST_F(FilesetActionsTest, EveryEnabledActionIsLegibleAndDrawnAlikeOnTheCardAndTheDetailsPage)
{
    const QList<FilesetStatus> statuses = { FilesetStatus::notInstalled, FilesetStatus::installed,
                                            FilesetStatus::uninstallationError, FilesetStatus::installationError,
                                            FilesetStatus::timeout, FilesetStatus::appStoreFatalError };
    qint64 id = 0;
    for (const FilesetStatus status : statuses) {
        offer(++id, QStringLiteral("Office Suite"), status);
        std::optional<QColor> textOnCard;
        for (const bool onCard : { true, false }) {
            FilesetActions* actions = actionsFor(id, onCard);
            bvtest::drainEvents();
            const std::string where = toText(status).toStdString() + (onCard ? " on the card" : " on the page");
            ASSERT_NE(pressTarget(*actions), nullptr) << where;
            ASSERT_TRUE(pressTarget(*actions)->isEnabled()) << where;
            const SplitButton::Colors colors = actions->action()->drawnColors();
            EXPECT_GE(contrastRatio(colors.text, colors.face), 4.5) << where;
            EXPECT_GE(contrastRatio(colors.icon, colors.face), 3.0) << where;
            EXPECT_GE(kiosktest::drawnContrast(*pressTarget(*actions)), 4.5) << where;
            if (onCard)
                textOnCard = colors.text;
            else
                EXPECT_EQ(colors.text, *textOnCard) << where;
            delete actions;
        }
    }
}

TEST_F(FilesetActionsTest, TheStoreEntryOpensOnlyHttpsAndStoreAddresses)
{
    struct Case {
        QString address;
        bool opens;
    };
    const QList<Case> cases = {
        { QStringLiteral("https://apps.example.com/app/id42"), true },
        { QStringLiteral("itms-apps://apps.example.com/app/id42"), true },
        { QStringLiteral("macappstore://apps.example.com/app/id42"), true },
        { QStringLiteral("file:///Applications/Editor.app"), false },
        { QStringLiteral("http://apps.example.com/app/id42"), false },
        { QStringLiteral("javascript:alert(1)"), false },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        opened.clear();
        closeMessages();
        kiosk::protocol::KioskFileset& fileset = offer(id, QStringLiteral("Editor"), FilesetStatus::installed);
        fileset.isVpp = true;
        fileset.kioskInfo.itunesStoreUrl = c.address;
        republish();
        FilesetActions* actions = actionsFor(id);
        SplitButton* split = actions->action()->splitButton();
        ASSERT_NE(split, nullptr);
        QTest::mouseClick(split->menuButton(), Qt::LeftButton);
        ASSERT_NE(split->menu(), nullptr);
        ASSERT_EQ(split->menu()->actions().size(), 1);
        split->menu()->actions().at(0)->trigger();
        split->menu()->close();
        bvtest::drainEvents();
        if (c.opens) {
            EXPECT_EQ(opened, QList<QUrl> { QUrl(c.address) });
            EXPECT_EQ(shownMessage(), QString());
        } else {
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_EQ(shownMessage(), QStringLiteral("Could not launch ") + c.address);
            EXPECT_EQ(shownMessageType(), SnackBarType::error);
        }
        delete actions;
        ++id;
    }
}

TEST_F(FilesetActionsTest, AFreshItemKeepsTheButtonUnlessWhatItDrawsChanged)
{
    const QString oldStore = QStringLiteral("https://apps.example.com/app/id1");
    const QString newStore = QStringLiteral("https://apps.example.com/app/id2");
    struct Case {
        const char* what;
        std::function<void(kiosk::protocol::KioskFileset&)> change;
        bool redrawn;
        QString label;
        QStringList entries;
    };
    const QList<Case> cases = {
        { "the same item", [](kiosk::protocol::KioskFileset&) { }, false, "Uninstall", { "Go to App Store" } },
        { "another title", [](kiosk::protocol::KioskFileset& f) { f.kioskInfo.title = QStringLiteral("Viewer"); },
          false, "Uninstall", { "Go to App Store" } },
        { "another store address", [&](kiosk::protocol::KioskFileset& f) { f.kioskInfo.itunesStoreUrl = newStore; },
          true, "Uninstall", { "Go to App Store" } },
        { "no longer bought in volume", [](kiosk::protocol::KioskFileset& f) { f.isVpp = false; }, true, "Uninstall",
          { "Reinstall" } },
        { "a dependent installed", [](kiosk::protocol::KioskFileset& f) {
              f.uninstallability = Installability::dependentIsInstalled;
          },
          true, "Uninstall", { "Go to App Store" } },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        opened.clear();
        kiosk::protocol::KioskFileset& fileset = offer(id, QStringLiteral("Editor"), FilesetStatus::installed);
        fileset.isVpp = true;
        fileset.kioskInfo.itunesStoreUrl = oldStore;
        republish();
        FilesetActions* actions = actionsFor(id);
        const QPointer<FilesetAction> before = actions->action();
        c.change(fileset);
        republish();
        actions->setItem(item(id));
        bvtest::drainEvents();
        ASSERT_NE(actions->action(), nullptr);
        EXPECT_EQ(actions->action() != before.data(), c.redrawn);
        EXPECT_EQ(actions->label(), c.label);
        EXPECT_EQ(pressTarget(*actions)->isEnabled(), fileset.uninstallability == Installability::uninstallable);
        SplitButton* split = actions->action()->splitButton();
        ASSERT_NE(split, nullptr);
        QTest::mouseClick(split->menuButton(), Qt::LeftButton);
        ASSERT_NE(split->menu(), nullptr);
        QStringList entries;
        for (const QAction* entry : split->menu()->actions())
            entries.append(entry->text());
        EXPECT_EQ(entries, c.entries);
        if (entries == QStringList { "Go to App Store" }) {
            // The kept or new menu opens the item's address of now.
            split->menu()->actions().at(0)->trigger();
            bvtest::drainEvents();
            EXPECT_EQ(opened, QList<QUrl> { QUrl(*fileset.kioskInfo.itunesStoreUrl) });
        }
        split->menu()->close();
        delete actions;
        ++id;
    }
}

TEST_F(FilesetActionsTest, AStatusOrConnectionChangeRedrawsTheButton)
{
    offer(3, QStringLiteral("Editor"));
    FilesetActions* actions = actionsFor(3, false);
    const QPointer<FilesetAction> installing = actions->action();
    ASSERT_FALSE(installing.isNull());
    EXPECT_EQ(actions->label(), QStringLiteral("Install"));

    statusOf(3)->updateStatus(FilesetStatus::installed, std::nullopt);
    actions->setItem(item(3));
    bvtest::drainEvents();
    EXPECT_NE(actions->action(), installing.data());
    EXPECT_EQ(actions->label(), QStringLiteral("Uninstall"));

    // Disconnected, a blocked uninstall still leads to the connection dialog: the button is enabled.
    kiosk::protocol::KioskFileset& fileset = offer(4, QStringLiteral("Viewer"), FilesetStatus::installed);
    fileset.uninstallability = Installability::dependentIsInstalled;
    republish();
    FilesetActions* blocked = actionsFor(4, false);
    EXPECT_FALSE(pressTarget(*blocked)->isEnabled());
    api->setSocketConnected(false);
    blocked->setItem(item(4));
    EXPECT_TRUE(pressTarget(*blocked)->isEnabled());
    delete blocked;
    delete actions;
}

TEST_F(FilesetActionsTest, AnInstallShowsRequestingWhileItIsSentThenRequested)
{
    offer(7, QStringLiteral("Editor"));
    api->setDelay(Operation::installFileset, std::chrono::milliseconds(500));
    FilesetActions* actions = actionsFor(7);
    press(*actions);
    EXPECT_EQ(actions->status(), FilesetStatus::installationRequestSent);
    EXPECT_EQ(actions->label(), QStringLiteral("Requesting..."));
    EXPECT_EQ(actions->action(), nullptr);
    EXPECT_EQ(shownMessage(), QString());

    delays.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(api->installs(), QList<qint64> { 7 });
    EXPECT_EQ(actions->status(), FilesetStatus::pendingInstallation);
    EXPECT_EQ(actions->label(), QStringLiteral("Requested"));
    EXPECT_FALSE(pressTarget(*actions)->isEnabled());
    EXPECT_EQ(shownMessage(), QStringLiteral("Installation successfully requested"));
    EXPECT_EQ(shownMessageType(), SnackBarType::success);
    // The daemon's client marked the shared status model as pending.
    EXPECT_EQ(statusOf(7)->status(), FilesetStatus::pendingInstallation);
}

TEST_F(FilesetActionsTest, ARequestThatCannotBeSentPutsTheStatusBackAndSaysSo)
{
    offer(1, QStringLiteral("Editor"));
    offer(2, QStringLiteral("Viewer"), FilesetStatus::installed);
    const ServerApiException refused(QStringLiteral("Cannot send message to bvcld as it is not connected"));
    api->setFailure(Operation::installFileset, refused);
    api->setFailure(Operation::reinstallFileset, refused);
    api->setFailure(Operation::uninstallFileset, refused);

    FilesetActions* install = actionsFor(1);
    press(*install);
    EXPECT_EQ(install->status(), FilesetStatus::notInstalled);
    EXPECT_EQ(install->label(), QStringLiteral("Install"));
    EXPECT_EQ(shownMessage(),
              QStringLiteral("Installation of Editor failed. Please try again later or contact your Administrator"));
    EXPECT_EQ(shownMessageType(), SnackBarType::error);
    // No success bar waits behind it.
    EXPECT_EQ(messages().waiting(), 0);
    EXPECT_EQ(statusOf(1)->status(), FilesetStatus::notInstalled);
    closeMessages();

    FilesetActions* uninstall = actionsFor(2);
    press(*uninstall);
    ASSERT_NE(confirmationButton("ConfirmUninstallationConfirm"), nullptr);
    QTest::mouseClick(confirmationButton("ConfirmUninstallationConfirm"), Qt::LeftButton);
    EXPECT_EQ(uninstall->status(), FilesetStatus::installed);
    EXPECT_EQ(shownMessage(),
              QStringLiteral("Uninstallation of Viewer failed. Please try again later or contact your Administrator"));
    EXPECT_EQ(messages().waiting(), 0);
    closeMessages();

    // The reinstall of the menu fails the same way and is told as an install.
    SplitButton* split = uninstall->action()->splitButton();
    ASSERT_NE(split, nullptr);
    QTest::mouseClick(split->menuButton(), Qt::LeftButton);
    split->menu()->actions().at(0)->trigger();
    split->menu()->close();
    EXPECT_EQ(api->reinstalls(), QList<qint64> { 2 });
    EXPECT_EQ(uninstall->status(), FilesetStatus::notInstalled);
    EXPECT_EQ(shownMessage(),
              QStringLiteral("Installation of Viewer failed. Please try again later or contact your Administrator"));
    EXPECT_EQ(statusOf(2)->status(), FilesetStatus::installed);
}

TEST_F(FilesetActionsTest, ALockedDeviceRunsTheOwnersCallbackAndShowsNoMessage)
{
    offer(1, QStringLiteral("Editor"));
    api->setFailure(Operation::installFileset, ServerApiDeviceMissingException());
    FilesetActions* actions = actionsFor(1);
    press(*actions);
    EXPECT_EQ(lockedCalls, 1);
    EXPECT_EQ(shownMessage(), QString());
}

TEST_F(FilesetActionsTest, LeavingThePageWhileARequestIsSentShowsNothingAfterwards)
{
    offer(1, QStringLiteral("Editor"));
    api->setDelay(Operation::installFileset, std::chrono::milliseconds(200));
    auto* page = new QWidget();
    new QVBoxLayout(page);
    navigator->push(page, QStringLiteral("details"));
    FilesetActions* actions = actionsFor(1, false, page);
    page->layout()->addWidget(actions);
    press(*actions);
    ASSERT_TRUE(navigator->pop());

    delays.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(api->installs(), QList<qint64> { 1 });
    EXPECT_EQ(shownMessage(), QString());
    EXPECT_EQ(messages().waiting(), 0);
}

TEST_F(FilesetActionsTest, AnUninstallIsSentOnlyOnceConfirmedWhileConnected)
{
    offer(1, QStringLiteral("Viewer"), FilesetStatus::installed);
    FilesetActions* actions = actionsFor(1, false);

    // Cancel sends nothing.
    press(*actions);
    ASSERT_NE(confirmation(), nullptr);
    QTest::mouseClick(confirmationButton("ConfirmUninstallationCancel"), Qt::LeftButton);
    bvtest::drainEvents();
    EXPECT_EQ(confirmation(), nullptr);
    EXPECT_TRUE(api->uninstalls().isEmpty());
    EXPECT_EQ(actions->status(), FilesetStatus::installed);

    // Confirmed while the link is down: the connection dialog stacks over the confirmation.
    press(*actions);
    ASSERT_NE(confirmation(), nullptr);
    const QLabel* question = confirmation()->findChild<QLabel*>(QStringLiteral("ConfirmUninstallationQuestion"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Are you sure you want to uninstall Viewer?"));
    disconnect();
    QTest::mouseClick(confirmationButton("ConfirmUninstallationConfirm"), Qt::LeftButton);
    EXPECT_EQ(navigator->routeNames(),
              (QStringList { kHomeRouteName, kConfirmUninstallationRoute, kConnectionErrorModalRoute }));
    EXPECT_TRUE(api->uninstalls().isEmpty());

    // The link back: the connection dialog goes, the confirmation stays and now sends.
    api->setSocketConnected(true);
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(navigator->currentRouteName(), kConfirmUninstallationRoute);
    QTest::mouseClick(confirmationButton("ConfirmUninstallationConfirm"), Qt::LeftButton);
    EXPECT_EQ(api->uninstalls(), QList<qint64> { 1 });
    EXPECT_EQ(actions->status(), FilesetStatus::pendingUninstallation);
    EXPECT_EQ(actions->label(), QStringLiteral("Uninstalling..."));
    EXPECT_EQ(shownMessage(), QStringLiteral("Uninstallation successfully requested"));
    bvtest::drainEvents();
    EXPECT_EQ(confirmation(), nullptr);
}

TEST_F(FilesetActionsTest, ATapOnADisabledButtonDoesNotReachWhatLiesBeneath)
{
    class Card : public QWidget {
    public:
        int presses = 0;

    protected:
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    };
    offer(1, QStringLiteral("Editor"), FilesetStatus::pendingUninstallation);
    auto* card = new Card();
    card->setParent(home);
    card->resize(300, 100);
    card->show();
    FilesetActions* actions = actionsFor(1, false, card);
    QPushButton* button = pressTarget(*actions);
    ASSERT_FALSE(button->isEnabled());
    // Clicked as the user clicks: on the window, where the widget under the pointer is picked.
    QWindow* window = navigator->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint onButton = button->mapTo(navigator.get(), button->rect().center());
    QTest::mouseClick(window, Qt::LeftButton, {}, onButton);
    EXPECT_EQ(card->presses, 0);
    QTest::mouseClick(window, Qt::LeftButton, {}, card->mapTo(navigator.get(), QPoint(290, 90)));
    EXPECT_EQ(card->presses, 1);
}

TEST_F(FilesetActionsTest, TheInstallFailureIsJoinedByTheLanguagesOwnRule)
{
    struct Case {
        std::shared_ptr<const Translate> translate;
        QString message;
    };
    const QList<Case> cases = {
        { std::make_shared<TranslateFr>(),
          QStringLiteral("L'installation a échoué. Veuillez réessayer ou contacter votre administrateur") },
        { std::make_shared<TranslateDe>(),
          QStringLiteral("Editor Installation ist fehlgeschlagen. Bitte versuchen Sie es zu einem späteren "
                         "Zeitpunkt oder kontaktieren Sie ihren Administrator") },
    };
    offer(1, QStringLiteral("Editor"));
    api->setFailure(Operation::installFileset, ServerApiException(QStringLiteral("Failed to write message")));
    for (const Case& c : cases) {
        useLanguage(c.translate);
        closeMessages();
        FilesetActions* actions = actionsFor(1);
        press(*actions);
        EXPECT_EQ(shownMessage(), c.message);
        delete actions;
    }
}

} // namespace
