#pragma once

// The install, uninstall and reinstall control of one item, on every catalogue card and in the
// top bar of the details page. It shows the item's status as one action (Install, Uninstall, a
// disabled "Requested" or "Uninstalling...", or a progress indicator while a request is being
// sent), optionally with a menu of further actions (Reinstall, Go to App Store), asks before an
// uninstall, sends the request through the ServerApi and tells the outcome of the send in the
// message bar.
//
// The owner hands the control a fresh item with setItem whenever it redraws; the status shown
// then follows the item again, so the control's own changes last until the next daemon state.

#include "kiosk/models/FilesetActionModel.h"
#include "kiosk/models/FilesetModels.h"
#include "kiosk/status/FilesetStatus.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;

namespace kiosk {

class FilesetAction;
class ServerApi;

// The item's status, except that an installed item with an update available shows as not
// installed, so that Install is offered.
FilesetStatus displayedFilesetStatus(const FilesetModelBase& item);

class FilesetActions : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The actions' icons (download, trash can).
        bool showIcons = true;
        bool compact = false;
        // Run when an operation reports a locked or missing device.
        std::function<void()> onDeviceLocked;
        // Reinstall and Go to App Store in a menu beside the main action.
        bool withMenu = true;
    };

    FilesetActions(FilesetModelBase item, Options options, QWidget* parent = nullptr);

    // The owner redraws with a fresh item: the status shown is the item's again.
    void setItem(FilesetModelBase item);
    const FilesetModelBase& item() const { return m_item; }
    // The status the control shows.
    FilesetStatus status() const { return m_status; }

    // The drawn action; null while a request is being sent.
    FilesetAction* action() const { return m_action; }
    // The label shown: the action's, or "Requesting..." while a request is being sent.
    QString label() const;

    // The menu entries for a status: none without the menu; "Go to App Store" for a
    // volume-purchase app with a store address; for other items "Reinstall" when installed, after
    // a failed uninstall or after an install error.
    QList<SplitButtonModel> getSplitActions(FilesetStatus status);

    void _installOrReinstall(InstallMode mode);
    // Asks first; only a confirmed uninstall is sent.
    void _confirmUninstall();
    void _uninstall();

signals:
    void statusChanged(FilesetStatus status);

private:
    void setStatus(FilesetStatus status);
    void redraw();
    // A fresh, empty drawing in place of the old one.
    QHBoxLayout* replaceContent();
    // Runs the outcome of a sent request once it is known, unless the control has gone.
    void whenSent(QFuture<void> request, FilesetStatus sent, FilesetStatus refused, const QString& successText,
                  const QString& failureText);

    FilesetModelBase m_item;
    Options m_options;
    std::shared_ptr<ServerApi> m_api;
    FilesetStatus m_status;
    QWidget* m_content = nullptr;
    FilesetAction* m_action = nullptr;
    // The store address of the drawn action's menu.
    std::optional<QString> m_drawnStoreUrl;
};

// The confirmation before an uninstall: true when the user confirmed while connected (a press
// while not connected opens the connection-error dialog above it, and it stays).
QFuture<bool> showConfirmUninstallation(QWidget* context, const QString& title);

// The route name of the confirmation.
inline const QString kConfirmUninstallationRoute = QStringLiteral("confirmUninstallationModalRoute");

} // namespace kiosk
