#pragma once

// The lines of the device-information page's two tables, and the addresses of its contact
// links.

#include "kiosk/models/InformationModels.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>

class QObject;

namespace kiosk {

// Name, one line per address (the later ones continuing the first), client version, platform,
// model version, tickle and file-check intervals.
QList<InformationItem> _getDeviceSectionData(const DesktopInformationModel& model, const QObject* context);
// Server, encryption, status, server connection and the last successful connection; the status
// rows read "Not connected" unless the kiosk is connected.
QList<InformationItem> _getServerSectionData(const DesktopInformationModel& model, bool isConnected,
                                             const QObject* context);
// The daemon's link to its server, with or without updates found.
QString _getServerConnection(const DesktopInformationModel& model, const QObject* context);

// The time in local time as the locale writes an abbreviated date, a space and hours, minutes
// and seconds: "Mar 5, 2024 14:03:09", "5. März 2024 14:03:09", "5 mars 2024 14:03:09".
QString formatConnectionTime(const QDateTime& time, const QLocale& locale = QLocale());

// A "tel" or "mailto" address with the text as its path: whatever the text holds, the scheme
// stays the one given. Invalid when the text cannot be such a path.
QUrl contactAddress(const QString& scheme, const QString& text);

} // namespace kiosk
