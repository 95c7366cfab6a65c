#pragma once

// The payload type identifiers under which the management server names its policy payloads in
// "bundle_id".

#include <QString>

namespace PolicyPayloadTypes {

inline const QString kBlockerScript = QStringLiteral("com.brevane.policy.blocker-script");
inline const QString kSoftwareUpdate = QStringLiteral("com.brevane.policy.software-update");
inline const QString kKiosk = QStringLiteral("com.brevane.policy.kiosk");
inline const QString kPolicyGeneral = QStringLiteral("com.brevane.policy.general");
inline const QString kDDMGeneral = QStringLiteral("com.brevane.ddm.general");
inline const QString kDDMAssetGeneral = QStringLiteral("com.brevane.ddm.asset.general");
inline const QString kGeofence = QStringLiteral("com.brevane.policy.geofence");

} // namespace PolicyPayloadTypes
