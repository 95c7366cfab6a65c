#include "kiosk/filesets/FilesetStatusReport.h"

#include "kiosk/api/ServerApi.h"
#include "kiosk/async/Futures.h"
#include "kiosk/filesets/FilesetTexts.h"
#include "kiosk/filesets/InstallationFailedModal.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/Texts.h"

#include <QPointer>

namespace kiosk {

namespace {

int g_openDialogs = 0;

// The backdrop of the next report dialog, counted open until its future completes.
Backdrop openReportDialog()
{
    return g_openDialogs++ > 0 ? Backdrop::transparent : Backdrop::standard;
}

void countClosed(QFuture<bool> closed)
{
    whenFinished(closed, [](QFuture<bool>) { --g_openDialogs; });
}

// The retry of the failed-installation dialog: a new install of the item; a request that cannot
// be sent is told in the message bar.
InstallationFailedModal::RetryAction retryInstallation(QWidget* context)
{
    QPointer<Navigator> navigator = navigatorFor(context);
    return [navigator](const FilesetModelBase& item) {
        ServerApi& api = ServiceRegistry::instance().get<ServerApi>();
        const QString title = item.title;
        whenFinished(api.installFileset(item.filesetRevisionId), [navigator, title](QFuture<std::optional<QString>> sent) {
            try {
                sent.waitForFinished();
            } catch (const ServerApiException&) {
                if (navigator)
                    showSnackBar(navigator, filesetTexts::installationFailed(navigator, title), SnackBarType::error);
            }
        });
    };
}

} // namespace

void reportFilesetStatus(QWidget* context, const FilesetModelBase& item)
{
    const std::shared_ptr<FilesetInstallationStatusModel>& model = item.statusModel;
    if (!model || !model->reportStatus())
        return;
    // Cleared first: whatever the announcement sets off, it is made once.
    model->clearReportStatus();

    const Translate& translate = activeTranslate(context);
    const bool uninstallation = model->statusBeforeRequest() == FilesetStatus::installed;
    const FilesetStatus status = model->status();

    if (!model->isError()) {
        QString text;
        if (uninstallation)
            text = translate.appUninstallationSuccessful(item.title);
        else if (item.type == FilesetType::update)
            text = translate.appUpdateInstallationSuccessful(item.title);
        else
            text = translate.appInstallationSuccessful(item.title);
        showSnackBar(context, text, SnackBarType::success);
        return;
    }

    if (status == FilesetStatus::installationError || status == FilesetStatus::uninstallationError
        || status == FilesetStatus::timeout) {
        // A time-out is told by the kind of request that timed out.
        const QString error = status == FilesetStatus::timeout
            ? getInstallationErrorMessage(*model, std::nullopt, std::nullopt, translate)
            : model->errorMessage().value_or(QString());
        const QString text = uninstallation ? translate.appUninstallationFailedWithError(item.title, error)
                                            : translate.appInstallationFailedWithError(item.title, error);
        showSnackBar(context, text, SnackBarType::error);
        return;
    }

    if (opensInstallationFailedModal(status)) {
        InstallationFailedModal::RetryAction retry;
        if (!uninstallation)
            retry = retryInstallation(context);
        countClosed(showInstallationFailedModal(context, item, std::move(retry), openReportDialog()));
    } else if (opensVppLicenseNeededModal(status)) {
        countClosed(showVppLicenseNeededModal(context, item, QString(), openReportDialog()));
    }
}

int openReportDialogCount()
{
    return g_openDialogs;
}

} // namespace kiosk
