#pragma once

// The two dialogs that tell why an installation failed: InstallationFailedModal for failures an
// administrator or a retry can resolve, VppLicenseNeededModal for volume-purchase apps whose user
// has to join the organisation's programme first. Each keeps the message of the status it was
// opened for, and closes by itself once the item is installed or not installed.

#include "kiosk/async/Stream.h"
#include "kiosk/filesets/InstallationFailedUtils.h"
#include "kiosk/navigation/Navigator.h"

#include <QFrame>
#include <QFuture>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace kiosk {

inline const QString kInstallationFailedModalRoute = QStringLiteral("installationFailedModalRoute");
inline const QString kVppLicenseNeededModalRoute = QStringLiteral("vppLicenseNeededModalRoute");

// What the two dialogs share: the close button, the title row, the item's icon beside the text,
// the buttons, and the watch on the item's status.
class FilesetFailureDialog : public QFrame {
    Q_OBJECT
public:
    const FilesetModelBase& item() const { return m_item; }
    // The text beside the icon, as the user reads it.
    QString contentText() const;
    QString titleText() const;
    QToolButton* closeButton() const { return m_close; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    FilesetFailureDialog(FilesetModelBase item, QWidget* parent);
    ~FilesetFailureDialog() override;

    // Builds the drawing; the content is rich text of escaped parts.
    void build(const QString& iconAsset, const QColor& iconTint, const QString& title, const QString& contentHtml,
               int contentWidth, QPushButton* extraButton);

    const InstallationErrorMessage& message() const { return m_message; }

private:
    FilesetModelBase m_item;
    InstallationErrorMessage m_message;
    QLabel* m_title = nullptr;
    QLabel* m_content = nullptr;
    QToolButton* m_close = nullptr;
    QPushButton* m_cancel = nullptr;
    StreamSubscription m_updates;
};

class InstallationFailedModal : public FilesetFailureDialog {
    Q_OBJECT
public:
    using RetryAction = std::function<void(const FilesetModelBase&)>;

    // "Try Again" is offered when the item's status can be retried and a retry action is given.
    InstallationFailedModal(FilesetModelBase item, RetryAction retry, QWidget* parent = nullptr);

    // Null when "Try Again" is not offered.
    QPushButton* retryButton() const { return m_retryButton; }

private:
    RetryAction m_retry;
    QPushButton* m_retryButton = nullptr;
};

class VppLicenseNeededModal : public FilesetFailureDialog {
    Q_OBJECT
public:
    // The text is kept and not shown.
    VppLicenseNeededModal(FilesetModelBase item, QString text, QWidget* parent = nullptr);

private:
    QString m_text;
};

// Open the dialogs in the page stack of the context; true when "Try Again" was pressed while
// connected, false when closed.
QFuture<bool> showInstallationFailedModal(QWidget* context, FilesetModelBase item,
                                          InstallationFailedModal::RetryAction retry,
                                          Backdrop backdrop = Backdrop::standard);
QFuture<bool> showVppLicenseNeededModal(QWidget* context, FilesetModelBase item, QString text,
                                        Backdrop backdrop = Backdrop::standard);

} // namespace kiosk
