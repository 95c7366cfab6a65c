#include "QtClient/filesets/TempScriptRunner.h"

#include "QtClient/filesets/FilesetContainer.h"
#include "core/foundation/Registered.h"
#include "core/plist/PListDocument.h"

namespace BV {

int TempScriptRunner::runBlockerScript(const QString& path, const gpb_client::FileToExecute& run,
                                       const QByteArray& script)
{
    return FilesetContainer::executeScriptFromTemp(path, 1, run, script.constData(), script.size(), PListDocument(),
                                                   nullptr, nullptr);
}

TempScriptRunner& TempScriptRunner::instance()
{
    static TempScriptRunner runner;
    return runner;
}

void TempScriptRunner::registerUnlessRegistered()
{
    if (!Registered<BlockerScriptRunner>::registered())
        Registered<BlockerScriptRunner>::setRegistered(&instance());
}

} // namespace BV
