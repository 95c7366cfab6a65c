#include "kiosk/filesets/FilesetActions.h"

#include "kiosk/api/ServerApi.h"
#include "kiosk/filesets/FilesetAction.h"
#include "kiosk/filesets/FilesetAssets.h"
#include "kiosk/filesets/FilesetTexts.h"
#include "kiosk/filesets/ProgressIndicator.h"
#include "kiosk/filesets/StoreLink.h"
#include "kiosk/log/KioskLog.h"
#include "kiosk/navigation/DialogResult.h"
#include "kiosk/navigation/PageFutures.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/ConnectionCheck.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kiosk {

namespace {

PrefixLogger& log()
{
    static PrefixLogger logger = getPrefixLogger(QStringLiteral("[Fileset Actions] "));
    return logger;
}

// Calls back with the finished future while the control is still placed on a page of the stack.
template <typename T, typename Callback>
void whenFinishedPlaced(QWidget* control, QFuture<T> future, Callback&& callback)
{
    whenFinished(std::move(future),
                 [control = QPointer<QWidget>(control), callback = std::forward<Callback>(callback)](
                     QFuture<T> finished) mutable {
                     if (isPlaced(control))
                         callback(finished);
                 });
}

} // namespace

FilesetStatus displayedFilesetStatus(const FilesetModelBase& item)
{
    const FilesetStatus status = item.status();
    if (status == FilesetStatus::installed && item.updateAvailable)
        return FilesetStatus::notInstalled;
    return status;
}

FilesetActions::FilesetActions(FilesetModelBase item, Options options, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_options(std::move(options))
    , m_api(ServiceRegistry::instance().find<ServerApi>())
    , m_status(displayedFilesetStatus(m_item))
{
    initFilesetAssets();
    if (!m_api)
        (void)ServiceRegistry::instance().get<ServerApi>();
    setObjectName(QStringLiteral("FilesetActions"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    redraw();
}

void FilesetActions::setItem(FilesetModelBase item)
{
    m_item = std::move(item);
    setStatus(displayedFilesetStatus(m_item));
}

void FilesetActions::setStatus(FilesetStatus status)
{
    const bool changed = status != m_status;
    m_status = status;
    redraw();
    if (changed)
        emit statusChanged(status);
}

QString FilesetActions::label() const
{
    if (m_action)
        return m_action->model().label;
    return filesetTexts::requesting(this);
}

QList<SplitButtonModel> FilesetActions::getSplitActions(FilesetStatus status)
{
    QList<SplitButtonModel> entries;
    if (!m_options.withMenu)
        return entries;
    const std::optional<QString>& store = m_item.itunesStoreUrl;
    if (m_item.isVpp && store && !store->isEmpty()) {
        QPointer<FilesetActions> self(this);
        const QString address = *store;
        entries.append({ filesetTexts::goToAppStore(this), assets::kLaunchIcon, [self, address]() {
                            if (self)
                                openStoreAddress(self, address);
                        } });
    }
    if (m_item.isVpp)
        return entries;
    const bool installError = m_item.statusModel && m_item.statusModel->isInstallError();
    if (status == FilesetStatus::uninstallationError || status == FilesetStatus::installed || installError) {
        QPointer<FilesetActions> self(this);
        entries.append({ filesetTexts::reinstall(this), assets::kResetIcon, [self]() {
                            if (self)
                                self->_installOrReinstall(InstallMode::reinstall);
                        } });
    }
    return entries;
}

void FilesetActions::redraw()
{
    const KioskTheme& theme = themeOf(this);
    const bool connected = isConnectedForActions(*m_api);
    QPointer<FilesetActions> self(this);
    FilesetAction::Options action;
    action.compact = m_options.compact;

    switch (m_status) {
    case FilesetStatus::installationRequestSent:
    case FilesetStatus::uninstallationRequestSent: {
        QHBoxLayout* layout = replaceContent();
        layout->addWidget(new CircularProgressIndicator(32, m_content));
        auto* requesting = new QLabel(filesetTexts::requesting(this), m_content);
        requesting->setObjectName(QStringLiteral("FilesetActionsRequesting"));
        requesting->setFont(theme.font(theme.textSizes.bodyMedium));
        layout->addWidget(requesting);
        m_content->show();
        return;
    }
    case FilesetStatus::installed:
    case FilesetStatus::uninstallationError: {
        action.entries = getSplitActions(m_status);
        const bool showIcon = m_options.showIcons && action.entries.isEmpty();
        action.model = FilesetActionModel::uninstall(theme, filesetTexts::uninstall(this),
                                                     showIcon ? std::optional(assets::kTrashCanIcon) : std::nullopt);
        if (!connected || m_item.uninstallability == FilesetInstallability::uninstallable)
            action.action = [self]() {
                if (self)
                    self->_confirmUninstall();
            };
        action.secondaryStyle = true;
        break;
    }
    case FilesetStatus::pendingInstallation:
        action.entries = getSplitActions(m_status);
        action.model = FilesetActionModel::pending(theme, filesetTexts::requested(this));
        action.secondaryStyle = true;
        break;
    case FilesetStatus::pendingUninstallation:
        action.model = FilesetActionModel::pending(theme, filesetTexts::uninstalling(this));
        break;
    default: {
        const bool enabled = !connected || m_item.installability == FilesetInstallability::installable;
        action.entries = getSplitActions(m_status);
        action.model = FilesetActionModel::install(theme, filesetTexts::install(this),
                                                   m_options.showIcons ? std::optional(assets::kDownloadIcon)
                                                                       : std::nullopt,
                                                   enabled);
        if (enabled)
            action.action = [self]() {
                if (self)
                    self->_installOrReinstall(InstallMode::install);
            };
        action.secondaryStyle = connected && m_item.installability == FilesetInstallability::deviceRequiresMDMEnrolment;
        break;
    }
    }
    // The same action again keeps its button (an owner redraws every card at every refresh); the
    // store address is the one thing its menu holds that the options do not show.
    if (m_action && m_action->drawsAlike(action) && m_drawnStoreUrl == m_item.itunesStoreUrl)
        return;
    m_drawnStoreUrl = m_item.itunesStoreUrl;
    QHBoxLayout* layout = replaceContent();
    m_action = new FilesetAction(std::move(action), m_content);
    layout->addWidget(m_action);
    m_content->show();
}

QHBoxLayout* FilesetActions::replaceContent()
{
    // The old drawing may be the sender of the press that led here: it goes once the event
    // loop runs.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_action = nullptr;
    m_content = new QWidget(this);
    auto* layout = new QHBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    this->layout()->addWidget(m_content);
    return layout;
}

void FilesetActions::_installOrReinstall(InstallMode mode)
{
    setStatus(FilesetStatus::installationRequestSent);
    const qint64 id = m_item.filesetRevisionId;
    QFuture<void> request = mode == InstallMode::install
        ? m_api->installFileset(id).then(QtFuture::Launch::Sync, [](const std::optional<QString>&) { })
        : m_api->reinstallFileset(id);
    whenSent(request, FilesetStatus::pendingInstallation, FilesetStatus::notInstalled,
             filesetTexts::installationRequested(this), filesetTexts::installationFailed(this, m_item.title));
}

void FilesetActions::_confirmUninstall()
{
    whenFinishedPlaced(this, showConfirmUninstallation(this, m_item.title), [this](QFuture<bool> confirmed) {
        if (confirmed.result())
            _uninstall();
    });
}

void FilesetActions::_uninstall()
{
    setStatus(FilesetStatus::uninstallationRequestSent);
    whenSent(m_api->uninstallFileset(m_item.filesetRevisionId), FilesetStatus::pendingUninstallation,
             FilesetStatus::installed, filesetTexts::uninstallationRequested(this),
             filesetTexts::uninstallationFailed(this, m_item.title));
}

void FilesetActions::whenSent(QFuture<void> request, FilesetStatus sent, FilesetStatus refused,
                              const QString& successText, const QString& failureText)
{
    whenFinishedPlaced(this, request, [this, sent, refused, successText, failureText](QFuture<void> finished) {
        try {
            finished.waitForFinished();
        } catch (const ServerApiDeviceLockedException&) {
            if (m_options.onDeviceLocked)
                m_options.onDeviceLocked();
            return;
        } catch (const ServerApiException&) {
            // Nothing was sent: the item is as it was.
            setStatus(refused);
            showSnackBar(this, failureText, SnackBarType::error);
            return;
        } catch (...) {
            if (log().isLoggable(LogLevel::severe))
                log().e(QStringLiteral("Request for fileset ") + QString::number(m_item.filesetRevisionId)
                        + QStringLiteral(" failed: ") + errorText(std::current_exception()));
            return;
        }
        setStatus(sent);
        showSnackBar(this, successText, SnackBarType::success);
    });
}

// ---- The confirmation ------------------------------------------------------------------------

namespace {

class ConfirmUninstallationDialog : public QFrame {
public:
    ConfirmUninstallationDialog(const QString& title, QWidget* parent)
        : QFrame(parent)
    {
        setObjectName(QStringLiteral("ConfirmUninstallationDialog"));
        const KioskTheme& theme = themeOf(parent);
        setStyleSheet(QStringLiteral("QFrame#ConfirmUninstallationDialog { background: %1; border-radius: %2px; }")
                          .arg(theme.colorScheme.surface.name())
                          .arg(theme.dialogCornerRadius));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(16);

        auto* heading = new QLabel(this);
        heading->setObjectName(QStringLiteral("ConfirmUninstallationTitle"));
        heading->setTextFormat(Qt::RichText);
        heading->setText(filesetTexts::uninstallTitlePrefix(parent).toHtmlEscaped() + QStringLiteral("<b>")
                         + title.toHtmlEscaped() + QStringLiteral("</b>"));
        heading->setFont(theme.font(theme.textSizes.titleLarge));
        layout->addWidget(heading);

        auto* question = new QLabel(filesetTexts::uninstallQuestion(parent, title), this);
        question->setObjectName(QStringLiteral("ConfirmUninstallationQuestion"));
        question->setTextFormat(Qt::PlainText);
        question->setWordWrap(true);
        question->setMinimumWidth(480);
        question->setFont(theme.font(theme.textSizes.bodyMedium));
        layout->addWidget(question);

        auto* cancel = new QPushButton(filesetTexts::cancel(parent), this);
        cancel->setObjectName(QStringLiteral("ConfirmUninstallationCancel"));
        cancel->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 6px 16px; color: %1;"
                                             " background: transparent; }")
                                  .arg(theme.colorScheme.primary.name()));
        auto* confirm = new QPushButton(filesetTexts::confirmUninstall(parent), this);
        confirm->setObjectName(QStringLiteral("ConfirmUninstallationConfirm"));
        confirm->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 6px 16px;"
                                              " color: %1; background: transparent; }")
                                   .arg(theme.colorScheme.error.name()));
        auto* buttons = new QHBoxLayout();
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        buttons->addWidget(confirm);
        layout->addLayout(buttons);

        connect(cancel, &QPushButton::clicked, this, [this]() { closeDialog(this, false); });
        connect(confirm, &QPushButton::clicked, this, [this]() {
            checkConnection(this, [this]() { closeDialog(this, true); });
        });
    }
};

} // namespace

QFuture<bool> showConfirmUninstallation(QWidget* context, const QString& title)
{
    Navigator* navigator = navigatorFor(context);
    if (!navigator)
        return readyFuture(false);
    return showDialog(*navigator, new ConfirmUninstallationDialog(title, navigator), kConfirmUninstallationRoute);
}

} // namespace kiosk
