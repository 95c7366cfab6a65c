#pragma once

// The device-information page: the device, its server link, the organisation that manages it,
// the boosters, the reporting notice and the kiosk's version, with "Verify Device" in its top
// bar. The device part is asked for every 2 seconds; a tick that finds the last request still
// unanswered asks nothing, so that a slow daemon's answer is awaited rather than cancelled. The
// organisation is asked for at start and, while none has come, on every appList update.

#include "kiosk/api/ServerApi.h"
#include "kiosk/async/PeriodicTimer.h"
#include "kiosk/desktop/PackageInfo.h"
#include "kiosk/models/ApiErrorMessage.h"
#include "kiosk/models/InformationModels.h"

#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace kiosk {

class DesktopCompanyInformation;
class DesktopBoosters;
class DesktopInformationTable;
class VerifyButton;

// The title area of the top bar: the verify button at its right end, or nothing.
class DesktopHeader : public QWidget {
public:
    explicit DesktopHeader(QWidget* parent);

    // Keeps the button while shown stays true; a button dropped and shown again starts afresh.
    void setVerifyButtonShown(bool shown);
    VerifyButton* verifyButton() const { return m_verifyButton; }

private:
    VerifyButton* m_verifyButton = nullptr;
};

class DesktopInformationScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefreshPeriod { 2000 };

    explicit DesktopInformationScreen(QWidget* parent = nullptr);
    ~DesktopInformationScreen() override;

    const std::optional<DesktopInformationModel>& deviceInformation() const { return m_device; }
    const std::optional<InformationScreenModel>& organizationInformation() const { return m_organization; }
    std::optional<ApiErrorMessage> loadError() const { return m_loadError; }
    bool isLoading() const;
    ConnectionStatus connectionStatus() const;

    DesktopHeader* header() const { return m_header; }
    VerifyButton* verifyButton() const;
    // The tables and boxes drawn now; null while loading or failed.
    DesktopInformationTable* deviceTable() const { return m_deviceTable; }
    DesktopInformationTable* serverTable() const { return m_serverTable; }
    DesktopCompanyInformation* companyInformation() const { return m_company; }
    DesktopBoosters* boosters() const { return m_boosters; }

    // One refresh of the device part (the timer's tick); nothing while the last one runs.
    void fetchInformation();
    // One fetch of the organisation; nothing while the last one runs.
    void fetchCompanyInformation();

protected:
    bool event(QEvent* event) override;

private:
    struct Drawn;

    // Ends the timer, the subscription and the requests' tokens; once.
    void end();
    // Redraws what changed.
    void redraw();
    void onFailure(const std::exception_ptr& error);
    QWidget* buildBody();

    ServerApi& m_api;
    PeriodicTimer m_timer;
    StreamSubscription m_updates;
    std::optional<DesktopInformationModel> m_device;
    std::optional<InformationScreenModel> m_organization;
    std::optional<ApiErrorMessage> m_loadError;
    std::optional<VersionInfo> m_version;
    std::shared_ptr<CancelToken> m_token;
    std::shared_ptr<CancelToken> m_companyToken;
    bool m_deviceRequestRunning = false;
    bool m_companyRequestRunning = false;
    quint64 m_deviceRequest = 0;
    bool m_ended = false;

    DesktopHeader* m_header = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    QWidget* m_banner = nullptr;
    QWidget* m_body = nullptr;
    std::unique_ptr<Drawn> m_drawn;
    DesktopInformationTable* m_deviceTable = nullptr;
    DesktopInformationTable* m_serverTable = nullptr;
    DesktopCompanyInformation* m_company = nullptr;
    DesktopBoosters* m_boosters = nullptr;
};

} // namespace kiosk
