#pragma once

// The values of the interop fixtures, shared by the daemon's side and the kiosk's side (which
// may not meet in one file: their message classes share names).

#include <QtGlobal>

namespace interop {

// The item with every member set.
inline constexpr quint32 kFullRevisionId = 4711;
inline constexpr quint32 kFullFilesetId = 12;
inline constexpr quint32 kFullStatusTime = 1700000000;
inline constexpr float kFullProgress = 0.5f;
inline constexpr quint32 kFullVersion = 3;
inline constexpr quint32 kFullDownloadCount = 9;
inline constexpr char kFullErrorMessage[] = "disk full";
inline constexpr quint32 kFullRebootDeadline = 1700003600;
inline constexpr quint32 kFullTriggerAssociationId = 5;
inline constexpr quint32 kFullDistance = 1;
inline constexpr quint32 kDependencyRevisionId = 4000;
inline constexpr quint32 kDependencyVersion = 2;
inline constexpr quint32 kDependencyFilesetId = 40;

inline constexpr quint32 kCategoryId = 2;
// UTF-8, with characters that JSON escapes.
inline constexpr char kTitle[] = "Editor \"Pro\" \xc3\xa9\n2";
// The icon bytes and their base64 text.
inline constexpr char kIconBytes[] = "\x89PNG\r\n\x1a\n";
inline constexpr char kIconBase64[] = "iVBORw0KGgo=";
inline constexpr char kDescription[] = "Edits text";
inline constexpr double kRating = 4.5;
inline constexpr char kStoreUrl[] = "https://store.example/app";
inline constexpr quint32 kMdmIconId = 77;
inline constexpr char kPublisher[] = "Example";
inline constexpr char kReleaseDate[] = "2024-01-31";
inline constexpr char kInfoVersion[] = "2.1";
inline constexpr quint64 kSizeValue = 1048576;
inline constexpr char kSizeDisplay[] = "1 MB";

// The item with only what the daemon always sets.
inline constexpr quint32 kMinimalRevisionId = 4712;
inline constexpr quint32 kMinimalFilesetId = 13;
inline constexpr char kMinimalTitle[] = "Viewer";
// Above 2^53: travels as text from the daemon, as a number from the kiosk.
inline constexpr quint64 kMinimalSizeValue = 9007199254740993ull;

// The state around them.
inline constexpr char kStatusText[] = "Installing";
inline constexpr double kStateProgress = 0.25;
inline constexpr char kVppUrl[] = "https://vpp.example/invite";
inline constexpr char kProfileId[] = "com.example.wifi";
inline constexpr quint32 kProfileFilesetId = 30;
inline constexpr quint32 kProfileVersion = 4;
inline constexpr quint32 kProfileForceCount = 2;
inline constexpr char kInventoryHost[] = "inventory.example";
inline constexpr qint32 kInventoryPort = 8443;
inline constexpr char kInventorySecret[] = "inventory-shared-secret";
inline constexpr char kMdmUuid[] = "mdm-uuid-1";
inline constexpr char kOrganization[] = "Example School";
inline constexpr quint32 kSoftRebootDeadline = 1700007200;
inline constexpr quint32 kForcedRebootDeadline = 1700010800;
inline constexpr char kDeviceId[] = "device-42";

// Requests and responses.
inline constexpr qint32 kNotificationsRequestId = 3;
inline constexpr char kUserName[] = "ann";
inline constexpr qint32 kMessageId = 17;
inline constexpr char kNotificationJson[] = R"({"title":"Hi"})";
inline constexpr qint32 kStatusRequestId = 4;
inline constexpr char kStatusJson[] = R"({"clientName":"mac-01","connectedToServer":true,"modelNumber":12})";
inline constexpr qint32 kHttpRequestId = 5;
inline constexpr char kHttpKind[] = "get_general_information";
inline constexpr char kHttpError[] = "Timeout";
inline constexpr qint32 kHttpBodyRequestId = 6;
inline constexpr char kHttpBody[] = R"({"organization":"Example School"})";
inline constexpr qint32 kVerifyRequestId = 7;

} // namespace interop
