#include "tests/support/RecordingBoosterContext.h"

namespace bvtest {

void RecordingBoosterContext::setMissingUpstream(std::set<Fork> forks)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_missingUpstream = std::move(forks);
}

void RecordingBoosterContext::setReportMissingScript(std::function<bool(const BV::ServerWorkItem&)> script)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_script = std::move(script);
}

void RecordingBoosterContext::setMissingWithoutCheck(std::set<Fork> forks)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_missingWithoutCheck = std::move(forks);
}

std::vector<BV::ServerWorkItem> RecordingBoosterContext::missingQueries() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_missingQueries;
}

std::vector<BV::ServerWorkItem> RecordingBoosterContext::loads() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_loads;
}

std::vector<RecordingBoosterContext::Fork> RecordingBoosterContext::checkQueries() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_checkQueries;
}

bool RecordingBoosterContext::reportMissing(const BV::ServerWorkItem& item)
{
    std::function<bool(const BV::ServerWorkItem&)> script;
    bool listed = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_missingQueries.push_back(item);
        script = m_script;
        listed = m_missingUpstream.count({ item.fileNum, item.kindLetter }) != 0;
    }
    // The script runs unlocked: it may block until the test lets it go on.
    return script ? script(item) : listed;
}

void RecordingBoosterContext::loadFile(const BV::ServerWorkItem& item)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_loads.push_back(item);
}

bool RecordingBoosterContext::reportMissingWithoutCheck(unsigned int fileNum, char kind)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_checkQueries.emplace_back(fileNum, kind);
    return m_missingWithoutCheck.count({ fileNum, kind }) != 0;
}

} // namespace bvtest
