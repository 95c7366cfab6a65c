#include "kiosk/information/VerifyButton.h"

#include "kiosk/api/ServerApi.h"
#include "kiosk/information/InformationTexts.h"
#include "kiosk/navigation/PageFutures.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/ConnectionCheck.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QPointer>

namespace kiosk {

VerifyButton::VerifyButton(QWidget* parent)
    : QPushButton(parent)
{
    setObjectName(QStringLiteral("VerifyButton"));
    const KioskTheme& theme = themeOf(parent);
    setMinimumSize(188, 40);
    setFont(theme.font(theme.textSizes.bodyMedium));
    setStyleSheet(QStringLiteral("QPushButton#VerifyButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                 " padding: 0 16px; }"
                                 "QPushButton#VerifyButton:disabled { background: %3; color: %4; }")
                      .arg(theme.elevatedButton.background.name(), theme.elevatedButton.foreground.name(),
                           theme.elevatedButton.disabledBackground.name(),
                           theme.elevatedButton.disabledForeground.name()));
    setStatus(VerificationStatus::notSent);
    connect(this, &QPushButton::clicked, this, &VerifyButton::verify);
}

void VerifyButton::setStatus(VerificationStatus status)
{
    m_status = status;
    const InformationTexts texts = InformationTexts::of(this);
    switch (status) {
    case VerificationStatus::notSent:
        setText(texts.verifyNotSent);
        break;
    case VerificationStatus::pending:
        setText(texts.verifyPending);
        break;
    case VerificationStatus::sentSuccess:
        setText(texts.verifyAccepted);
        break;
    }
    setEnabled(status == VerificationStatus::notSent);
}

void VerifyButton::verify()
{
    if (m_status != VerificationStatus::notSent)
        return;
    checkConnection(this, [this]() {
        setStatus(VerificationStatus::pending);
        QPointer<VerifyButton> self(this);
        whenFinished(ServiceRegistry::instance().get<ServerApi>().verifyDevice(), [self](QFuture<void> sent) {
            if (!isPlaced(self))
                return;
            const InformationTexts texts = InformationTexts::of(self);
            try {
                sent.waitForFinished();
                self->setStatus(VerificationStatus::sentSuccess);
                showSnackBar(self, texts.verifySent, SnackBarType::success);
            } catch (const ServerApiDeviceLockedException&) {
                redirectToHomeScreen();
            } catch (const ServerApiException&) {
                self->setStatus(VerificationStatus::notSent);
                showSnackBar(self, texts.verifyFailed, SnackBarType::error);
            }
        });
    });
}

} // namespace kiosk
