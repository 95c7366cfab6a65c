#pragma once

// The content-caching tool "AssetCacheManagerUtil" and its JSON answers.

#include "core/foundation/Utilities.h"

#include <QString>
#include <QStringList>

namespace BV {

// The most bytes of a tool's output that are read.
inline constexpr qsizetype kMaxToolOutputSize = 1024 * 1024;

class ContentCachingManagerUtility {
public:
    // Every run goes through the executor, which the caller keeps alive.
    explicit ContentCachingManagerUtility(const ProcessExecutorInterface& executor);

    // The tool's standard output (at most kMaxToolOutputSize bytes, as UTF-8). A run that does
    // not finish in time logs FATAL, sets ok false and gives the empty text with
    // emptyOnFailure, else what the tool wrote.
    QString utilityCommand(const QStringList& arguments, bool* ok, const QString& input, int timeoutMs,
                           bool emptyOnFailure) const;
    // "-j isActivated" within 30 s: the answer's "result" when its "name" is "isActivated".
    // ok: the tool answered in time.
    bool isActivated(bool* ok = nullptr) const;

    static constexpr int kActivationTimeoutMs = 30000;

private:
    const ProcessExecutorInterface& m_executor;
};

// Runs through BV::Utilities: the executor tests install, else the default one.
const ProcessExecutorInterface& utilitiesProcessExecutor();

namespace ContentCachingHelpers {
// True only when the tool answered in time that content caching is activated.
bool isContentCachingActivated();
} // namespace ContentCachingHelpers

} // namespace BV
