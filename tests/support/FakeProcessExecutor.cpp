#include "tests/support/FakeProcessExecutor.h"

#include <unistd.h>

namespace bvtest {

FakeProcessExecutor::FakeProcessExecutor()
{
    BV::Utilities::setProcessExecutorMock(*this);
}

FakeProcessExecutor::~FakeProcessExecutor()
{
    BV::Utilities::removeProcessExecutorMock();
}

void FakeProcessExecutor::setResult(const QString& program, const BV::ProcessResult& result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results.insert(program, result);
}

void FakeProcessExecutor::setOutput(const QString& program, const QByteArray& output, int exitCode)
{
    BV::ProcessResult result;
    result.started = true;
    result.finished = true;
    result.exitCode = exitCode;
    result.output = output;
    setResult(program, result);
}

QList<FakeProcessExecutor::Call> FakeProcessExecutor::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

BV::ProcessResult FakeProcessExecutor::runProcess(const QString& program, const QStringList& arguments,
                                                  int timeoutMs, const std::optional<QByteArray>& input) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.append({ program, arguments, timeoutMs, input, QString(), std::nullopt, -1 });
    // A program without a scripted result does not exist.
    return m_results.value(program, BV::ProcessResult {});
}

BV::ProcessResult FakeProcessExecutor::runProcess(const BV::ProcessRequest& request) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.append({ request.program, request.arguments, request.timeoutMs, std::nullopt, request.workingFolder,
                     request.environment, request.outputFile });
    BV::ProcessResult result = m_results.value(request.program, BV::ProcessResult {});
    if (result.started && request.outputFile >= 0) {
        qsizetype written = 0;
        while (written < result.output.size()) {
            const ssize_t n = ::write(request.outputFile, result.output.constData() + written,
                                      static_cast<size_t>(result.output.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        result.output.clear();
    }
    return result;
}

bool FakeProcessExecutor::executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                         QByteArray& output) const
{
    BV::ProcessResult result = runProcess(program, arguments, timeoutMs, std::nullopt);
    output = result.output;
    return result.finished;
}

bool FakeProcessExecutor::executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                         const QByteArray& input, QByteArray& output) const
{
    BV::ProcessResult result = runProcess(program, arguments, timeoutMs, input);
    output = result.output;
    return result.finished;
}

} // namespace bvtest
