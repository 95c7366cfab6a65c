#include "platform/LocalAccounts.h"

#include "platform/PlatformRoot.h"

#include <QByteArrayList>
#include <QFile>

#include <functional>

namespace BV::Platform {

namespace {

// A table larger than this is no account table.
constexpr qint64 kMaxTableBytes = 1024 * 1024;

std::optional<LocalAccount> findAccount(const std::function<bool(const LocalAccount&)>& wanted)
{
    const QString table = localAccountsFile();
    if (table.isEmpty())
        return std::nullopt;
    QFile file(table);
    // No FIFO or device: only a regular file is read.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file.isSequential())
        return std::nullopt;
    const QByteArray content = file.read(kMaxTableBytes + 1);
    if (content.size() > kMaxTableBytes)
        return std::nullopt;
    for (const QByteArray& line : content.split('\n')) {
        const QByteArrayList fields = line.trimmed().split(':');
        if (fields.size() < 7 || fields[0].isEmpty() || fields[0].startsWith('#'))
            continue;
        bool uidRead = false;
        bool gidRead = false;
        LocalAccount account;
        account.name = QString::fromUtf8(fields[0]);
        account.uid = fields[2].toUInt(&uidRead);
        account.gid = fields[3].toUInt(&gidRead);
        account.home = QString::fromUtf8(fields[5]);
        if (uidRead && gidRead && wanted(account))
            return account;
    }
    return std::nullopt;
}

} // namespace

QString localAccountsFile()
{
    if (root() == QLatin1String("/"))
        return {};
    return path(QStringLiteral("/etc/passwd"));
}

std::optional<LocalAccount> localAccountOfUid(quint32 uid)
{
    return findAccount([uid](const LocalAccount& account) { return account.uid == uid; });
}

std::optional<LocalAccount> localAccountNamed(const QString& name)
{
    return findAccount([&name](const LocalAccount& account) { return account.name == name; });
}

} // namespace BV::Platform
