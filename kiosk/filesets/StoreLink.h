#pragma once

// The App Store address of a volume-purchase item comes from the server. Only https addresses
// and the store's own schemes are opened; any other address is refused with the message that a
// failed launch shows.

#include <QFuture>
#include <QString>

class QWidget;

namespace kiosk {

// https with a host, or one of the store schemes "itms-apps", "itms-appss" and "macappstore".
bool isStoreAddress(const QString& address);

// Opens a store address with the URL opener (openUrl); a refused one shows "Could not launch "
// and the address while the context is shown.
QFuture<void> openStoreAddress(QWidget* context, const QString& address);

} // namespace kiosk
