#pragma once

// Runs the policy manager's blocker script through the fileset container's temporary-file
// runner.

#include "QtClient/policies/BlockerScriptRunner.h"

namespace BV {

class TempScriptRunner : public BlockerScriptRunner {
public:
    int runBlockerScript(const QString& path, const gpb_client::FileToExecute& run, const QByteArray& script) override;

    // The process's one runner.
    static TempScriptRunner& instance();
    // Registers instance() unless another runner is registered already.
    static void registerUnlessRegistered();
};

} // namespace BV
