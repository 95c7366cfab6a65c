#include "core/filesystem/SecurityDescriptor.h"

#include <QtEndian>

namespace {

// The stream version of the byte form.
constexpr int kStreamVersion = 10;

void swapWord(quint32& word, bool toNetwork)
{
    word = toNetwork ? qToBigEndian(word) : qFromBigEndian(word);
}

} // namespace

BVACE::BVACE() = default;

BVACE::BVACE(QDataStream& stream)
{
    fromStream(stream);
}

void BVACE::toStream(QDataStream& stream) const
{
    for (qint32 value : m_words)
        stream << value;
    stream << qualifier;
}

void BVACE::fromStream(QDataStream& stream)
{
    for (qint32& value : m_words) {
        value = 0;
        stream >> value;
    }
    qualifier.clear();
    stream >> qualifier;
}

bool BVACE::operator==(const BVACE& other) const
{
    return m_words == other.m_words;
}

void BVACE::ntohl_bvace()
{
    for (qint32& value : m_words)
        value = qFromBigEndian(value);
}

void BVACE::htonl_bvace()
{
    for (qint32& value : m_words)
        value = qToBigEndian(value);
}

namespace BV {

SecurityDescriptor::SecurityDescriptor(const QByteArray& bytes)
{
    QDataStream stream(bytes);
    stream.setVersion(kStreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);

    // The two byte lengths are not needed: the arrays carry their own.
    quint32 ownerLength = 0;
    quint32 groupLength = 0;
    quint32 count = 0;
    stream >> ownerLength >> groupLength >> count >> ownerForm >> owner >> group;
    // The count comes from outside: stop at the end of the data instead of trusting it.
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok && !stream.atEnd(); ++i)
        entries.append(BVACE(stream));
}

QByteArray SecurityDescriptor::toByteArray() const
{
    if (isEmpty())
        return {};
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(kStreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << static_cast<quint32>(owner.size()) << static_cast<quint32>(group.size())
           << static_cast<quint32>(entries.size()) << ownerForm << owner << group;
    for (const BVACE& entry : entries)
        entry.toStream(stream);
    return bytes;
}

bool SecurityDescriptor::operator==(const SecurityDescriptor& other) const
{
    return ownerForm == other.ownerForm && owner == other.owner && group == other.group
        && entries == other.entries;
}

bool SecurityDescriptor::isEmpty() const
{
    return ownerForm == NoOwner && owner.isEmpty() && group.isEmpty() && entries.isEmpty();
}

namespace {

enum class Match {
    Starts,
    StartsAndEnds,
    Equals,
};

struct SidRule {
    Match match;
    const char* prefix;
    const char* suffix;
    bool isUser;
    qint32 id;
    const char* name;
};

// Tried in order; the first rule that matches answers.
constexpr SidRule kSidRules[] = {
    { Match::Starts, "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", nullptr, false, 1,
      "TrustedInstaller" },
    { Match::Starts, "S-1-5-1000", nullptr, false, 62, "Other Organization" },
    { Match::Starts, "S-1-5-32-551", nullptr, false, 80, "Backup Operators" },
    { Match::Starts, "S-1-5-32-547", nullptr, false, 80, "Power Users" },
    { Match::Starts, "S-1-5-32-545", nullptr, false, 20, "Users" },
    { Match::Starts, "S-1-5-32-544", nullptr, false, 80, "Administrators" },
    { Match::Starts, "S-1-5-19", nullptr, true, 1, "Local Service" },
    { Match::Starts, "S-1-5-18", nullptr, true, 0, "Local System" },
    { Match::Starts, "S-1-5-15", nullptr, false, 52, "This Organization" },
    { Match::Starts, "S-1-5-13", nullptr, false, 0, "Terminal Services" },
    { Match::Starts, "S-1-5-11", nullptr, false, 20, "Authenticated Users" },
    { Match::Starts, "S-1-5-7", nullptr, true, 0, "Anonymous" },
    { Match::Starts, "S-1-5-6", nullptr, false, 1, "Service" },
    { Match::Starts, "S-1-5-4", nullptr, false, 51, "Interactive" },
    { Match::Starts, "S-1-5-3", nullptr, false, 20, "Batch" },
    { Match::StartsAndEnds, "S-1-5-21", "-500", true, 0, "Domain Administrator" },
    { Match::StartsAndEnds, "S-1-5-21", "-501", true, 0, "Domain Guest" },
    { Match::StartsAndEnds, "S-1-5-21", "-502", false, 20, "Domain Key Distribution Center (KDC) service" },
    { Match::StartsAndEnds, "S-1-5-21", "-512", false, 80, "Domain Administrators" },
    { Match::StartsAndEnds, "S-1-5-21", "-513", false, 20, "Domain Users" },
    { Match::StartsAndEnds, "S-1-5-21", "-514", false, 20, "Domain Guests" },
    { Match::StartsAndEnds, "S-1-5-21", "-515", false, 80, "Domain Computers" },
    { Match::StartsAndEnds, "S-1-5-21", "-516", false, 80, "Domain Controllers" },
    { Match::StartsAndEnds, "S-1-5-21", "-517", false, 80, "Cert Publishers" },
    { Match::StartsAndEnds, "S-1-5-21", "-518", false, 80, "Schema Administrators" },
    { Match::StartsAndEnds, "S-1-5-21", "-519", false, 80, "Enterprise Administrators" },
    { Match::StartsAndEnds, "S-1-5-21", "-520", false, 80, "Group Policy Creator Owners" },
    { Match::StartsAndEnds, "S-1-5-21", "-553", false, 80, "RAS and IAS Servers" },
    { Match::Starts, "S-1-5-20", nullptr, false, 1, "Network Service" },
    { Match::Equals, "S-1-5-2", nullptr, false, 20, "Network" },
    { Match::Starts, "S-1-5-1", nullptr, false, 20, "Dialup" },
    { Match::Starts, "S-1-3-1", nullptr, false, 80, "Creator Group" },
    { Match::Starts, "S-1-3-0", nullptr, false, 80, "Creator Owner" },
    { Match::Starts, "S-1-1-0", nullptr, false, 12, "Everyone" },
};

bool matches(const SidRule& rule, const QString& sid)
{
    const QLatin1String prefix(rule.prefix);
    switch (rule.match) {
    case Match::Starts:
        return sid.startsWith(prefix);
    case Match::StartsAndEnds:
        return sid.startsWith(prefix) && sid.endsWith(QLatin1String(rule.suffix));
    case Match::Equals:
        return sid.compare(prefix, Qt::CaseInsensitive) == 0;
    }
    return false;
}

} // namespace

sidPredefinedUnixLookup predefinedSids(const QString& sid)
{
    for (const SidRule& rule : kSidRules) {
        if (matches(rule, sid))
            return { rule.isUser, rule.id, QString::fromLatin1(rule.name) };
    }
    return {};
}

} // namespace BV

void ntoh_AccessRecord(accessRecord* record)
{
    for (quint32* word : { &record->owner, &record->group, &record->mode, &record->reserved })
        swapWord(*word, false);
}

void hton_AccessRecord(accessRecord* record)
{
    for (quint32* word : { &record->owner, &record->group, &record->mode, &record->reserved })
        swapWord(*word, true);
}
