#pragma once

// The app's start-up: the daemon's settings, the kiosk log, the daemon client and either the
// verification mode (ask the daemon to verify the device, then end the application) or the
// services and the root view.

#include "kiosk/log/KioskLog.h"

#include <QFuture>
#include <QStringList>

#include <chrono>

class QWidget;

namespace kiosk {

class KioskHost;
class ServerApi;

// A flag given with two leading dashes or with one, anywhere in the arguments.
bool hasFlag(const QStringList& arguments, const QString& name);

// How long verification mode waits for the daemon.
inline constexpr std::chrono::milliseconds kVerifyConnectionWait { 4000 };

// Waits for the daemon (at most kVerifyConnectionWait), sends the verify request and logs the
// outcome unless silent: "Verify command sent", or "Could not send verify command: " with the
// error. Completes with the exit code (0 or 1) once the link has been told to stop.
QFuture<int> runVerification(ServerApi& serverApi, bool silent, PrefixLogger& log);

// Flushes and closes the log, then ends the application's event loop with the code.
void exitApp(int code);

// The whole start-up; the root view, or null in verification mode.
QWidget* kioskMain(KioskHost* host);

} // namespace kiosk
