#pragma once

// A booster context for engine tests: the three operations answer from scripts and record
// each call. Safe to call from many threads at once.

#include "core/booster/ServerWorkItem.h"

#include <QtGlobal>

#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace bvtest {

class RecordingBoosterContext : public BV::BoosterContext {
public:
    using Fork = std::pair<quint32, char>;

    // reportMissing answers true for these forks (file number, kind letter) and false for the
    // others, unless a script is set, which answers instead.
    void setMissingUpstream(std::set<Fork> forks);
    void setReportMissingScript(std::function<bool(const BV::ServerWorkItem&)> script);
    // reportMissingWithoutCheck answers true for these forks.
    void setMissingWithoutCheck(std::set<Fork> forks);

    // The calls so far, in order.
    std::vector<BV::ServerWorkItem> missingQueries() const;
    std::vector<BV::ServerWorkItem> loads() const;
    std::vector<Fork> checkQueries() const;

    bool reportMissing(const BV::ServerWorkItem& item) override;
    void loadFile(const BV::ServerWorkItem& item) override;
    bool reportMissingWithoutCheck(unsigned int fileNum, char kind) override;

private:
    mutable std::mutex m_mutex;
    std::set<Fork> m_missingUpstream;
    std::set<Fork> m_missingWithoutCheck;
    std::function<bool(const BV::ServerWorkItem&)> m_script;
    std::vector<BV::ServerWorkItem> m_missingQueries;
    std::vector<BV::ServerWorkItem> m_loads;
    std::vector<Fork> m_checkQueries;
};

} // namespace bvtest
