#include "kiosk/home/LockedDeviceModal.h"

#include "kiosk/api/ServerApi.h"
#include "kiosk/desktop/UrlLauncher.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/navigation/PageFutures.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

// A static library's resources are registered by hand, outside every namespace.
static void registerHomeAssets()
{
    Q_INIT_RESOURCE(home_assets);
}

namespace kiosk {

namespace {

QString missingTitle(const QObject* c)
{
    return pickText(c, QStringLiteral("Appareil recherché"), QStringLiteral("Device Missing"),
                    QStringLiteral("Gerät vermisst"));
}
QString lockedTitle(const QObject* c)
{
    return pickText(c, QStringLiteral("Appareil verrouillé"), QStringLiteral("Device Locked"),
                    QStringLiteral("Gerät gesperrt"));
}
QString reportedMissing(const QObject* c)
{
    return pickText(c, QStringLiteral("Cet appareil est signalé perdu"),
                    QStringLiteral("This device has been reported missing."),
                    QStringLiteral("Dieses Gerät wurde als vermisst gemeldet."));
}
QString currentlyLocked(const QObject* c)
{
    return pickText(c, QStringLiteral("Cet appareil est verrouillé."), QStringLiteral("This device is currently locked."),
                    QStringLiteral("Dieses Gerät ist derzeit gesperrt."));
}
QString notAvailable(const QObject* c)
{
    return pickText(c, QStringLiteral("Les applications en self-service ne sont pas disponibles."),
                    QStringLiteral("Self-service Kiosk is not available."),
                    QStringLiteral("Der Selbstbedienungskiosk ist derzeit nicht erreichbar."));
}
QString contactAdministrator(const QObject* c)
{
    return pickText(c, QStringLiteral("Veuillez contacter votre administrateur."),
                    QStringLiteral("Please contact your administrator."),
                    QStringLiteral("Bitte kontaktieren Sie Ihren Administrator."));
}
QString callThisNumber(const QObject* c)
{
    return pickText(c, QStringLiteral("Veuillez contacter ce numéro :"), QStringLiteral("Please call this number:"),
                    QStringLiteral("Bitte rufen Sie diese Nummer an:"));
}

// A label for text from the server: never read as markup.
QLabel* plainLabel(QWidget* parent, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

// The underlined number; a press and release on it is a tap.
class PhoneNumberLabel : public QLabel {
public:
    PhoneNumberLabel(DesktopLockedDeviceModalContent* content, QWidget* parent)
        : QLabel(parent)
        , m_content(content)
    {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_content->callPhoneNumber();
        QLabel::mouseReleaseEvent(event);
    }

private:
    DesktopLockedDeviceModalContent* m_content;
};

} // namespace

void initHomeAssets()
{
    static const bool registered = []() {
        registerHomeAssets();
        return true;
    }();
    (void)registered;
}

QUrl telephoneUrl(const QString& number)
{
    QUrl url;
    url.setScheme(QStringLiteral("tel"));
    url.setPath(number, QUrl::DecodedMode);
    return url;
}

DesktopLockedDeviceModalContent::DesktopLockedDeviceModalContent(bool missing, ServerApi& api, QWidget* parent)
    : QFrame(parent)
    , m_missing(missing)
{
    initHomeAssets();
    setObjectName(QStringLiteral("DesktopLockedDeviceModalContent"));
    const KioskTheme& theme = themeOf(parent);
    setStyleSheet(QStringLiteral("QFrame#DesktopLockedDeviceModalContent { background: %1; border-radius: %2px; }")
                      .arg(theme.colorScheme.surface.name())
                      .arg(theme.dialogCornerRadius));
    setMaximumWidth(kMaxWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    m_icon = new SvgIcon(missing ? assets::kQueryIcon : assets::kLockedIcon, QSize(32, 32), theme.colorScheme.primary,
                         this);
    m_icon->setAccessibleName(QStringLiteral("locked-modal-icon"));
    titleRow->addWidget(m_icon);
    m_title = new QLabel(missing ? missingTitle(parent) : lockedTitle(parent), this);
    QFont titleFont = theme.font(theme.textSizes.titleLarge);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    titleRow->addWidget(m_title, 1);
    layout->addLayout(titleRow);

    const QFont bodyFont = theme.font(theme.textSizes.bodyMedium);
    m_body = plainLabel(this, bodyFont);
    m_body->setAlignment(Qt::AlignJustify | Qt::AlignTop);
    layout->addWidget(m_body);

    m_phoneLine = new QWidget(this);
    auto* phoneRow = new QHBoxLayout(m_phoneLine);
    phoneRow->setContentsMargins(0, 8, 0, 0);
    phoneRow->setSpacing(0);
    auto* call = new QLabel(callThisNumber(parent) + QLatin1Char(' '), m_phoneLine);
    call->setFont(bodyFont);
    phoneRow->addWidget(call);
    m_phoneNumber = new PhoneNumberLabel(this, m_phoneLine);
    QFont numberFont = bodyFont;
    numberFont.setUnderline(true);
    m_phoneNumber->setFont(numberFont);
    phoneRow->addWidget(m_phoneNumber);
    phoneRow->addStretch(1);
    layout->addWidget(m_phoneLine);

    m_footnote = plainLabel(this, bodyFont);
    m_footnote->setAlignment(Qt::AlignJustify | Qt::AlignTop);
    m_footnote->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(m_footnote);

    redraw();
    if (!missing)
        return;
    whenFinishedOn(this, api.getOrganizationInformation(), [this](QFuture<OrganizationInformationModel> done) {
        try {
            m_organization = done.result();
        } catch (const ServerApiException&) {
            // The default sentences stay.
            return;
        }
        redraw();
    });
}

void DesktopLockedDeviceModalContent::redraw()
{
    if (m_missing) {
        m_body->setText(!m_organization.lostModeMessage.isEmpty()
                            ? m_organization.lostModeMessage
                            : QStringList { reportedMissing(this), notAvailable(this), contactAdministrator(this) }.join(
                                  QLatin1Char(' ')));
        m_phoneNumber->setText(m_organization.phone);
        m_phoneLine->setVisible(!m_organization.phone.isEmpty());
        m_footnote->setText(m_organization.lostModeFootnote);
        m_footnote->setVisible(!m_organization.lostModeFootnote.isEmpty());
    } else {
        m_body->setText(currentlyLocked(this) + QLatin1Char(' ') + notAvailable(this));
        m_phoneLine->setVisible(false);
        m_footnote->setText(contactAdministrator(this));
        m_footnote->setVisible(true);
    }
    updateGeometry();
    if (parentWidget())
        parentWidget()->updateGeometry();
}

QString DesktopLockedDeviceModalContent::titleText() const
{
    return m_title->text();
}

QString DesktopLockedDeviceModalContent::bodyText() const
{
    return m_body->text();
}

QLabel* DesktopLockedDeviceModalContent::phoneNumber() const
{
    return m_phoneLine->isVisibleTo(this) ? m_phoneNumber : nullptr;
}

QLabel* DesktopLockedDeviceModalContent::footnote() const
{
    return m_footnote->isVisibleTo(this) ? m_footnote : nullptr;
}

void DesktopLockedDeviceModalContent::callPhoneNumber()
{
    if (m_organization.phone.isEmpty())
        return;
    openUrl(this, telephoneUrl(m_organization.phone).toString(QUrl::FullyEncoded));
}

QString deviceModalRouteFor(const std::optional<protocol::ControllerState>& state)
{
    return state && state->trackingState == protocol::TrackingState::missing ? kMissingDeviceModalRoute
                                                                              : kLockedDeviceModalRoute;
}

void showDeviceModal(ServerApi& api)
{
    Navigator* navigator = navigatorKey().currentState();
    if (!navigator)
        return;
    const QString route = deviceModalRouteFor(api.controllerState());
    while (navigator->canPop() && navigator->currentRouteName() != route)
        navigator->pop();
    if (navigator->currentRouteName() == route)
        return;
    auto* content = new DesktopLockedDeviceModalContent(route == kMissingDeviceModalRoute, api, navigator);
    navigator->pushDialog(content, route, DialogOptions { Backdrop::standard, false });
}

void hideDeviceModal()
{
    Navigator* navigator = navigatorKey().currentState();
    if (!navigator)
        return;
    while (navigator->canPop()
           && (navigator->currentRouteName() == kLockedDeviceModalRoute
               || navigator->currentRouteName() == kMissingDeviceModalRoute))
        navigator->pop();
}

} // namespace kiosk
