#pragma once

// One user as the directory knows it.

#include <QString>

class User {
public:
    // Fills every field from the directory for that user name; what the directory does not
    // give stays empty, 0 or false.
    User& initWithUsername(const QString& username);

    // "Name:..", "DisplayName:..", "sAMAccountName:..", "UID, GID: .., .." and "Admin=1|0",
    // one a line.
    QString description() const;

    QString name;           // record name
    QString displayName;    // real name
    QString picture;
    QString sAMAccountName; // Active Directory accounts only
    qint32 groupId = 0;
    qint32 userId = 0;
    bool admin = false;     // member of the local group "admin"
};
