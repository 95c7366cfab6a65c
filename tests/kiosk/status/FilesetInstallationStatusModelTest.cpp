// The install status of a catalogue item: the daemon's reports, the kiosk's own requests, what
// is reported to the user, and the texts of the errors.

#include "kiosk/status/FilesetInstallationStatusModel.h"

#include "kiosk/l10n/Translate.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

using kiosk::FilesetInstallability;
using kiosk::FilesetInstallationStatusModel;
using kiosk::FilesetStatus;
using kiosk::protocol::KioskFilesetStatus;

namespace {

enum class Action { none, install, reinstall, uninstall, lostConnection };

struct Step {
    // A daemon report, mapped as the daemon client maps it; or, with no report, the action.
    std::optional<KioskFilesetStatus> report;
    Action action = Action::none;
    // What the screens show afterwards.
    FilesetStatus shown;
};

struct Flow {
    const char* name;
    KioskFilesetStatus firstReport;
    std::vector<Step> steps;
    bool reported;
};

Step report(KioskFilesetStatus status, FilesetStatus shown)
{
    return Step { status, Action::none, shown };
}

Step act(Action action, FilesetStatus shown)
{
    return Step { std::nullopt, action, shown };
}

void apply(FilesetInstallationStatusModel& model, const Step& step)
{
    if (step.report) {
        model.updateStatus(kiosk::filesetStatusFromKiosk(*step.report), QStringLiteral("daemon error"));
        return;
    }
    switch (step.action) {
    case Action::install:
        model.requestInstallation();
        break;
    case Action::reinstall:
        model.requestReinstallation();
        break;
    case Action::uninstall:
        model.requestUninstallation();
        break;
    case Action::lostConnection:
        model.resetPendingOperation();
        break;
    case Action::none:
        break;
    }
}

TEST(FilesetInstallationStatusModelTest, FlowsOfOneItem)
{
    using S = KioskFilesetStatus;
    using F = FilesetStatus;
    const std::vector<Flow> flows = {
        { "install, then the daemon reports it installed", S::notInstalled,
          { act(Action::install, F::pendingInstallation), report(S::notInstalled, F::pendingInstallation),
            report(S::downloading, F::pendingInstallation), report(S::installing, F::pendingInstallation),
            report(S::installed, F::installed) },
          true },
        { "install, then the installation fails", S::notInstalled,
          { act(Action::install, F::pendingInstallation), report(S::downloading, F::pendingInstallation),
            report(S::installFailed, F::installationError) },
          true },
        { "uninstall, with a stale report first", S::installed,
          { act(Action::uninstall, F::pendingUninstallation), report(S::installed, F::pendingUninstallation),
            report(S::uninstalling, F::pendingUninstallation), report(S::notInstalled, F::notInstalled) },
          true },
        { "the daemon installs on its own", S::notInstalled,
          { report(S::downloading, F::notInstalled), report(S::installed, F::installed) }, false },
        { "install, then the connection is lost", S::notInstalled,
          { act(Action::install, F::pendingInstallation), act(Action::lostConnection, F::notInstalled) }, false },
        { "a first report of a download is taken as it is", S::downloading,
          { report(S::installed, F::installed) }, true },
        // A state pushed before the daemon began the reinstall still says installed.
        { "reinstall, a stale installed keeps it pending", S::installed,
          { act(Action::reinstall, F::pendingInstallation), report(S::installed, F::pendingInstallation) }, false },
        { "reinstall, installing then installed ends it", S::installed,
          { act(Action::reinstall, F::pendingInstallation), report(S::installed, F::pendingInstallation),
            report(S::installing, F::pendingInstallation), report(S::installed, F::installed) },
          true },
        { "reinstall, a later failure is reported", S::installed,
          { act(Action::reinstall, F::pendingInstallation), report(S::installed, F::pendingInstallation),
            report(S::installFailed, F::installationError) },
          true },
        { "reinstall undone by a lost connection, then a plain install ends at installed", S::installed,
          { act(Action::reinstall, F::pendingInstallation), act(Action::lostConnection, F::notInstalled),
            act(Action::install, F::pendingInstallation), report(S::installed, F::installed) },
          true },
        { "reinstall, the daemon's reinstall status keeps it pending", S::installed,
          { act(Action::reinstall, F::pendingInstallation), report(S::reinstall, F::pendingInstallation),
            report(S::installed, F::installed) },
          true },
        { "a licence given maps to not installed", S::notInstalled,
          { report(S::appStoreLicenseAssociated, F::notInstalled) }, false },
        { "an uninstall undone by a lost connection", S::installed,
          { act(Action::uninstall, F::pendingUninstallation), act(Action::lostConnection, F::installed) }, false },
    };

    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        FilesetInstallationStatusModel model;
        EXPECT_EQ(model.status(), F::uninitialized);
        model.updateStatus(kiosk::filesetStatusFromKiosk(flow.firstReport), std::nullopt);
        EXPECT_FALSE(model.reportStatus());
        for (size_t index = 0; index < flow.steps.size(); ++index) {
            apply(model, flow.steps[index]);
            EXPECT_EQ(model.status(), flow.steps[index].shown) << "after step " << index;
        }
        EXPECT_EQ(model.reportStatus(), flow.reported);
        // A decisive report or a reset ends the request.
        if (model.status() != F::pendingInstallation && model.status() != F::pendingUninstallation) {
            EXPECT_FALSE(model.requestTime().has_value());
        }
    }
}

TEST(FilesetInstallationStatusModelTest, AnErrorWhilePendingKeepsTheDaemonsTextAndIsReportedOnce)
{
    FilesetInstallationStatusModel model;
    model.updateStatus(FilesetStatus::notInstalled, std::nullopt);
    model.requestInstallation();
    EXPECT_TRUE(model.requestTime().has_value());
    EXPECT_EQ(model.statusBeforeRequest(), FilesetStatus::notInstalled);

    model.updateStatus(FilesetStatus::appStoreNotEnoughLicenses, QStringLiteral("no licence left"));
    EXPECT_EQ(model.status(), FilesetStatus::appStoreNotEnoughLicenses);
    EXPECT_EQ(model.errorMessage(), QStringLiteral("no licence left"));
    EXPECT_TRUE(model.reportStatus());
    EXPECT_FALSE(model.requestTime().has_value());

    model.clearReportStatus();
    model.updateStatus(FilesetStatus::appStoreNotEnoughLicenses, QStringLiteral("another text"));
    EXPECT_FALSE(model.reportStatus());
    EXPECT_EQ(model.errorMessage(), QStringLiteral("no licence left"));

    // A new request clears the text.
    model.requestInstallation();
    EXPECT_FALSE(model.errorMessage().has_value());
}

TEST(FilesetInstallationStatusModelTest, ATimeoutHoldsUntilARequestAndCountsAsAnInstallErrorUnlessUninstalling)
{
    // Nothing in the daemon's statuses maps to a timeout; set as an error report would set it.
    FilesetInstallationStatusModel model;
    model.updateStatus(FilesetStatus::installed, std::nullopt);
    model.requestUninstallation();
    model.updateStatus(FilesetStatus::timeout, std::nullopt);
    EXPECT_EQ(model.status(), FilesetStatus::timeout);
    EXPECT_TRUE(model.isError());
    EXPECT_FALSE(model.isInstallError());
    // No request pending: the daemon's reports are ignored.
    model.updateStatus(FilesetStatus::installed, std::nullopt);
    EXPECT_EQ(model.status(), FilesetStatus::timeout);

    model.requestInstallation();
    model.updateStatus(FilesetStatus::timeout, std::nullopt);
    EXPECT_TRUE(model.isInstallError());
}

TEST(FilesetInstallationStatusModelTest, ErrorSets)
{
    FilesetInstallationStatusModel model;
    model.updateStatus(FilesetStatus::uninstallationError, std::nullopt);
    EXPECT_TRUE(model.isError());
    EXPECT_FALSE(model.isInstallError());

    EXPECT_EQ(kiosk::installErrorStatuses().size(), 10u);
    EXPECT_EQ(kiosk::installErrorStatuses().front(), FilesetStatus::invalid);
    EXPECT_EQ(kiosk::installErrorStatuses().back(), FilesetStatus::installationError);
    EXPECT_EQ(kiosk::allErrorStatuses().size(), 12u);
    EXPECT_EQ(kiosk::allErrorStatuses().back(), FilesetStatus::timeout);
    for (FilesetStatus status : { FilesetStatus::uninitialized, FilesetStatus::installed, FilesetStatus::notInstalled,
                                  FilesetStatus::pendingInstallation, FilesetStatus::installationRequestSent })
        EXPECT_FALSE(kiosk::isErrorStatus(status)) << kiosk::toText(status).toStdString();
}

TEST(FilesetInstallationStatusModelTest, EveryDaemonStatusHasItsRowInTheMap)
{
    using S = KioskFilesetStatus;
    using F = FilesetStatus;
    const std::vector<std::pair<S, F>> expected = {
        { S::notInstalled, F::notInstalled },
        { S::waitingForInstallation, F::pendingInstallation },
        { S::downloading, F::pendingInstallation },
        { S::installing, F::pendingInstallation },
        { S::installed, F::installed },
        { S::uninstalling, F::pendingUninstallation },
        { S::reinstall, F::pendingInstallation },
        { S::installFailed, F::installationError },
        { S::appStoreVppUserNotAssociated, F::appStoreVppUserNotAssociated },
        { S::appStoreFatalError, F::appStoreFatalError },
        { S::appStoreLicenseAssociated, F::notInstalled },
        { S::appStoreNotEnoughLicenses, F::appStoreNotEnoughLicenses },
        { S::appStoreNoLicenseNeeded, F::pendingInstallation },
        { S::appStoreNoVppUser, F::appStoreNoVppUser },
        { S::appStoreVppUserRetired, F::appStoreVppUserIsRetired },
        { S::appStoreNoVppToken, F::appStoreNoVppToken },
        { S::appStoreInstalled, F::installed },
        { S::appStoreInstalling, F::pendingInstallation },
        { S::appStoreAssetNotDeviceAssignable, F::appStoreAssetNotDeviceAssignable },
        { S::waitingForDownload, F::pendingInstallation },
        { S::mdmEnrollmentMissing, F::mdmEnrollmentMissing },
        { S::mdmOsUpdatePreparing, F::pendingInstallation },
        { S::invalid, F::invalid },
    };
    EXPECT_EQ(kiosk::filesetStatusMap().size(), expected.size());
    for (const auto& [daemon, shown] : expected)
        EXPECT_EQ(kiosk::filesetStatusFromKiosk(daemon), shown) << kiosk::protocol::toText(daemon).toStdString();
}

TEST(FilesetInstallationStatusModelTest, ErrorTextsInTheThreeLanguages)
{
    const kiosk::TranslateEn english;
    const kiosk::TranslateDe german;
    const kiosk::TranslateFr french;
    struct Row {
        FilesetStatus status;
        std::optional<FilesetStatus> before;
        std::optional<FilesetInstallability> installability;
        std::optional<FilesetInstallability> uninstallability;
        const char* english;
        const char* german;
        const char* french;
    };
    const std::vector<Row> rows = {
        { FilesetStatus::installationError, {}, FilesetInstallability::dependencyIsNotInstallable, {},
          "Fileset has an uninstallable dependency", "Das Fileset weist eine nicht installierbare Abhängigkeit auf.",
          "Une dépendance de cet élément ne peut pas être installée." },
        // The installability cases come before the status, even for a status that is no error.
        { FilesetStatus::installed, {}, {}, FilesetInstallability::dependentIsInstalled,
          "Dependent fileset is still installed", "Der abhängige Dateisatz ist noch installiert.",
          "Un élément dépendant est toujours installé." },
        { FilesetStatus::installationError, {}, {}, {}, "Installation failed", "Installation fehlgeschlagen",
          "Échec de l'installation" },
        { FilesetStatus::appStoreAssetNotDeviceAssignable, {}, {}, {},
          "Asset is not assignable. It should be assigned to a user.",
          "Anlage ist nicht zuweisbar. Es sollte einem Nutzer zugewiesen werden.",
          "Cet élément ne peut pas être associé à l'appareil, il doit être associé à un utilisateur." },
        { FilesetStatus::appStoreVppUserIsRetired, {}, {}, {}, "Acquired (but your VPP account was retired)",
          "Erworben (Jedoch wurde Ihr VPP-Konto deaktiviert).", "Compte VPP désactivé" },
        { FilesetStatus::invalid, {}, {}, {}, "An unknown error has occurred.", "Ein unbekannter Fehler ist aufgetreten.",
          "Une erreur inconnue s'est produite." },
        { FilesetStatus::uninstallationError, {}, {}, {}, "Uninstallation failed", "Deinstallation fehlgeschlagen",
          "Échec de la désinstallation" },
        { FilesetStatus::timeout, FilesetStatus::installed, {}, {}, "Uninstallation timeout expired",
          "Abbruch! Zeitüberschreitung bei der Deinstallation.", "La demande de désinstallation n'a pas abouti" },
        { FilesetStatus::timeout, FilesetStatus::notInstalled, {}, {}, "Installation timeout expired",
          "Abbruch! Zeitüberschreitung bei der Installation.", "La demande d'installation n'a pas abouti" },
    };
    for (const Row& row : rows) {
        FilesetInstallationStatusModel model;
        if (row.before) {
            model.updateStatus(*row.before, std::nullopt);
            if (*row.before == FilesetStatus::installed)
                model.requestUninstallation();
            else
                model.requestInstallation();
            model.updateStatus(row.status, std::nullopt);
        } else {
            model.updateStatus(row.status, std::nullopt);
        }
        ASSERT_EQ(model.status(), row.status);
        EXPECT_EQ(getInstallationErrorMessage(model, row.installability, row.uninstallability, english),
                  QString::fromUtf8(row.english));
        EXPECT_EQ(getInstallationErrorMessage(model, row.installability, row.uninstallability, german),
                  QString::fromUtf8(row.german));
        EXPECT_EQ(getInstallationErrorMessage(model, row.installability, row.uninstallability, french),
                  QString::fromUtf8(row.french));
    }

    FilesetInstallationStatusModel pending;
    pending.updateStatus(FilesetStatus::pendingInstallation, std::nullopt);
    try {
        getInstallationErrorMessage(pending, std::nullopt, std::nullopt, english);
        FAIL() << "no error for a pending status";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Unexpected installation error status FilesetStatus.pendingInstallation");
    }
}

TEST(FilesetInstallationStatusModelTest, TheAdjusterKeepsOneModelPerRevision)
{
    kiosk::FilesetInstallationStatusAdjuster adjuster;
    const auto model = adjuster.installationStatus(42);
    EXPECT_EQ(model->status(), FilesetStatus::uninitialized);
    model->updateStatus(FilesetStatus::installed, std::nullopt);
    EXPECT_EQ(adjuster.installationStatus(42), model);
    EXPECT_EQ(adjuster.installationStatus(43)->status(), FilesetStatus::uninitialized);
}

} // namespace
