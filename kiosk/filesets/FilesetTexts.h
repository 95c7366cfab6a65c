#pragma once

// The texts of the item actions, of the uninstall confirmation and of the failed-installation
// dialogs, in the active language of the context.

#include <QString>

class QObject;

namespace kiosk::filesetTexts {

// One of three UTF-8 literals, by the active language of the context.
QString pick(const QObject* context, const char* french, const char* english, const char* german);

QString install(const QObject* context);
QString uninstall(const QObject* context);
QString requesting(const QObject* context);
QString requested(const QObject* context);
QString uninstalling(const QObject* context);
QString goToAppStore(const QObject* context);
QString reinstall(const QObject* context);

QString installationRequested(const QObject* context);
QString uninstallationRequested(const QObject* context);
// French carries no title; German begins with it.
QString installationFailed(const QObject* context, const QString& title);
QString uninstallationFailed(const QObject* context, const QString& title);

// The confirmation's title is this text followed by the item's title.
QString uninstallTitlePrefix(const QObject* context);
QString uninstallQuestion(const QObject* context, const QString& title);
QString cancel(const QObject* context);
QString confirmUninstall(const QObject* context);

QString installationFailedTitle(const QObject* context);
QString errorPrefix(const QObject* context);
QString tryAgain(const QObject* context);

} // namespace kiosk::filesetTexts
