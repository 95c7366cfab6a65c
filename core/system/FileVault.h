#pragma once

// FileVault questions and the authenticated restart, through the system's tool "fdesetup".
// Every run may take up to 30 s. A question that takes ok sets it to false when the tool did
// not run to completion: the answer then says nothing.
//
// keyList is the personal recovery key as a property list (key "Password"); it goes to the
// tool's standard input only, never into its arguments, a file or a log line.

#include <QString>

namespace BV {

// Test switch: under unit testing, 1 makes every run fail without starting the tool.
extern int g_fdeSetupFakeError;

bool fdeIsEnabled(bool* ok = nullptr);
bool fdeIsActive(bool* ok = nullptr);
bool fdeHasPersonalRecoveryKey(bool* ok = nullptr);
bool fdeHasInstitutionalRecoveryKey();
bool fdeIsAPFS(bool* ok = nullptr);
// False at once on an APFS volume.
bool fdeSupportAuthRestart(bool* ok = nullptr);
bool fdeValidatePersonalRecoverKey(const QString& keyList, bool* ok = nullptr);
// True only when the tool accepted the restart (exit status 0); a refusal, a tool that did not
// start or did not finish gives false and a FATAL line.
bool fdeAuthRestart(const QString& keyList);

} // namespace BV
