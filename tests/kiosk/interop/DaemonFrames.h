#pragma once

// The daemon's side of the interop fixtures: frames that the daemon's framing prints for the
// generated classes, and the daemon's reading of frames the kiosk wrote. Only Qt types cross
// this header.

#include <QByteArray>
#include <QStringList>

namespace interop {

// One pushed state: the full item, the minimal item, and every state member set.
QByteArray daemonStateFrame();

// The envelopes the daemon sends besides states, in this order: getUserNotificationsResp,
// clientStatusResp, httpGetResp with an error, httpGetResp with a body, newUserNotifications,
// verifyResp, geoLocationReq.
QByteArray daemonResponseFrames();

// Reads the kiosk's frames with the daemon's reader and compares each envelope with what it
// must be: installReq (full item, minimal item), uninstallReq (full item), reinstallReq
// (minimal item), getUserNotificationsReq, ackUserNotificationReq, clientStatusReq, httpGetReq,
// verifyReq. Items come back with the kiosk's defaults filled in. Empty when all match; else
// one text per difference.
QStringList daemonReadsKioskFrames(const QByteArray& frames);

// A pushed state with one item that carries its revision, status and title and no fileset_id.
QByteArray daemonStateFrameWithoutFilesetId();

// Reads one kiosk frame with the daemon's reader and compares it with an installReq of that
// item, still without fileset_id. Empty when it matches; else the differences.
QStringList daemonReadsInstallWithoutFilesetId(const QByteArray& frame);

} // namespace interop
