#include "kiosk/widgets/ConnectionCheck.h"

#include "kiosk/api/ServerApi.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kiosk {

namespace {

constexpr int kTextMaxWidth = 432;

QString errorTextFor(const QObject* context, const ServerApi& api)
{
    // What the daemon last said of its server is stale while the kiosk does not reach it.
    if (!api.socketConnected())
        return texts::clientConnectionFailed(context);
    return texts::serverConnectionFailed(context);
}

} // namespace

bool isConnectedForActions(const ServerApi& api)
{
    const std::optional<protocol::ControllerState>& state = api.controllerState();
    return state && state->connected == true && api.socketConnected();
}

void checkConnection(QWidget* context, const std::function<void()>& action)
{
    ServerApi& api = ServiceRegistry::instance().get<ServerApi>();
    if (isConnectedForActions(api)) {
        if (action)
            action();
        return;
    }
    showConnectionErrorModal(context, api);
}

ConnectionErrorModal::ConnectionErrorModal(ServerApi& api, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("ConnectionErrorModal"));
    const KioskTheme& theme = themeOf(parent);
    setStyleSheet(QStringLiteral("QFrame#ConnectionErrorModal { background: %1; border-radius: %2px; }")
                      .arg(theme.colorScheme.surface.name())
                      .arg(theme.dialogCornerRadius));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    titleRow->addWidget(new SvgIcon(assets::kWarningIcon, QSize(32, 32), theme.customColors.warningIcon, this));
    auto* title = new QLabel(texts::connectionErrorTitle(parent), this);
    title->setObjectName(QStringLiteral("ConnectionErrorTitle"));
    title->setFont(theme.font(theme.textSizes.titleLarge));
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    m_text = new QLabel(errorTextFor(parent, api), this);
    m_text->setObjectName(QStringLiteral("ConnectionErrorText"));
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(kTextMaxWidth);
    m_text->setFont(theme.font(theme.textSizes.bodyMedium));
    layout->addWidget(m_text);

    auto* ok = new QPushButton(texts::ok(parent), this);
    ok->setObjectName(QStringLiteral("ConnectionErrorOk"));
    ok->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 6px 20px; "
                                     "color: %1; background: transparent; }")
                          .arg(theme.colorScheme.primary.name()));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &ConnectionErrorModal::close);

    // The connection came back: the dialog goes, the dropped action stays dropped.
    ServerApi* source = &api;
    m_updates = api.onUpdate().listen([this, source](const ServerUpdate& update) {
        if (update == ServerUpdate::appList && isConnectedForActions(*source))
            close();
    });
}

ConnectionErrorModal::~ConnectionErrorModal()
{
    m_updates.cancel();
}

QString ConnectionErrorModal::text() const
{
    return m_text->text();
}

void ConnectionErrorModal::close()
{
    m_updates.cancel();
    if (Navigator* navigator = Navigator::of(this))
        navigator->removeRoute(this);
}

ConnectionErrorModal* showConnectionErrorModal(QWidget* context, ServerApi& api)
{
    Navigator* navigator = navigatorFor(context);
    if (!navigator)
        return nullptr;
    auto* modal = new ConnectionErrorModal(api, navigator);
    navigator->pushDialog(modal, kConnectionErrorModalRoute);
    return modal;
}

} // namespace kiosk
