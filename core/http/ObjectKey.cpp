#include "core/http/ObjectKey.h"

#include "core/transport/GPBUtilities.h"

#include <QStringList>

namespace {

const char kUnknownLockName[] = "<unknown>";

[[maybe_unused]] const int kObjectKeyMetaType = qRegisterMetaType<ObjectKey>("ObjectKey");

// The lock name of a virtual object's id; "<unknown>" for an unnamed one.
const char* virtualLockName(quint64 id)
{
    switch (id) {
    case ObjectKey::kDevicesView:
        return "devices_view";
    case ObjectKey::kFilesetsView:
        return "filesets_view";
    case ObjectKey::kVppCodesDialog:
        return "vpp_codes_dialog";
    case ObjectKey::kPreferencesDialog:
        return "preferences_dialog";
    case ObjectKey::kCustomFields:
        return "custom_fields";
    case ObjectKey::kModelRevert:
        return "model_revert";
    case ObjectKey::kFdeConfigDialog:
        return "fde_config_dialog";
    case ObjectKey::kFdeRecoveryDialog:
        return "fde_recovery_dialog";
    case ObjectKey::kManageAdministratorsDialog:
        return "manage_administrators_dialog";
    case ObjectKey::kScheduledReportsDialog:
        return "scheduled_reports_dialog";
    default:
        return kUnknownLockName;
    }
}

// A virtual key's lock name; "<unknown>" for a key of any other type.
const char* lockObjectIDToString(const ObjectKey& key)
{
    return key.type() == ObjectKey::kVirtual ? virtualLockName(key.id()) : kUnknownLockName;
}

const char* typeName(quint32 type)
{
    switch (type) {
    case ObjectKey::kDevice:
        return "device";
    case ObjectKey::kAssociation:
        return "association";
    case ObjectKey::kAdminUniqueId:
        return "admin_uniqueid";
    case ObjectKey::kVirtual:
        return "virtual";
    case ObjectKey::kFileset:
        return "fileset";
    case ObjectKey::kFile:
        return "file";
    case ObjectKey::kFolder:
        return "folder";
    case ObjectKey::kFilesetGroup:
        return "fileset_group";
    case ObjectKey::kFilesetRevision:
        return "fileset_revision";
    case ObjectKey::kDeployment:
        return "deployment";
    case ObjectKey::kDepProfile:
        return "dep_profile";
    case ObjectKey::kReport:
        return "report";
    case ObjectKey::kWorkflow:
        return "workflow";
    default:
        return "?";
    }
}

void fillKey(gpb_server::ObjectKey* target, const ObjectKey& key)
{
    target->set_objectid(key.id());
    target->set_objecttype(quint32(key.type()));
}

} // namespace

QString ObjectKey::objectTypeToString() const
{
    return QString::fromLatin1(typeName(m_type));
}

QString ObjectKey::toRestrictionResource() const
{
    if (m_type == kVirtual)
        return QString::fromLatin1(lockObjectIDToString(*this));
    return QStringLiteral("%1:%2").arg(objectTypeToString()).arg(m_id);
}

const std::array<ObjectKey, 11>& ObjectKey::virtualKeys()
{
    static const std::array<ObjectKey, 11> keys = {
        ObjectKey(kVirtual, kDevicesView),        ObjectKey(kVirtual, 4294967294ULL),
        ObjectKey(kVirtual, kFilesetsView),       ObjectKey(kVirtual, kVppCodesDialog),
        ObjectKey(kVirtual, kPreferencesDialog),  ObjectKey(kVirtual, kCustomFields),
        ObjectKey(kVirtual, kModelRevert),        ObjectKey(kVirtual, kFdeConfigDialog),
        ObjectKey(kVirtual, kFdeRecoveryDialog),  ObjectKey(kVirtual, kManageAdministratorsDialog),
        ObjectKey(kVirtual, kScheduledReportsDialog),
    };
    return keys;
}

ObjectKey ObjectKey::fromRestrictionResource(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() == 1) {
        for (const ObjectKey& key : virtualKeys()) {
            if (key.toRestrictionResource() == text)
                return key;
        }
        return ObjectKey();
    }
    bool parsed = false;
    quint64 id = parts.at(1).toULongLong(&parsed, 10);
    if (!parsed)
        id = 0;
    for (quint32 type = kWorkflow; type >= 1; --type) {
        if (parts.at(0) == QLatin1String(typeName(type)))
            return ObjectKey(ObjectType(type), id);
    }
    return ObjectKey(kNone, id);
}

bool ObjectKey::blocksModelUpdateWhenLocked() const
{
    switch (m_type) {
    case kDevice:
    case kAssociation:
    case kFileset:
    case kFile:
    case kFolder:
    case kFilesetGroup:
    case kFilesetRevision:
    case kDeployment:
        return true;
    case kVirtual:
        switch (m_id & 0xffffffffULL) {
        case kDevicesView:
        case kFilesetsView:
        case kPreferencesDialog:
        case kModelRevert:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

QTextStream& operator<<(QTextStream& stream, const ObjectKey& key)
{
    stream << key.objectTypeToString() << ':';
    if (key.type() == ObjectKey::kVirtual)
        stream << lockObjectIDToString(key);
    else
        stream << key.id();
    return stream;
}

void setObjectID(gpb_server::ChangePacket& packet, const ObjectKey& key)
{
    fillKey(packet.mutable_objectid(), key);
}

void setParentID(gpb_server::ChangePacket& packet, const ObjectKey& key)
{
    fillKey(packet.mutable_parentid(), key);
}

void setFilesetID(gpb_server::ChangePacket& packet, const ObjectKey& key)
{
    fillKey(packet.mutable_filesetid(), key);
}

void setFilesetRevision(gpb_server::ChangePacket& packet, const ObjectKey& key)
{
    fillKey(packet.mutable_filesetrevision(), key);
}

ObjectKey objectID(const gpb_server::ChangePacket& packet)
{
    return packet.has_objectid() ? ObjectKey(packet.objectid()) : ObjectKey();
}

void setNameComment(gpb_server::ChangePacket& packet, const gpb_server::NameComment& nameComment)
{
    packet.set_name(nameComment.name());
    packet.set_comment(nameComment.comment());
}

void setPayload(gpb_server::ChangePacket& packet, const QByteArray& payload)
{
    packet.set_payload(payload.constData(), size_t(payload.size()));
}

void setPayload(gpb_server::ChangePacket& packet, const google::protobuf::Message& payload)
{
    setPayload(packet, BV::GPBUtilities::convertToByteArray(payload));
}

void setPreviousPayload(gpb_server::ChangePacket& packet, const QByteArray& payload)
{
    packet.set_previous_payload(payload.constData(), size_t(payload.size()));
}

void setPreviousPayload(gpb_server::ChangePacket& packet, const google::protobuf::Message& payload)
{
    setPreviousPayload(packet, BV::GPBUtilities::convertToByteArray(payload));
}
