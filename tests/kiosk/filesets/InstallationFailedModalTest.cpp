#include "kiosk/filesets/InstallationFailedModal.h"
#include "kiosk/filesets/InstallationFailedUtils.h"
#include "kiosk/widgets/ConnectionCheck.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/filesets/FilesetFixture.h"
#include "tests/support/Screenshot.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace kiosk;
using Installability = kiosk::protocol::KioskFilesetInstallability;
using Operation = bvtest::FakeServerApi::Operation;

namespace {

const QString kLicenceTitle = QStringLiteral("We were unable to process your license for");
const QString kJoinText = QStringLiteral("can be downloaded after you join the relevant organization.");
const QString kAskForInvite = QStringLiteral("Ask your admin for an invite.");

class InstallationFailedModalTest : public kiosktest::FilesetFixture {
protected:
    InstallationFailedModal* openFailed(qint64 id, InstallationFailedModal::RetryAction retry)
    {
        answer = showInstallationFailedModal(home, item(id), std::move(retry));
        return qobject_cast<InstallationFailedModal*>(navigator->pageNamed(kInstallationFailedModalRoute));
    }
    InstallationFailedModal::RetryAction recordingRetry()
    {
        return [this](const FilesetModelBase& retried) { retriedIds.append(retried.filesetRevisionId); };
    }

    QFuture<bool> answer;
    QList<qint64> retriedIds;
};

TEST_F(InstallationFailedModalTest, TheMessageAndTheRetryFollowTheStatusWithDependenciesFirst)
{
    struct Case {
        const char* what;
        FilesetStatus status;
        Installability installability;
        Installability uninstallability;
        QString title;
        QString description;
        std::optional<QString> note;
        bool retry;
    };
    const QList<Case> cases = {
        { "fatal error with an uninstallable dependency", FilesetStatus::appStoreFatalError,
          Installability::dependencyIsNotInstallable, Installability::uninstallable, kLicenceTitle,
          QStringLiteral("Fileset has an uninstallable dependency. Please contact your admin."), std::nullopt, false },
        { "invalid with a dependent installed", FilesetStatus::invalid, Installability::installable,
          Installability::dependentIsInstalled, kLicenceTitle,
          QStringLiteral("Dependent fileset is still installed. Please contact your admin"), std::nullopt, false },
        { "install error", FilesetStatus::installationError, Installability::installable,
          Installability::uninstallable, QStringLiteral("There was a problem while trying to install"),
          QStringLiteral("Please try again or contact your admin."), std::nullopt, true },
        { "fatal error", FilesetStatus::appStoreFatalError, Installability::installable, Installability::uninstallable,
          kLicenceTitle,
          QStringLiteral("Apple Web Service returned an unexpected error. Please try again or contact your admin."),
          std::nullopt, true },
        { "not enough licences", FilesetStatus::appStoreNotEnoughLicenses, Installability::installable,
          Installability::uninstallable, kLicenceTitle,
          QStringLiteral("Not enough licenses. Please contact your admin."), std::nullopt, false },
        { "enrolment missing", FilesetStatus::mdmEnrollmentMissing, Installability::installable,
          Installability::uninstallable, kLicenceTitle,
          QStringLiteral("MDM Enrollment is missing. Please contact your admin."), std::nullopt, false },
        { "invalid", FilesetStatus::invalid, Installability::installable, Installability::uninstallable, kLicenceTitle,
          QStringLiteral("An Unknown error has occurred. Please try again or contact your admin."), std::nullopt, true },
        { "no vpp user", FilesetStatus::appStoreNoVppUser, Installability::installable, Installability::uninstallable,
          QStringLiteral("Organization invite needed"), kJoinText, kAskForInvite, false },
        { "vpp user not associated", FilesetStatus::appStoreVppUserNotAssociated, Installability::installable,
          Installability::uninstallable, QStringLiteral("VPP License needed"), kJoinText,
          QStringLiteral("After joining it will maybe take some time for changes to apply."), false },
        { "vpp user retired", FilesetStatus::appStoreVppUserIsRetired, Installability::installable,
          Installability::uninstallable, QStringLiteral("VPP User is retired"), kJoinText, kAskForInvite, false },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kiosk::protocol::KioskFileset& fileset = offer(id, QStringLiteral("Editor"), c.status);
        fileset.installability = c.installability;
        fileset.uninstallability = c.uninstallability;
        republish();
        const std::optional<InstallationErrorMessage> message = getErrorMessage(item(id), home);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->title, c.title);
        EXPECT_EQ(message->description, c.description);
        EXPECT_EQ(message->note, c.note);
        EXPECT_EQ(isRetryStatus(item(id)), c.retry);
        ++id;
    }

    // Statuses that end no installation have no message and no retry.
    for (const FilesetStatus status : { FilesetStatus::installed, FilesetStatus::notInstalled,
                                        FilesetStatus::uninstallationError, FilesetStatus::timeout,
                                        FilesetStatus::pendingInstallation }) {
        SCOPED_TRACE(toText(status).toStdString());
        offer(id, QStringLiteral("Editor"), status);
        EXPECT_EQ(getErrorMessage(item(id), home), std::nullopt);
        EXPECT_FALSE(isRetryStatus(item(id)));
        ++id;
    }
}

TEST_F(InstallationFailedModalTest, TheDialogNamesTheItemAndPrefixesTheErrorUnlessTheInstallItselfFailed)
{
    offer(1, QStringLiteral("Editor"), FilesetStatus::installationError);
    offer(2, QStringLiteral("Editor"), FilesetStatus::appStoreNoVppToken);
    InstallationFailedModal first(item(1), {}, home);
    EXPECT_EQ(first.titleText(), QStringLiteral("Installation failed"));
    EXPECT_EQ(first.contentText(), QStringLiteral("There was a problem while trying to install Editor\n"
                                                  "Please try again or contact your admin."));
    InstallationFailedModal second(item(2), {}, home);
    EXPECT_EQ(second.contentText(), kLicenceTitle + QStringLiteral(" Editor\nError: No VPP token is configured. "
                                                                   "Please contact your admin."));
    VppLicenseNeededModal licence(item(2), QString(), home);
    EXPECT_EQ(licence.titleText(), kLicenceTitle);
}

TEST_F(InstallationFailedModalTest, TryAgainNeedsARetryStatusAndARetryAction)
{
    struct Case {
        const char* what;
        FilesetStatus status;
        bool withRetry;
        bool offered;
    };
    const QList<Case> cases = {
        { "invalid with a retry", FilesetStatus::invalid, true, true },
        { "invalid without a retry", FilesetStatus::invalid, false, false },
        { "not enough licences", FilesetStatus::appStoreNotEnoughLicenses, true, false },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        offer(id, QStringLiteral("Editor"), c.status);
        InstallationFailedModal modal(item(id), c.withRetry ? recordingRetry() : nullptr, home);
        EXPECT_EQ(modal.retryButton() != nullptr, c.offered);
        ASSERT_NE(modal.cancelButton(), nullptr);
        ++id;
    }
}

TEST_F(InstallationFailedModalTest, TryAgainPassesTheConnectionCheckBeforeItRetries)
{
    offer(4, QStringLiteral("Editor"), FilesetStatus::appStoreFatalError);
    InstallationFailedModal* modal = openFailed(4, recordingRetry());
    ASSERT_NE(modal, nullptr);
    ASSERT_NE(modal->retryButton(), nullptr);

    disconnect();
    QTest::mouseClick(modal->retryButton(), Qt::LeftButton);
    EXPECT_TRUE(retriedIds.isEmpty());
    EXPECT_EQ(navigator->routeNames(),
              (QStringList { kHomeRouteName, kInstallationFailedModalRoute, kConnectionErrorModalRoute }));
    EXPECT_FALSE(answer.isFinished());
    static_cast<ConnectionErrorModal*>(navigator->pageNamed(kConnectionErrorModalRoute))->close();

    api->setSocketConnected(true);
    QTest::mouseClick(modal->retryButton(), Qt::LeftButton);
    EXPECT_EQ(retriedIds, QList<qint64> { 4 });
    ASSERT_TRUE(answer.isFinished());
    EXPECT_TRUE(answer.result());
    EXPECT_EQ(navigator->routeNames(), QStringList { kHomeRouteName });
}

TEST_F(InstallationFailedModalTest, CancelAndCloseAnswerFalse)
{
    offer(1, QStringLiteral("Editor"), FilesetStatus::invalid);
    InstallationFailedModal* modal = openFailed(1, recordingRetry());
    QTest::mouseClick(modal->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(answer.isFinished());
    EXPECT_FALSE(answer.result());

    modal = openFailed(1, recordingRetry());
    QTest::mouseClick(modal->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(answer.isFinished());
    EXPECT_FALSE(answer.result());
    EXPECT_TRUE(retriedIds.isEmpty());
}

TEST_F(InstallationFailedModalTest, TheDialogsCloseOnceTheItemIsInstalledOrBackToNotInstalled)
{
    offer(1, QStringLiteral("Editor"), FilesetStatus::invalid);
    InstallationFailedModal* modal = openFailed(1, recordingRetry());
    ASSERT_NE(modal, nullptr);
    // A status without a message keeps the dialog and its message.
    statusOf(1)->requestInstallation();
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(navigator->currentRouteName(), kInstallationFailedModalRoute);
    EXPECT_TRUE(modal->contentText().contains(QStringLiteral("An Unknown error has occurred.")));
    statusOf(1)->updateStatus(FilesetStatus::installed, std::nullopt);
    api->emitUpdate(ServerUpdate::userNotifications);
    EXPECT_EQ(navigator->currentRouteName(), kInstallationFailedModalRoute);
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(navigator->currentRouteName(), kHomeRouteName);
    ASSERT_TRUE(answer.isFinished());
    EXPECT_FALSE(answer.result());

    offer(2, QStringLiteral("Viewer"), FilesetStatus::appStoreNoVppUser);
    QFuture<bool> licence = showVppLicenseNeededModal(home, item(2), QString());
    EXPECT_EQ(navigator->currentRouteName(), kVppLicenseNeededModalRoute);
    statusOf(2)->updateStatus(FilesetStatus::notInstalled, std::nullopt);
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(navigator->currentRouteName(), kHomeRouteName);
    EXPECT_TRUE(licence.isFinished());
}

TEST_F(InstallationFailedModalTest, BothDialogsAreLegible)
{
    // The palette the app's root puts on the window.
    navigator->setPalette(themeOf(navigator.get()).palette());
    offer(1, QStringLiteral("Office Suite"), FilesetStatus::installationError);
    offer(2, QStringLiteral("Reader Pro"), FilesetStatus::appStoreVppUserIsRetired);
    InstallationFailedModal* failed = openFailed(1, recordingRetry());
    ASSERT_NE(failed, nullptr);
    ASSERT_NE(failed->retryButton(), nullptr);
    bvtest::drainEvents();
    const QColor surface = themeOf(failed).colorScheme.surface;
    kiosktest::expectLegible(*failed, surface, "installation failed");
    showVppLicenseNeededModal(home, item(2), QString());
    auto* licence = qobject_cast<VppLicenseNeededModal*>(navigator->pageNamed(kVppLicenseNeededModalRoute));
    ASSERT_NE(licence, nullptr);
    bvtest::drainEvents();
    kiosktest::expectLegible(*licence, surface, "licence needed");
}

TEST_F(InstallationFailedModalTest, TryAgainIsLegibleOnEveryPrimaryColour)
{
    offer(1, QStringLiteral("Office Suite"), FilesetStatus::installationError);
    // The default, a dark and a light primary colour of the UI settings.
    for (const QColor primary : { QColor(0x0465DA), QColor(0x1B1B5E), QColor(0xF5C400) }) {
        installTheme(navigator.get(), LightTheme(primary).theme());
        InstallationFailedModal* modal = openFailed(1, recordingRetry());
        ASSERT_NE(modal, nullptr);
        bvtest::drainEvents();
        QPushButton* retry = modal->retryButton();
        ASSERT_NE(retry, nullptr);
        const std::string where = primary.name().toStdString();
        EXPECT_GE(contrastRatio(retry->palette().color(QPalette::ButtonText), primary), 4.5) << where;
        EXPECT_GE(kiosktest::drawnContrast(*retry), 4.5) << where;
        QTest::mouseClick(modal->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(answer.isFinished());
    }
}

TEST_F(InstallationFailedModalTest, ScreenshotsOfBothDialogs)
{
    offer(1, QStringLiteral("Office Suite"), FilesetStatus::appStoreFatalError);
    offer(2, QStringLiteral("Reader Pro"), FilesetStatus::appStoreVppUserIsRetired);
    InstallationFailedModal* failed = openFailed(1, recordingRetry());
    ASSERT_NE(failed, nullptr);
    bvtest::drainEvents();
    EXPECT_EQ(bvtest::saveScreenshot(*failed, QStringLiteral("kiosk-installation-failed-dialog")), failed->size());
    EXPECT_FALSE(failed->size().isEmpty());
    EXPECT_EQ(failed->contentText(),
              kLicenceTitle + QStringLiteral(" Office Suite\nError: Apple Web Service returned an unexpected error. "
                                             "Please try again or contact your admin."));

    showVppLicenseNeededModal(home, item(2), QString());
    auto* licence = qobject_cast<VppLicenseNeededModal*>(navigator->pageNamed(kVppLicenseNeededModalRoute));
    ASSERT_NE(licence, nullptr);
    bvtest::drainEvents();
    EXPECT_EQ(licence->contentText(), QStringLiteral("Reader Pro ") + kJoinText + QStringLiteral("\n") + kAskForInvite);
    EXPECT_EQ(bvtest::saveScreenshot(*licence, QStringLiteral("kiosk-vpp-license-dialog")), licence->size());
    EXPECT_FALSE(licence->size().isEmpty());
    bvtest::saveScreenshot(*navigator, QStringLiteral("kiosk-failure-dialogs-stacked"));
}

} // namespace
