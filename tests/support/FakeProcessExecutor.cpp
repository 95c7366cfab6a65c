#include "tests/support/FakeProcessExecutor.h"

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
    m_calls.append({ program, arguments, timeoutMs, input });
    // A program without a scripted result does not exist.
    return m_results.value(program, BV::ProcessResult {});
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
