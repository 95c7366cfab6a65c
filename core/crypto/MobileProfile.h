#pragma once

// Reading configuration profiles (".mobileconfig"): a property list, possibly inside CMS signed
// data, whose top-level dictionary describes the profile and whose "PayloadContent" array lists
// its payloads.

#include "core/plist/PListDocument.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The identifier prefix of the profile that enrols the machine in the product's MDM service.
inline const QString kMdmEnrolmentProfilePrefix = QStringLiteral("com.brevane.mdm");
// The payload type of the product's command policies, written by the side that prepares the
// profile and recognised here.
inline const QString kCommandPolicyPayloadType = QStringLiteral("com.brevane.commands");

// The largest profile file read; a larger one counts as empty.
inline constexpr qint64 kMaxMobileProfileFileSize = 16 * 1024 * 1024;

// The bytes of a regular file of at most kMaxMobileProfileFileSize; false when it is missing or,
// with a WARN line, anything else or larger.
bool readMobileProfileFile(const QString& path, QByteArray& bytes);

// The profile document of the bytes, unwrapped first when they are CMS signed data (wasSigned,
// when given, tells whether they were). Bytes that are no property list give an empty document.
PListDocument getMobileProfilePayload(const QByteArray& bytes, bool* wasSigned);
// The same for a file. A file that does not open counts as empty bytes; so does, with a WARN
// line, anything but a regular file and a file larger than kMaxMobileProfileFileSize.
PListDocument getMobileProfilePayload(const QString& path, bool* wasSigned);

// The top-level texts; empty when absent.
QString getMobileProfilePayloadIdentifier(const PListDocument& doc);
QString getMobileProfilePayloadDisplayName(const PListDocument& doc);
QString getMobileProfilePayloadDescription(const PListDocument& doc);
QString getMobileProfilePayloadScope(const PListDocument& doc);
void setMobileProfilePayloadScope(PListDocument& doc, const QString& scope);

// "PayloadIdentifier" of the file's profile.
QString getMobileProfilePayloadIdentifierFromFile(const QString& path);

// Payload questions: "PayloadContent" is read in order, elements that are no dictionary are
// skipped, payload types compare exactly. Output arguments change only on a match.
bool MobileProfileContainsCommands(const PListDocument& doc);
// The first FileVault payload named "Disk Encryption"; configurationName gets its
// "DEConfigurationName".
bool MobileProfileContainsDEPayload(const PListDocument& doc, QString& configurationName);
// The first payload of the type; identifier gets its text under identifierKey.
bool MobileProfileContainsPerAppPayload(const PListDocument& doc, const QString& payloadType,
                                        const QString& identifierKey, QString& identifier);
bool MobileProfileContainsPerAppVPNPayload(const PListDocument& doc, QString& identifier);
bool MobileProfileContainsContentFilterPayload(const PListDocument& doc, QString& identifier);
bool MobileProfileContainsDNSProxyPayload(const PListDocument& doc, QString& identifier);
bool MobileProfileContainsRelayPayload(const PListDocument& doc, QString& identifier);
// True when a payload of a type that can use a per-app VPN exists; every "VPNUUID" they name
// and vpnIdentifiers lacks is appended.
bool MobileProfileVPNUUIDsInPayloads(const PListDocument& doc, QStringList& vpnIdentifiers);
