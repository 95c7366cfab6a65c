#pragma once

// The dialog that covers the catalogue while the management server has locked the device or
// declared it missing. It has no button: the catalogue closes it after the next refresh that
// succeeds. For a missing device it shows the organisation's lost-mode message, phone number
// and footnote, which the daemon fetches from the server; these are server texts and are shown
// as plain text.

#include "kiosk/models/InformationModels.h"
#include "kiosk/protocol/BvcldProtocolTypes.h"

#include <QFrame>
#include <QString>
#include <QUrl>

#include <optional>

class QLabel;

namespace kiosk {

class ServerApi;
class SvgIcon;

namespace assets {
inline const QString kQueryIcon = QStringLiteral("assets/icons/query.svg");
inline const QString kLockedIcon = QStringLiteral("assets/icons/locked.svg");
} // namespace assets

// Registers the catalogue's own drawings with the app's resources.
void initHomeAssets();

// The "tel" address of a number: the number is the address's path, taken as it is (characters
// that mean something in an address are encoded), so no text can make another kind of address.
QUrl telephoneUrl(const QString& number);

class DesktopLockedDeviceModalContent : public QFrame {
public:
    static constexpr int kMaxWidth = 432;

    // For a missing device it asks the daemon for the organisation's texts at once.
    DesktopLockedDeviceModalContent(bool missing, ServerApi& api, QWidget* parent = nullptr);

    bool isMissing() const { return m_missing; }
    const OrganizationInformationModel& organization() const { return m_organization; }

    SvgIcon* icon() const { return m_icon; }
    QString titleText() const;
    QString bodyText() const;
    // The number of the phone line; null while there is no phone line.
    QLabel* phoneNumber() const;
    // Null while there is no footnote.
    QLabel* footnote() const;

    // What a tap on the number does: opens its "tel" address.
    void callPhoneNumber();

private:
    void redraw();

    bool m_missing;
    OrganizationInformationModel m_organization;
    SvgIcon* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_body = nullptr;
    QWidget* m_phoneLine = nullptr;
    QLabel* m_phoneNumber = nullptr;
    QLabel* m_footnote = nullptr;
};

// The page name of the dialog the state calls for: the missing-device one when the state says
// the device is missing, the locked-device one otherwise.
QString deviceModalRouteFor(const std::optional<protocol::ControllerState>& state);

// Opens the dialog the daemon's state calls for, over the catalogue: every page above the
// catalogue closes but an open dialog of that kind, which stays as it is; a dialog of the other
// kind is replaced. A tap outside the dialog does not close it.
void showDeviceModal(ServerApi& api);
// Closes the device dialogs at the top of the page stack.
void hideDeviceModal();

} // namespace kiosk
