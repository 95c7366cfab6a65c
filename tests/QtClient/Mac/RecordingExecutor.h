#pragma once

// A process executor that runs the stand-ins as the default one does and records the arguments
// and time-out of every run. Installs itself for its lifetime.

#include "core/foundation/Utilities.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace bvtest {

// Runs the stand-ins and records what each run was given.
class RecordingExecutor : public BV::ProcessExecutor {
public:
    struct Call {
        QStringList arguments;
        int timeoutMs;
    };
    RecordingExecutor() { BV::Utilities::setProcessExecutorMock(*this); }
    ~RecordingExecutor() override { BV::Utilities::removeProcessExecutorMock(); }

    using BV::ProcessExecutor::runProcess;
    BV::ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                 const std::optional<QByteArray>& input) const override
    {
        m_calls.append({ arguments, timeoutMs });
        return BV::ProcessExecutor::runProcess(program, arguments, timeoutMs, input);
    }

    QList<Call> calls() const { return m_calls; }
    // The arguments of the installations and removals, the listings left out.
    QList<QStringList> changes() const
    {
        QList<QStringList> changes;
        for (const Call& call : m_calls) {
            if (call.arguments.value(0) == QLatin1String("-f"))
                changes.append(call.arguments);
        }
        return changes;
    }

private:
    mutable QList<Call> m_calls;
};

} // namespace bvtest
