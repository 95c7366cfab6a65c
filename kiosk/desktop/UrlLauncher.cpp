#include "kiosk/desktop/UrlLauncher.h"

#include "kiosk/async/Futures.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/Texts.h"

#include <QDesktopServices>
#include <QPointer>
#include <QWidget>

namespace kiosk {

UrlLauncherService::UrlLauncherService(Opener opener)
    : m_opener(opener ? std::move(opener) : Opener([](const QUrl& url) { return QDesktopServices::openUrl(url); }))
{
}

QFuture<void> UrlLauncherService::openUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.trimmed().isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return failedFuture<void>(InvalidUrlException(QStringLiteral("Invalid URL: ") + text));
    try {
        if (!m_opener(url))
            return failedFuture<void>(CannotOpenUrlException(QStringLiteral("Cannot open URL: ") + text));
    } catch (const std::exception& error) {
        return failedFuture<void>(CannotOpenUrlException(QString::fromUtf8(error.what())));
    }
    return readyFuture();
}

QFuture<void> openUrl(QWidget* context, const QString& url)
{
    CompletionSlot<void> slot;
    QPointer<QWidget> view = context;
    whenFinished(ServiceRegistry::instance().get<OpenUrlService>().openUrl(url), [slot, view, url](QFuture<void> done) {
        try {
            done.waitForFinished();
            slot.complete();
        } catch (const OpenUrlServiceException&) {
            showCouldNotLaunch(view, url);
            slot.complete();
        } catch (...) {
            slot.fail(std::current_exception());
        }
    });
    return slot.future();
}

bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QFuture<void> openWebUrl(QWidget* context, const QString& url)
{
    if (isWebAddress(url))
        return openUrl(context, url);
    showCouldNotLaunch(context, url);
    return readyFuture();
}

void showCouldNotLaunch(QWidget* context, const QString& url)
{
    if (!context || !context->isVisible())
        return;
    const QString text = pickText(context, QStringLiteral("Impossible de démarrer "), QStringLiteral("Could not launch "),
                                  QStringLiteral("Konnte nicht gestartet werden "))
        + url;
    showSnackBar(context, text, SnackBarType::error);
}

} // namespace kiosk
