#pragma once

// The details page's texts, in the active language of the context.

#include <QString>

class QObject;

namespace kiosk::detailsTexts {

QString back(const QObject* context);
QString softReboot(const QObject* context);
QString hardReboot(const QObject* context);
QString status(const QObject* context);
QString installed(const QObject* context);
QString updateAvailable(const QObject* context);
QString description(const QObject* context);
QString readMore(const QObject* context);
QString readLess(const QObject* context);
QString information(const QObject* context);
QString updated(const QObject* context);
QString version(const QObject* context);
QString size(const QObject* context);

} // namespace kiosk::detailsTexts
