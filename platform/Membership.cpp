#include "platform/Membership.h"

#include "platform/PlatformRoot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <optional>

namespace BV::Platform {

namespace {

std::atomic<Membership*> s_replacement { nullptr };

constexpr quint32 kUserPrefix[3] = { 0xFFFFEEEE, 0xDDDDCCCC, 0xBBBBAAAA };
constexpr quint32 kGroupPrefix[3] = { 0xABCDEFAB, 0xCDEFABCD, 0xEFABCDEF };

struct FixtureEntry {
    quint32 id = 0;
    IdType type = IdType::User;
    QUuid uuid;
    QString sid;
};

// The table is small and read on each call, so that a changed fixture counts at once.
QList<FixtureEntry> fixtureEntries()
{
    QFile file(Membership::fixtureFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    QList<FixtureEntry> entries;
    const auto add = [&](const QString& key, IdType type) {
        for (const QJsonValue& value : table.value(key).toArray()) {
            const QJsonObject object = value.toObject();
            FixtureEntry entry;
            entry.id = static_cast<quint32>(object.value(QStringLiteral("id")).toInteger(0));
            entry.type = type;
            entry.uuid = QUuid::fromString(object.value(QStringLiteral("uuid")).toString());
            if (entry.uuid.isNull())
                entry.uuid = Membership::deterministicUuid(entry.id, type);
            entry.sid = object.value(QStringLiteral("sid")).toString();
            entries.append(entry);
        }
    };
    add(QStringLiteral("users"), IdType::User);
    add(QStringLiteral("groups"), IdType::Group);
    return entries;
}

QUuid uuidFromWords(const quint32 (&prefix)[3], quint32 last)
{
    QByteArray bytes;
    for (quint32 word : { prefix[0], prefix[1], prefix[2], last }) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(static_cast<char>((word >> shift) & 0xff));
    }
    return QUuid::fromRfc4122(bytes);
}

std::optional<quint32> idAfterPrefix(const QUuid& uuid, const quint32 (&prefix)[3])
{
    const QByteArray bytes = uuid.toRfc4122();
    quint32 words[4] = {};
    for (int i = 0; i < 16; ++i)
        words[i / 4] = (words[i / 4] << 8) | static_cast<quint8>(bytes.at(i));
    if (words[0] != prefix[0] || words[1] != prefix[1] || words[2] != prefix[2])
        return std::nullopt;
    return words[3];
}

bool idToUuid(quint32 id, IdType type, QUuid& uuid)
{
    for (const FixtureEntry& entry : fixtureEntries()) {
        if (entry.type == type && entry.id == id) {
            uuid = entry.uuid;
            return true;
        }
    }
    uuid = Membership::deterministicUuid(id, type);
    return true;
}

} // namespace

Membership::~Membership() = default;

Membership& Membership::current()
{
    if (Membership* replacement = s_replacement.load(std::memory_order_acquire))
        return *replacement;
    static Membership* const calls = new Membership;
    return *calls;
}

void Membership::setCurrent(Membership* replacement)
{
    s_replacement.store(replacement, std::memory_order_release);
}

QString Membership::fixtureFile()
{
    return path(QStringLiteral("/private/var/db/bvcld-membership.json"));
}

QUuid Membership::deterministicUuid(quint32 id, IdType type)
{
    return uuidFromWords(type == IdType::User ? kUserPrefix : kGroupPrefix, id);
}

bool Membership::parseSid(const QString& text, NtSid& sid)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() < 4 || parts.at(0).compare(QLatin1String("S"), Qt::CaseInsensitive) != 0)
        return false;
    NtSid parsed;
    bool ok = false;
    const uint revision = parts.at(1).toUInt(&ok);
    if (!ok || revision > 0xff)
        return false;
    parsed.revision = static_cast<quint8>(revision);
    parsed.authority = parts.at(2).toULongLong(&ok);
    if (!ok || parsed.authority > 0xffffffffffffULL)
        return false;
    for (qsizetype i = 3; i < parts.size(); ++i) {
        parsed.subAuthorities.append(parts.at(i).toUInt(&ok));
        if (!ok)
            return false;
    }
    sid = parsed;
    return true;
}

bool Membership::uidToUuid(quint32 uid, QUuid& uuid) const
{
    return idToUuid(uid, IdType::User, uuid);
}

bool Membership::gidToUuid(quint32 gid, QUuid& uuid) const
{
    return idToUuid(gid, IdType::Group, uuid);
}

bool Membership::uuidToId(const QUuid& uuid, quint32& id, IdType& type) const
{
    for (const FixtureEntry& entry : fixtureEntries()) {
        if (entry.uuid == uuid) {
            id = entry.id;
            type = entry.type;
            return true;
        }
    }
    if (const std::optional<quint32> user = idAfterPrefix(uuid, kUserPrefix)) {
        id = *user;
        type = IdType::User;
        return true;
    }
    if (const std::optional<quint32> group = idAfterPrefix(uuid, kGroupPrefix)) {
        id = *group;
        type = IdType::Group;
        return true;
    }
    return false;
}

bool Membership::uuidToSid(const QUuid& uuid, NtSid& sid) const
{
    for (const FixtureEntry& entry : fixtureEntries()) {
        if (entry.uuid == uuid && !entry.sid.isEmpty())
            return parseSid(entry.sid, sid);
    }
    return false;
}

} // namespace BV::Platform
