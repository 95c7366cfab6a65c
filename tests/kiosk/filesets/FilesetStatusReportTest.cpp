#include "kiosk/filesets/FilesetStatusReport.h"
#include "kiosk/filesets/InstallationFailedModal.h"
#include "tests/kiosk/filesets/FilesetFixture.h"

#include <QPushButton>
#include <QToolButton>
#include <QTest>

using namespace kiosk;
using Operation = bvtest::FakeServerApi::Operation;

namespace {

enum class Request { install, uninstall };

class FilesetStatusReportTest : public kiosktest::FilesetFixture {
protected:
    // The item's request of the kiosk ends in the status the daemon reports.
    void finish(qint64 id, Request request, FilesetStatus outcome, const std::optional<QString>& error = std::nullopt)
    {
        const auto model = statusOf(id);
        if (request == Request::install)
            model->requestInstallation();
        else
            model->requestUninstallation();
        model->updateStatus(outcome, error);
        ASSERT_TRUE(model->reportStatus());
    }
    QWidget* dialog(const QString& route) const { return navigator->pageNamed(route); }
};

TEST_F(FilesetStatusReportTest, EachOutcomeIsAnnouncedOnceInTheBarOrADialog)
{
    struct Case {
        const char* what;
        Request request;
        FilesetStatus outcome;
        std::optional<QString> error;
        bool update;
        QString message;
        std::optional<SnackBarType> type;
        QString route;
        bool retry;
    };
    const QString later = QStringLiteral(". Please try again later or contact your Administrator");
    const QList<Case> cases = {
        { "installed", Request::install, FilesetStatus::installed, std::nullopt, false,
          "Editor successfully installed", SnackBarType::success, {}, false },
        { "update installed", Request::install, FilesetStatus::installed, std::nullopt, true,
          "Editor successfully scheduled for installation", SnackBarType::success, {}, false },
        { "uninstalled", Request::uninstall, FilesetStatus::notInstalled, std::nullopt, false,
          "Editor successfully uninstalled", SnackBarType::success, {}, false },
        { "install failed", Request::install, FilesetStatus::installationError, QStringLiteral("disk full"), false,
          "Installation of Editor failed: disk full" + later, SnackBarType::error, {}, false },
        { "install failed without text", Request::install, FilesetStatus::installationError, std::nullopt, false,
          "Installation of Editor failed: " + later, SnackBarType::error, {}, false },
        { "uninstall failed", Request::uninstall, FilesetStatus::uninstallationError, QStringLiteral("in use"), false,
          "Uninstallation of Editor failed: in use" + later, SnackBarType::error, {}, false },
        { "install timed out", Request::install, FilesetStatus::timeout, QStringLiteral("ignored"), false,
          "Installation of Editor failed: Installation timeout expired" + later, SnackBarType::error, {}, false },
        { "uninstall timed out", Request::uninstall, FilesetStatus::timeout, std::nullopt, false,
          "Uninstallation of Editor failed: Uninstallation timeout expired" + later, SnackBarType::error, {}, false },
        { "store error after an install", Request::install, FilesetStatus::appStoreFatalError, std::nullopt, false, {},
          std::nullopt, kInstallationFailedModalRoute, true },
        { "store error after an uninstall", Request::uninstall, FilesetStatus::appStoreFatalError, std::nullopt, false,
          {}, std::nullopt, kInstallationFailedModalRoute, false },
        { "enrolment missing", Request::install, FilesetStatus::mdmEnrollmentMissing, std::nullopt, false, {},
          std::nullopt, kInstallationFailedModalRoute, false },
        { "no vpp user", Request::install, FilesetStatus::appStoreNoVppUser, std::nullopt, false, {}, std::nullopt,
          kVppLicenseNeededModalRoute, false },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        offer(id, QStringLiteral("Editor"), FilesetStatus::notInstalled).update = c.update;
        republish();
        finish(id, c.request, c.outcome, c.error);
        reportFilesetStatus(home, item(id));
        EXPECT_EQ(shownMessage(), c.message);
        EXPECT_EQ(shownMessageType(), c.type);
        if (c.route.isEmpty()) {
            EXPECT_EQ(navigator->depth(), 1);
        } else {
            ASSERT_EQ(navigator->currentRouteName(), c.route);
            auto* failed = qobject_cast<InstallationFailedModal*>(dialog(c.route));
            if (failed) {
                EXPECT_EQ(failed->retryButton() != nullptr, c.retry);
            }
        }
        // Once: the next report of the same item adds nothing.
        EXPECT_FALSE(statusOf(id)->reportStatus());
        reportFilesetStatus(home, item(id));
        EXPECT_EQ(messages().waiting(), 0);
        EXPECT_EQ(navigator->depth(), c.route.isEmpty() ? 1 : 2);

        closeMessages();
        if (!c.route.isEmpty())
            navigator->pop();
        bvtest::drainEvents();
        ++id;
    }
    EXPECT_EQ(openReportDialogCount(), 0);
}

TEST_F(FilesetStatusReportTest, AnItemWithoutAFinishedRequestIsNotAnnounced)
{
    // The daemon's own change of an item the kiosk did not ask for.
    offer(1, QStringLiteral("Editor"), FilesetStatus::notInstalled);
    statusOf(1)->updateStatus(FilesetStatus::installed, std::nullopt);
    reportFilesetStatus(home, item(1));
    EXPECT_EQ(shownMessage(), QString());
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(FilesetStatusReportTest, ASecondDialogOpenWithTheFirstHasATransparentBackdrop)
{
    offer(1, QStringLiteral("Editor"));
    offer(2, QStringLiteral("Viewer"));
    offer(3, QStringLiteral("Reader"));
    finish(1, Request::install, FilesetStatus::invalid);
    finish(2, Request::install, FilesetStatus::appStoreVppUserIsRetired);
    reportFilesetStatus(home, item(1));
    reportFilesetStatus(home, item(2));
    QWidget* first = dialog(kInstallationFailedModalRoute);
    QWidget* second = dialog(kVppLicenseNeededModalRoute);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(navigator->backdropOf(first), Backdrop::standard);
    EXPECT_EQ(navigator->backdropOf(second), Backdrop::transparent);
    EXPECT_EQ(openReportDialogCount(), 2);

    QTest::mouseClick(static_cast<FilesetFailureDialog*>(second)->cancelButton(), Qt::LeftButton);
    QTest::mouseClick(static_cast<FilesetFailureDialog*>(first)->closeButton(), Qt::LeftButton);
    EXPECT_EQ(openReportDialogCount(), 0);
    bvtest::drainEvents();

    finish(3, Request::install, FilesetStatus::appStoreNotEnoughLicenses);
    reportFilesetStatus(home, item(3));
    QWidget* third = dialog(kInstallationFailedModalRoute);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(navigator->backdropOf(third), Backdrop::standard);
}

TEST_F(FilesetStatusReportTest, TheRetryOfTheDialogInstallsAgainAndTellsAFailedSend)
{
    offer(5, QStringLiteral("Editor"));
    finish(5, Request::install, FilesetStatus::invalid);
    reportFilesetStatus(home, item(5));
    auto* modal = qobject_cast<InstallationFailedModal*>(dialog(kInstallationFailedModalRoute));
    ASSERT_NE(modal, nullptr);
    ASSERT_NE(modal->retryButton(), nullptr);
    api->setFailure(Operation::installFileset, ServerApiException(QStringLiteral("Failed to write message to bvcld")));
    QTest::mouseClick(modal->retryButton(), Qt::LeftButton);
    EXPECT_EQ(api->installs(), QList<qint64> { 5 });
    EXPECT_EQ(shownMessage(),
              QStringLiteral("Installation of Editor failed. Please try again later or contact your Administrator"));
    EXPECT_EQ(navigator->depth(), 1);

    // Sent: the new status comes with the next state; nothing is told now.
    closeMessages();
    api->clearFailure(Operation::installFileset);
    finish(5, Request::install, FilesetStatus::appStoreFatalError);
    reportFilesetStatus(home, item(5));
    modal = qobject_cast<InstallationFailedModal*>(dialog(kInstallationFailedModalRoute));
    ASSERT_NE(modal, nullptr);
    QTest::mouseClick(modal->retryButton(), Qt::LeftButton);
    EXPECT_EQ(api->installs(), (QList<qint64> { 5, 5 }));
    EXPECT_EQ(statusOf(5)->status(), FilesetStatus::pendingInstallation);
    EXPECT_EQ(shownMessage(), QString());
}

} // namespace
