#pragma once

// A process executor that runs nothing: it records every call (program, arguments, input, and
// for requests the working folder, environment and output file) and answers from a script of
// results keyed by program. A request's scripted output is written into its output file.
// Installs itself for its lifetime.

#include "core/foundation/Utilities.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace bvtest {

class FakeProcessExecutor : public BV::ProcessExecutorInterface {
public:
    struct Call {
        QString program;
        QStringList arguments;
        int timeoutMs = 0;
        std::optional<QByteArray> input;
        QString workingFolder;
        std::optional<QProcessEnvironment> environment;
        int outputFile = -1;
    };

    FakeProcessExecutor();
    ~FakeProcessExecutor() override;

    // The result for every later run of the program (matched by the exact text given).
    void setResult(const QString& program, const BV::ProcessResult& result);
    // Shorthand: a program that starts, finishes with the exit code and prints the output.
    void setOutput(const QString& program, const QByteArray& output, int exitCode = 0);

    QList<Call> calls() const;

    bool executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                        QByteArray& output) const override;
    bool executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                        const QByteArray& input, QByteArray& output) const override;
    BV::ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                 const std::optional<QByteArray>& input) const override;
    BV::ProcessResult runProcess(const BV::ProcessRequest& request) const override;

private:
    mutable std::mutex m_mutex;
    QHash<QString, BV::ProcessResult> m_results;
    mutable QList<Call> m_calls;
};

} // namespace bvtest
