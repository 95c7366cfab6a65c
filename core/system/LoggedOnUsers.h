#pragma once

// Who sits at the Mac: the console sessions of the login records, the console's owner, the
// change of the GUI logins since the last look, and the logged-on network directory users.

#include <QString>
#include <QStringList>

#include <functional>

namespace gpb_server {
class ClientIdentitySet;
}

namespace BV {

class LoggedOnUsers {
public:
    // The users of the login records on the line "console", "_mbsetupuser" left out, in the
    // records' order; a user with two console sessions is listed twice.
    static QStringList getLogins();
    static QStringList loggedOnGUIUsers();
    // The owner of the console; empty while only the login window shows or nobody does.
    static QString activeUser();
    // activeUser() when that user's directory id is above 1000 (a network account), else empty.
    static QString activeLDAPUser();
    // The user running this process.
    static QString currentUser();
    // True when the GUI logins differ from those seen by the last call. Main thread only.
    static bool guiLoginsChanged();
    // True when the list differs (in order, case-sensitive) from the one stored, which it then
    // replaces. Main thread only.
    static bool setGuiLogins(const QStringList& list);
    // One identity per logged-on directory user with an sAMAccountName; ucgId is left unset.
    static gpb_server::ClientIdentitySet getLoggedOnLDAPUsers();

    // The client name that the identities carry; the settings register it. Empty without one.
    static void setClientNameProvider(std::function<QString()> provider);
};

} // namespace BV
