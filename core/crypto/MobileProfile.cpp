#include "core/crypto/MobileProfile.h"

#include "core/crypto/SignedContent.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/DLog.h"

#include <QFile>
#include <QVariantList>

namespace {

const QString kPayloadContent = QStringLiteral("PayloadContent");
const QString kPayloadType = QStringLiteral("PayloadType");
const QString kVpnUuid = QStringLiteral("VPNUUID");

// The payload dictionaries in array order; anything else in the array is skipped.
QList<QVariantMap> payloads(const PListDocument& doc)
{
    QList<QVariantMap> result;
    const QVariant content = doc.value(kPayloadContent);
    if (content.typeId() != QMetaType::QVariantList)
        return result;
    for (const QVariant& element : content.toList()) {
        if (element.typeId() == QMetaType::QVariantMap)
            result.append(element.toMap());
    }
    return result;
}

QString text(const QVariantMap& map, const QString& key)
{
    return map.value(key).toString();
}

} // namespace

bool readMobileProfileFile(const QString& path, QByteArray& bytes)
{
    QFile file;
    QString error;
    if (!QFile::exists(path))
        return false;
    if (!BV::FileSystem::openRegularFileForReading(file, path, error)) {
        DLOG(WARN, "Profile %1 not read: %2", path, error);
        return false;
    }
    if (file.size() > kMaxMobileProfileFileSize) {
        DLOG(WARN, "Profile %1 is larger than %2 bytes: not read", path, kMaxMobileProfileFileSize);
        return false;
    }
    bytes = file.read(kMaxMobileProfileFileSize + 1).left(kMaxMobileProfileFileSize);
    return true;
}

PListDocument getMobileProfilePayload(const QByteArray& bytes, bool* wasSigned)
{
    return PListDocument(BV::removeCMSIfSigned(bytes, wasSigned));
}

PListDocument getMobileProfilePayload(const QString& path, bool* wasSigned)
{
    QByteArray bytes;
    readMobileProfileFile(path, bytes);
    return getMobileProfilePayload(bytes, wasSigned);
}

QString getMobileProfilePayloadIdentifier(const PListDocument& doc)
{
    return text(doc, QStringLiteral("PayloadIdentifier"));
}

QString getMobileProfilePayloadDisplayName(const PListDocument& doc)
{
    return text(doc, QStringLiteral("PayloadDisplayName"));
}

QString getMobileProfilePayloadDescription(const PListDocument& doc)
{
    return text(doc, QStringLiteral("PayloadDescription"));
}

QString getMobileProfilePayloadScope(const PListDocument& doc)
{
    return text(doc, QStringLiteral("PayloadScope"));
}

void setMobileProfilePayloadScope(PListDocument& doc, const QString& scope)
{
    doc.insert(QStringLiteral("PayloadScope"), scope);
}

QString getMobileProfilePayloadIdentifierFromFile(const QString& path)
{
    return getMobileProfilePayloadIdentifier(getMobileProfilePayload(path, nullptr));
}

bool MobileProfileContainsCommands(const PListDocument& doc)
{
    for (const QVariantMap& payload : payloads(doc)) {
        if (text(payload, kPayloadType) == kCommandPolicyPayloadType)
            return true;
    }
    return false;
}

bool MobileProfileContainsDEPayload(const PListDocument& doc, QString& configurationName)
{
    for (const QVariantMap& payload : payloads(doc)) {
        if (text(payload, kPayloadType) == QLatin1String("com.apple.MCX.FileVault2")
            && text(payload, QStringLiteral("PayloadDisplayName")) == QLatin1String("Disk Encryption")) {
            configurationName = text(payload, QStringLiteral("DEConfigurationName"));
            return true;
        }
    }
    return false;
}

bool MobileProfileContainsPerAppPayload(const PListDocument& doc, const QString& payloadType,
                                        const QString& identifierKey, QString& identifier)
{
    for (const QVariantMap& payload : payloads(doc)) {
        if (text(payload, kPayloadType) == payloadType) {
            identifier = text(payload, identifierKey);
            return true;
        }
    }
    return false;
}

bool MobileProfileContainsPerAppVPNPayload(const PListDocument& doc, QString& identifier)
{
    return MobileProfileContainsPerAppPayload(doc, QStringLiteral("com.apple.vpn.managed.applayer"), kVpnUuid,
                                              identifier);
}

bool MobileProfileContainsContentFilterPayload(const PListDocument& doc, QString& identifier)
{
    return MobileProfileContainsPerAppPayload(doc, QStringLiteral("com.apple.webcontent-filter"),
                                              QStringLiteral("ContentFilterUUID"), identifier);
}

bool MobileProfileContainsDNSProxyPayload(const PListDocument& doc, QString& identifier)
{
    return MobileProfileContainsPerAppPayload(doc, QStringLiteral("com.apple.dnsProxy.managed"),
                                              QStringLiteral("DNSProxyUUID"), identifier);
}

bool MobileProfileContainsRelayPayload(const PListDocument& doc, QString& identifier)
{
    return MobileProfileContainsPerAppPayload(doc, QStringLiteral("com.apple.relay.managed"),
                                              QStringLiteral("RelayUUID"), identifier);
}

bool MobileProfileVPNUUIDsInPayloads(const PListDocument& doc, QStringList& vpnIdentifiers)
{
    static const QStringList vpnDependentTypes = {
        QStringLiteral("com.apple.caldav.account"),       QStringLiteral("com.apple.carddav.account"),
        QStringLiteral("com.apple.subscribedcalendar.account"), QStringLiteral("com.apple.mail.managed"),
        QStringLiteral("com.apple.ldap.account"),         QStringLiteral("com.apple.eas.account"),
        QStringLiteral("com.apple.google-oauth"),
    };
    bool found = false;
    for (const QVariantMap& payload : payloads(doc)) {
        if (!vpnDependentTypes.contains(text(payload, kPayloadType)))
            continue;
        found = true;
        if (payload.contains(kVpnUuid)) {
            const QString uuid = text(payload, kVpnUuid);
            if (!vpnIdentifiers.contains(uuid))
                vpnIdentifiers.append(uuid);
        }
    }
    return found;
}
