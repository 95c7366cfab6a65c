#pragma once

// The membership calls of macOS: user and group ids to UUIDs and back, and UUIDs to
// security identifiers (SIDs).
//
// Every id has a deterministic UUID: FFFFEEEE-DDDD-CCCC-BBBB-AAAA followed by the eight hex
// digits of a user id, ABCDEFAB-CDEF-ABCD-EFAB-CDEF followed by those of a group id. A
// fixture table, "/private/var/db/bvcld-membership.json" under the platform root, can give a
// user or group another UUID and a SID:
//     { "users":  [ { "id": 501, "uuid": "…", "sid": "S-1-5-21-1-2-3-1104" } ],
//       "groups": [ { "id": 12, "sid": "S-1-1-0" } ] }
// Only ids of the table have a SID.

#include <QList>
#include <QString>
#include <QUuid>

namespace BV::Platform {

enum class IdType {
    User = 0,
    Group = 1,
};

// A security identifier: revision, 48-bit identifier authority and sub-authorities.
struct NtSid {
    quint8 revision = 0;
    quint64 authority = 0;
    QList<quint32> subAuthorities;

    friend bool operator==(const NtSid&, const NtSid&) = default;
};

class Membership {
public:
    virtual ~Membership();

    // The calls in use: the ones over the fixture table unless a replacement is set.
    static Membership& current();
    // Installs a replacement (not owned); nullptr restores the default.
    static void setCurrent(Membership* replacement);

    static QString fixtureFile();
    static QUuid deterministicUuid(quint32 id, IdType type);
    // "S-<revision>-<authority>-<sub>..." with at least one sub-authority; false otherwise.
    static bool parseSid(const QString& text, NtSid& sid);

    // mbr_uid_to_uuid, mbr_gid_to_uuid.
    virtual bool uidToUuid(quint32 uid, QUuid& uuid) const;
    virtual bool gidToUuid(quint32 gid, QUuid& uuid) const;
    // mbr_uuid_to_id: false when the UUID names nobody.
    virtual bool uuidToId(const QUuid& uuid, quint32& id, IdType& type) const;
    // mbr_uuid_to_sid: false when the user or group has no SID.
    virtual bool uuidToSid(const QUuid& uuid, NtSid& sid) const;
};

} // namespace BV::Platform
