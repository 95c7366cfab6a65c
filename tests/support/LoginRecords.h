#pragma once

// A login-accounting file of the test's own, which BV::Utilities::getLoginsAndTty then reads.

#include "core/foundation/Utilities.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QString>

#include <utmpx.h>

#include <cstring>
#include <initializer_list>

namespace bvtest {

struct LoginRecord {
    short type; // USER_PROCESS, DEAD_PROCESS, ...
    const char* user;
    const char* line;
};

// Writes the records, in that order, and makes them the login records; true when written.
// Names longer than their fields are cut, as the system cuts them.
inline bool useLoginRecords(std::initializer_list<LoginRecord> records)
{
    const QString path = testPath(QStringLiteral("private/var/run/utmpx"));
    QByteArray content;
    int pid = 100;
    for (const LoginRecord& login : records) {
        utmpx record {};
        record.ut_type = login.type;
        record.ut_pid = ++pid;
        std::strncpy(record.ut_user, login.user, sizeof record.ut_user);
        std::strncpy(record.ut_line, login.line, sizeof record.ut_line);
        content.append(reinterpret_cast<const char*>(&record), sizeof record);
    }
    if (!writeFile(path, content))
        return false;
    BV::Utilities::setLoginRecordsFile(path);
    return true;
}

} // namespace bvtest
