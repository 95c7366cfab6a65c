#include "kiosk/filesets/InstallationFailedModal.h"

#include "kiosk/api/ServerApi.h"
#include "kiosk/async/Futures.h"
#include "kiosk/filesets/FilesetAssets.h"
#include "kiosk/filesets/FilesetTexts.h"
#include "kiosk/navigation/DialogResult.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/ConnectionCheck.h"
#include "kiosk/widgets/InertText.h"
#include "kiosk/widgets/NetworkImage.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kiosk {

namespace {

constexpr int kIconSize = 32;

QString bold(const QString& text)
{
    return QStringLiteral("<b>") + text.toHtmlEscaped() + QStringLiteral("</b>");
}

// Two paragraphs, the second 24 units below the first.
QString paragraphs(const QString& first, const QString& second)
{
    return QStringLiteral("<p style=\"margin:0\">") + first
        + QStringLiteral("</p><p style=\"margin-top:24px; margin-bottom:0\">") + second + QStringLiteral("</p>");
}

QString outlinedStyle(const KioskTheme& theme)
{
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 6px 20px; color: %1;"
                          " background: transparent; }")
        .arg(theme.colorScheme.primary.name());
}

} // namespace

FilesetFailureDialog::FilesetFailureDialog(FilesetModelBase item, QWidget* parent)
    : QFrame(parent)
    , m_item(std::move(item))
    , m_message(getErrorMessage(m_item, parent).value_or(InstallationErrorMessage()))
{
    initFilesetAssets();
    setObjectName(QStringLiteral("FilesetFailureDialog"));
    // The item installed or gone back to not installed: nothing is left to explain.
    if (const std::shared_ptr<ServerApi> api = ServiceRegistry::instance().find<ServerApi>()) {
        const std::shared_ptr<FilesetInstallationStatusModel> status = m_item.statusModel;
        m_updates = api->onUpdate().listen([this, status](const ServerUpdate& update) {
            if (update != ServerUpdate::appList || !status)
                return;
            if (status->status() == FilesetStatus::installed || status->status() == FilesetStatus::notInstalled) {
                m_updates.cancel();
                closeDialog(this, false);
            }
        });
    }
}

FilesetFailureDialog::~FilesetFailureDialog()
{
    m_updates.cancel();
}

void FilesetFailureDialog::build(const QString& iconAsset, const QColor& iconTint, const QString& title,
                                 const QString& contentHtml, int contentWidth, QPushButton* extraButton)
{
    const KioskTheme& theme = themeOf(parentWidget());
    setStyleSheet(QStringLiteral("QFrame#FilesetFailureDialog { background: %1; border-radius: %2px; }")
                      .arg(theme.colorScheme.surface.name())
                      .arg(theme.dialogCornerRadius));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 16, 24);
    layout->setSpacing(16);

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("FilesetFailureDialogClose"));
    m_close->setIcon(QIcon(renderSvgAsset(assets::kCloseIcon, QSize(kIconSize, kIconSize))));
    m_close->setIconSize(QSize(kIconSize, kIconSize));
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    layout->addWidget(m_close, 0, Qt::AlignRight);
    connect(m_close, &QToolButton::clicked, this, [this]() { closeDialog(this, false); });

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    titleRow->addWidget(new SvgIcon(iconAsset, QSize(kIconSize, kIconSize), iconTint, this));
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("FilesetFailureDialogTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(theme.font(theme.textSizes.titleLarge));
    titleRow->addWidget(m_title, 1);
    layout->addLayout(titleRow);

    auto* contentRow = new QHBoxLayout();
    contentRow->setSpacing(16);
    contentRow->addWidget(new CustomNetworkImage(assets::kAppIconPlaceholder, m_item.icon, m_item.iconData, kIconSize,
                                                 this),
                          0, Qt::AlignTop);
    m_content = new QLabel(this);
    m_content->setObjectName(QStringLiteral("FilesetFailureDialogContent"));
    m_content->setTextFormat(Qt::RichText);
    m_content->setText(contentHtml);
    m_content->setWordWrap(true);
    m_content->setFixedWidth(contentWidth);
    m_content->setFont(theme.font(theme.textSizes.bodyMedium));
    contentRow->addWidget(m_content, 1);
    layout->addLayout(contentRow);

    m_cancel = new QPushButton(filesetTexts::cancel(parentWidget()), this);
    m_cancel->setObjectName(QStringLiteral("FilesetFailureDialogCancel"));
    m_cancel->setStyleSheet(outlinedStyle(theme));
    connect(m_cancel, &QPushButton::clicked, this, [this]() { closeDialog(this, false); });
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    if (extraButton)
        buttons->addWidget(extraButton);
    layout->addLayout(buttons);
}

QString FilesetFailureDialog::contentText() const
{
    return plainTextOfHtml(m_content->text());
}

QString FilesetFailureDialog::titleText() const
{
    return m_title->text();
}

InstallationFailedModal::InstallationFailedModal(FilesetModelBase item, RetryAction retry, QWidget* parent)
    : FilesetFailureDialog(std::move(item), parent)
    , m_retry(std::move(retry))
{
    const KioskTheme& theme = themeOf(parent);
    // Offered only where a retry can help, and only with something to run.
    if (m_retry && isRetryStatus(this->item())) {
        m_retryButton = new QPushButton(filesetTexts::tryAgain(parent), this);
        m_retryButton->setObjectName(QStringLiteral("InstallationFailedRetry"));
        m_retryButton->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; padding: 6px 20px;"
                                                    " color: %2; background: %1; }")
                                         .arg(theme.colorScheme.primary.name(), theme.colorScheme.onPrimary.name()));
        connect(m_retryButton, &QPushButton::clicked, this, [this]() {
            checkConnection(this, [this]() {
                m_retry(this->item());
                closeDialog(this, true);
            });
        });
    }
    QString second;
    if (this->item().status() != FilesetStatus::installationError)
        second = bold(filesetTexts::errorPrefix(parent)) + QLatin1Char(' ');
    second += message().description.toHtmlEscaped();
    build(assets::kWarningIcon, theme.colorScheme.error, filesetTexts::installationFailedTitle(parent),
          paragraphs(message().title.toHtmlEscaped() + QLatin1Char(' ') + bold(this->item().title), second), 350,
          m_retryButton);
    setMinimumWidth(432 + 40);
}

VppLicenseNeededModal::VppLicenseNeededModal(FilesetModelBase item, QString text, QWidget* parent)
    : FilesetFailureDialog(std::move(item), parent)
    , m_text(std::move(text))
{
    const QString first = bold(this->item().title) + QLatin1Char(' ') + message().description.toHtmlEscaped();
    const QString html = message().note ? paragraphs(first, message().note->toHtmlEscaped())
                                        : QStringLiteral("<p style=\"margin:0\">") + first + QStringLiteral("</p>");
    build(assets::kEventsIcon, QColor(), message().title, html, 384, nullptr);
}

QFuture<bool> showInstallationFailedModal(QWidget* context, FilesetModelBase item,
                                          InstallationFailedModal::RetryAction retry, Backdrop backdrop)
{
    Navigator* navigator = navigatorFor(context);
    if (!navigator)
        return readyFuture(false);
    auto* modal = new InstallationFailedModal(std::move(item), std::move(retry), navigator);
    return showDialog(*navigator, modal, kInstallationFailedModalRoute, DialogOptions { backdrop, true });
}

QFuture<bool> showVppLicenseNeededModal(QWidget* context, FilesetModelBase item, QString text, Backdrop backdrop)
{
    Navigator* navigator = navigatorFor(context);
    if (!navigator)
        return readyFuture(false);
    auto* modal = new VppLicenseNeededModal(std::move(item), std::move(text), navigator);
    return showDialog(*navigator, modal, kVppLicenseNeededModalRoute, DialogOptions { backdrop, true });
}

} // namespace kiosk
