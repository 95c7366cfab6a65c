#include "kiosk/filesets/StoreLink.h"

#include "kiosk/async/Futures.h"
#include "kiosk/desktop/UrlLauncher.h"

#include <QStringList>
#include <QUrl>
#include <QWidget>

namespace kiosk {

bool isStoreAddress(const QString& address)
{
    static const QStringList storeSchemes { QStringLiteral("itms-apps"), QStringLiteral("itms-appss"),
                                            QStringLiteral("macappstore") };
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return storeSchemes.contains(scheme);
}

QFuture<void> openStoreAddress(QWidget* context, const QString& address)
{
    if (isStoreAddress(address))
        return openUrl(context, address);
    showCouldNotLaunch(context, address);
    return readyFuture();
}

} // namespace kiosk
