#pragma once

// Accounts that the passwd database of this machine does not hold, from a passwd-format table
// ("name:password:uid:gid:gecos:home:shell" lines) at "/etc/passwd" under the platform root.
// Only a platform root other than "/" has such a table: there a sandbox gives the accounts of
// its own machine without adding any to the host. Callers ask the database first.

#include <QString>

#include <optional>

namespace BV::Platform {

struct LocalAccount {
    QString name;
    quint32 uid = 0;
    quint32 gid = 0;
    QString home;
};

// The table's path; empty while the platform root is "/".
QString localAccountsFile();

std::optional<LocalAccount> localAccountOfUid(quint32 uid);
std::optional<LocalAccount> localAccountNamed(const QString& name);

} // namespace BV::Platform
