#pragma once

// The key of a server object on the administration side: an object type and a 64-bit id, with
// its text forms (type names, the restriction resource text of the lock protocol, a text-stream
// form), the fixed virtual objects that stand for administrator dialogs and views, and which
// locked objects block a model update. Also the helpers that fill a change packet.

#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QTextStream>

#include <array>
#include <compare>
#include <cstdint>

namespace google::protobuf {
class Message;
}

class ObjectKey {
public:
    enum ObjectType : quint32 {
        kNone = 0,
        kDevice = 1,
        kAssociation = 2,
        kAdminUniqueId = 4,
        kVirtual = 5,
        kFileset = 7,
        kFile = 8,
        kFolder = 9,
        kFilesetGroup = 10,
        kFilesetRevision = 11,
        kDeployment = 12,
        kDepProfile = 13,
        kReport = 14,
        kWorkflow = 15,
    };

    // The virtual objects' ids: 2^32 minus 1 to 12.
    static constexpr quint64 kDevicesView = 4294967295ULL;
    static constexpr quint64 kFilesetsView = 4294967293ULL;
    static constexpr quint64 kVppCodesDialog = 4294967292ULL;
    static constexpr quint64 kPreferencesDialog = 4294967291ULL;
    static constexpr quint64 kCustomFields = 4294967289ULL;
    static constexpr quint64 kModelRevert = 4294967288ULL;
    static constexpr quint64 kFdeConfigDialog = 4294967287ULL;
    static constexpr quint64 kFdeRecoveryDialog = 4294967286ULL;
    static constexpr quint64 kManageAdministratorsDialog = 4294967285ULL;
    static constexpr quint64 kScheduledReportsDialog = 4294967284ULL;

    ObjectKey() = default;
    ObjectKey(ObjectType type, quint64 id)
        : m_type(type)
        , m_id(id)
    {
    }
    explicit ObjectKey(const gpb_server::ObjectKey& key)
        : m_type(ObjectType(key.objecttype()))
        , m_id(key.objectid())
    {
    }

    ObjectType type() const { return m_type; }
    quint64 id() const { return m_id; }

    bool operator==(const ObjectKey&) const = default;
    // By type, then by id, both unsigned.
    std::strong_ordering operator<=>(const ObjectKey& other) const
    {
        if (const auto order = quint32(m_type) <=> quint32(other.m_type); order != 0)
            return order;
        return m_id <=> other.m_id;
    }

    // The type's name; "?" for a type without one.
    QString objectTypeToString() const;
    // Virtual objects: their lock name ("<unknown>" for an unnamed id); others "<type>:<id>".
    QString toRestrictionResource() const;
    // The key a restriction resource text names; type 0, id 0 when it names none.
    static ObjectKey fromRestrictionResource(const QString& text);
    bool blocksModelUpdateWhenLocked() const;

    // The eleven named-or-listed virtual objects, in the order fromRestrictionResource searches.
    static const std::array<ObjectKey, 11>& virtualKeys();

private:
    ObjectType m_type = kNone;
    quint64 m_id = 0;
};

Q_DECLARE_METATYPE(ObjectKey)

// "<type>:<id>", a virtual object as "virtual:<lock name>".
QTextStream& operator<<(QTextStream& stream, const ObjectKey& key);

// Change-packet helpers: each sets the field, making the nested record when needed.
void setObjectID(gpb_server::ChangePacket& packet, const ObjectKey& key);
void setParentID(gpb_server::ChangePacket& packet, const ObjectKey& key);
void setFilesetID(gpb_server::ChangePacket& packet, const ObjectKey& key);
void setFilesetRevision(gpb_server::ChangePacket& packet, const ObjectKey& key);
// Type 0, id 0 when the packet has no objectID.
ObjectKey objectID(const gpb_server::ChangePacket& packet);
// Both texts set, empty ones included.
void setNameComment(gpb_server::ChangePacket& packet, const gpb_server::NameComment& nameComment);
void setPayload(gpb_server::ChangePacket& packet, const QByteArray& payload);
void setPayload(gpb_server::ChangePacket& packet, const google::protobuf::Message& payload);
void setPreviousPayload(gpb_server::ChangePacket& packet, const QByteArray& payload);
void setPreviousPayload(gpb_server::ChangePacket& packet, const google::protobuf::Message& payload);
