#pragma once

// The page of one catalogue item, pushed above the catalogue with the item's fileset revision id.
// It loads the item's details from the ServerApi once it is drawn and again on every appList
// update, hands each loaded item to the status report, and offers the item's actions in its top
// bar: install or uninstall, Reinstall and, for volume-purchase apps, Go to App Store. Only its
// Back button leaves it; a locked or missing device, or an item the daemon no longer offers,
// sends the user back to the catalogue.
//
// Loads may overlap; only the newest one writes its outcome, so a slow older load cannot put a
// stale item back on screen.

#include "kiosk/api/ServerApi.h"
#include "kiosk/async/Stream.h"
#include "kiosk/models/ApiErrorMessage.h"
#include "kiosk/models/FilesetModels.h"

#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace kiosk {

class FilesetAction;
class FilesetActions;
class FilesetDetails;

class DesktopFilesetDetailsScreen : public QWidget {
    Q_OBJECT
public:
    explicit DesktopFilesetDetailsScreen(qint64 revisionId, QWidget* parent = nullptr);
    ~DesktopFilesetDetailsScreen() override;

    qint64 revisionId() const { return m_revisionId; }

    // One load; runs once after the page is first drawn and on every appList update.
    void fetchFilesetDetails();

    bool isLoading() const { return m_loading; }
    const std::optional<FilesetDetailsModel>& model() const { return m_model; }
    const std::optional<ApiErrorMessage>& loadError() const { return m_error; }

    // What is drawn now; null when absent.
    QPushButton* backButton() const { return m_back; }
    FilesetActions* filesetActions() const { return m_actions; }
    FilesetAction* reinstallButton() const { return m_reinstall; }
    FilesetAction* appStoreButton() const { return m_appStore; }
    FilesetDetails* details() const { return m_details; }
    // The connection banner's text; empty when none is shown.
    QString bannerText() const;
    // The body shows the failed-to-load message.
    bool showsFailedToLoad() const;
    bool showsProgress() const;

signals:
    // A load has ended and written its outcome.
    void loaded();

protected:
    bool event(QEvent* event) override;

private:
    void end();
    void redraw();
    void drawTopBar();
    void drawBanner();
    void drawBody();
    ConnectionStatus connectionStatus() const;

    qint64 m_revisionId;
    std::shared_ptr<ServerApi> m_api;
    std::shared_ptr<CancelToken> m_cancelToken;
    StreamSubscription m_updates;
    bool m_ended = false;
    // The newest load; older ones write nothing.
    quint64 m_generation = 0;
    bool m_loggedLongDescription = false;

    bool m_loading = true;
    std::optional<FilesetDetailsModel> m_model;
    std::optional<ApiErrorMessage> m_error;

    QWidget* m_topBar = nullptr;
    QHBoxLayout* m_actionsRow = nullptr;
    QVBoxLayout* m_bannerArea = nullptr;
    QVBoxLayout* m_bodyArea = nullptr;
    QPushButton* m_back = nullptr;
    FilesetActions* m_actions = nullptr;
    FilesetAction* m_reinstall = nullptr;
    FilesetAction* m_appStore = nullptr;
    QWidget* m_banner = nullptr;
    QWidget* m_body = nullptr;
    FilesetDetails* m_details = nullptr;
};

inline const QString kFilesetDetailsRoute = QStringLiteral("filesetDetailsRoute");

} // namespace kiosk
