#pragma once

// Access lists in the form shared with other platforms: a security descriptor (owner, group,
// entries), its byte form, the table of well-known security identifiers (SIDs), and the
// access record of fileset files and folders.

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QString>

#include <array>

// One access-control entry: 31 signed 32-bit words and the qualifier bytes.
class BVACE {
public:
    static constexpr int kWordCount = 31;

    // Word numbers.
    enum Word : int {
        Tag = 0,            // 1 allow, 2 deny
        UserId = 1,
        GroupId = 2,
        IsUser = 3,         // 1 user, 0 group
        IsFile = 4,         // 1 when the item is not a folder
        RecordSize = 5,     // 124, the byte size of the words, when read from a file
        QualifierForm = 6,  // what the qualifier bytes hold: 1 a UUID's 16 bytes, 2 SID text
        // Permission flags, one word per permission bit 2, 4, 8, ... 8192.
        ReadData = 8,
        WriteData = 9,
        Execute = 10,
        Delete = 11,
        AppendData = 12,
        DeleteChild = 13,
        ReadAttributes = 14,
        WriteAttributes = 15,
        ReadExtendedAttributes = 16,
        WriteExtendedAttributes = 17,
        ReadSecurity = 18,
        WriteSecurity = 19,
        ChangeOwner = 20,
        // Inheritance flags.
        FileInherit = 21,
        DirectoryInherit = 22,
        OnlyInherit = 23,
        LimitInherit = 24,
        Inherited = 25,
    };

    static constexpr qint32 kRecordSize = kWordCount * 4;

    BVACE();
    explicit BVACE(QDataStream& stream);

    void toStream(QDataStream& stream) const;
    void fromStream(QDataStream& stream);

    // All 31 words equal; the qualifier bytes are not compared.
    bool operator==(const BVACE& other) const;

    void ntohl_bvace();
    void htonl_bvace();

    qint32 word(int index) const { return m_words.at(static_cast<size_t>(index)); }
    void setWord(int index, qint32 value) { m_words.at(static_cast<size_t>(index)) = value; }
    bool isSet(int index) const { return word(index) != 0; }

    // The SID text in UTF-8, or the 16 UUID bytes, of the user or group.
    QByteArray qualifier;

private:
    std::array<qint32, kWordCount> m_words {};
};

namespace BV {

class SecurityDescriptor {
public:
    // What the owner and group bytes hold.
    enum OwnerForm : qint32 {
        NoOwner = 0,
        UuidBytes = 1,  // the 16 bytes of the UUID
        SidText = 2,    // the SID as UTF-8 text
    };

    SecurityDescriptor() = default;
    // Parses the byte form; a short or malformed array gives what could be read.
    explicit SecurityDescriptor(const QByteArray& bytes);

    // The byte form; empty for an empty descriptor.
    QByteArray toByteArray() const;

    bool operator==(const SecurityDescriptor& other) const;
    bool isEmpty() const;

    qint32 ownerForm = NoOwner;
    QByteArray owner;
    QByteArray group;
    QList<BVACE> entries;
};

// The answer of the well-known SID table.
struct sidPredefinedUnixLookup {
    bool isUser = false;
    qint32 id = 0;
    QString name;
};

// The local user or group of a well-known SID; the empty answer for any other.
sidPredefinedUnixLookup predefinedSids(const QString& sid);

} // namespace BV

// The access record of a fileset file or folder, 16 bytes.
struct accessRecord {
    quint32 owner;
    quint32 group;
    quint32 mode;
    quint32 reserved;  // not interpreted
};
static_assert(sizeof(accessRecord) == 16);

void ntoh_AccessRecord(accessRecord* record);
void hton_AccessRecord(accessRecord* record);
