#pragma once

// What the policy manager asks of the fileset room to run its blocker script. The fileset room
// implements it and registers it (BV::Registered); tests may register their own.

#include <QByteArray>
#include <QString>

namespace gpb_client {
class FileToExecute;
} // namespace gpb_client

namespace BV {

class BlockerScriptRunner {
public:
    virtual ~BlockerScriptRunner() = default;

    // Writes the script as a new executable file named after the last part of path, runs it
    // as described by run and returns its exit code (negative when it did not start or was
    // still running at the end of its wait). May throw when the file cannot be made.
    virtual int runBlockerScript(const QString& path, const gpb_client::FileToExecute& run, const QByteArray& script) = 0;
};

} // namespace BV
