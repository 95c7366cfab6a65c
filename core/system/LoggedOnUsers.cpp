#include "core/system/LoggedOnUsers.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/system/User.h"
#include "platform/ConsoleUser.h"

#include <QFile>
#include <QSet>

#include <mutex>
#include <unistd.h>

namespace BV {

namespace {

// Directory accounts have user ids above this.
constexpr qint32 kLastLocalUserId = 1000;

std::mutex& clientNameProviderMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<QString()>& clientNameProvider()
{
    static std::function<QString()> provider;
    return provider;
}

QString clientName()
{
    std::function<QString()> provider;
    {
        const std::lock_guard<std::mutex> lock(clientNameProviderMutex());
        provider = clientNameProvider();
    }
    return provider ? provider() : QString();
}

} // namespace

void LoggedOnUsers::setClientNameProvider(std::function<QString()> provider)
{
    const std::lock_guard<std::mutex> lock(clientNameProviderMutex());
    clientNameProvider() = std::move(provider);
}

QStringList LoggedOnUsers::getLogins()
{
    QStringList names;
    for (const Utilities::LoginEntry& entry : Utilities::getLoginsAndTty()) {
        const QString user = QFile::decodeName(entry.user);
        const QString line = QFile::decodeName(entry.line);
        if (line == QLatin1String("console") && user != QLatin1String("_mbsetupuser"))
            names.append(user);
    }
    return names;
}

QStringList LoggedOnUsers::loggedOnGUIUsers()
{
    const QStringList users = getLogins();
    DLOG(TRACE, "[%1] current logged on users %2", __func__, users.join(QStringLiteral(", ")));
    return users;
}

QString LoggedOnUsers::activeUser()
{
    const QString name = Platform::consoleUser().value_or(QString());
    // Only the login window is shown.
    if (name == QLatin1String("loginwindow"))
        return QString();
    return name;
}

QString LoggedOnUsers::activeLDAPUser()
{
    const QString name = activeUser();
    User user;
    user.initWithUsername(name);
    return user.userId > kLastLocalUserId ? name : QString();
}

QString LoggedOnUsers::currentUser()
{
    return Utilities::getUser(geteuid()).first;
}

bool LoggedOnUsers::guiLoginsChanged()
{
    return setGuiLogins(loggedOnGUIUsers());
}

bool LoggedOnUsers::setGuiLogins(const QStringList& list)
{
    static QStringList _currentGUILogins;
    if (list == _currentGUILogins)
        return false;
    DLOG(DEBUG, "[%1] Logged in users changed to %2 user(s) list: %3", __func__, list.size(),
         list.join(QStringLiteral(", ")));
    _currentGUILogins = list;
    return true;
}

gpb_server::ClientIdentitySet LoggedOnUsers::getLoggedOnLDAPUsers()
{
    gpb_server::ClientIdentitySet identities;
    // One record per login name, the first; in the order of the first logins.
    QList<User> users;
    QSet<QString> logins;
    for (const QString& login : getLogins()) {
        User user;
        user.initWithUsername(login);
        if (user.userId <= kLastLocalUserId)
            continue;
        DLOG(TRACE, "Adding LDAP User: %1", login);
        if (!logins.contains(login)) {
            logins.insert(login);
            users.append(user);
        }
    }

    const QString name = users.isEmpty() ? QString() : clientName();
    for (const User& user : users) {
        if (user.sAMAccountName.isEmpty())
            continue;
        DLOG(DEBUG, "[%1] Adding username: %2", __func__, user.sAMAccountName);
        gpb_server::ClientIdentity* identity = identities.add_client();
        identity->set_shortname(user.sAMAccountName.toStdString());
        identity->set_clientname(name.toStdString());
    }
    return identities;
}

} // namespace BV
