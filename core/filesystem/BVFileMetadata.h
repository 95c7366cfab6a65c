#pragma once

// The metadata of one file, folder or symbolic link, read lazily and at most once per object:
// basic data (kind, sizes, dates, mode, owner), extended data (flag word, creator and type
// codes) and the access list as a security descriptor. Symbolic links are never followed.

#include "core/filesystem/SecurityDescriptor.h"

#include <QByteArray>
#include <QString>

class BVFileMetadata {
public:
    // Bits of the flag word.
    static constexpr quint32 kFlagLocked = 1u << 24;
    static constexpr quint32 kFlagHasBundle = 1u << 26;
    static constexpr quint32 kFlagExtensionHidden = 1u << 27;
    static constexpr quint32 kFlagHasCustomIcon = 1u << 28;
    static constexpr quint32 kFlagSymbolicLink = 1u << 29;
    static constexpr quint32 kFlagAlias = 1u << 30;
    static constexpr quint32 kFlagInvisible = 1u << 31;

    explicit BVFileMetadata(const QString& path);

    // Fills the basic fields on the first call.
    void readBasicData();
    // Fills the flag word and the codes on the first call; takes the symbolic-link field as it
    // is, so call readBasicData() first.
    void readExtendedData();

    // The item's access list, read on the first call.
    const BV::SecurityDescriptor& getSecurityDescriptor();
    // Stores the descriptor and applies it to the item: the new list replaces the old one in
    // one step, and on failure the item keeps its old list.
    bool setSecurityDescriptor(const BV::SecurityDescriptor& descriptor);
    // The same for a descriptor in byte form.
    bool setSecurityDescriptor(const QByteArray& bytes);

    static void setFlags(quint32 flags, const QString& path);
    static bool setCreatorAndTypeCode(quint32 creator, quint32 type, const QString& path);

    QString path;
    bool exists = false;
    bool folder = false;
    bool symbolicLink = false;
    bool hidden = false;
    qint64 dataSize = 0;
    qint64 resourceForkSize = 0;
    QString linkTarget;
    quint32 creationDate = 0;
    quint32 modificationDate = 0;
    quint32 typeCode = 0;
    quint32 creatorCode = 0;
    quint32 flags = 0;
    quint32 owner = 0;
    quint32 group = 0;
    quint32 mode = 0;
    BV::SecurityDescriptor securityDescriptor;
    bool basicDataRead = false;
    bool extendedDataRead = false;
    bool securityDescriptorRead = false;
};

// Appends the identity bytes of the user (its SID text, else its 16 UUID bytes) and sets kind
// (BV::SecurityDescriptor::OwnerForm); false when the user has no UUID.
bool convertUserIDToByteArray(quint32 uid, QByteArray& bytes, quint32& kind);
