#pragma once

// The active translation of a widget, and the shared controls' texts in the three languages.

#include "kiosk/l10n/Translate.h"

#include <QString>

class QObject;

namespace kiosk {

// The Translate installed on the context or its parents, else the one of the app's page stack,
// else English.
const Translate& activeTranslate(const QObject* context);
// One of the three literals, by the active translation.
QString pickText(const QObject* context, const QString& french, const QString& english, const QString& german);

namespace texts {
QString connectionErrorTitle(const QObject* context);
// The daemon does not reach its server (or there is no state, or the device is not enrolled).
QString serverConnectionFailed(const QObject* context);
// The kiosk does not reach the daemon.
QString clientConnectionFailed(const QObject* context);
QString ok(const QObject* context);
QString moreOptions(const QObject* context);
QString failedToLoadData(const QObject* context);
QString failedToLoadLine1(const QObject* context);
QString failedToLoadLine2(const QObject* context);
} // namespace texts

} // namespace kiosk
