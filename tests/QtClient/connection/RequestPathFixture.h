#pragma once

// Tests of requests that travel to the fake management server and boosters over TLS: the client
// identity installed, the settings pointing at the server (written, since every retry wait
// re-reads them), the log at TRACE and the retry waits recorded instead of slept.

#include "tests/QtClient/connection/ServerConnectionFixture.h"
#include "tests/support/LoopbackPort.h"

#include <algorithm>
#include <vector>

namespace bvtest {

class RequestPathTest : public ServerConnectionFixture {
protected:
    // Sets booster n (from 1) to the port the settings name for it and writes the settings.
    void setBooster(int number, qint32 settingsPort)
    {
        prefs->boosters[number - 1].host = QStringLiteral("127.0.0.1");
        prefs->boosters[number - 1].port = settingsPort;
        ASSERT_TRUE(prefs->writeConfig());
    }

    std::vector<qint64> waits() const
    {
        std::vector<qint64> values;
        for (const auto wait : sleeper.waits())
            values.push_back(wait.count());
        return values;
    }

    // The waits of one upstream that retries every attempt of a preset.
    static std::vector<qint64> presetWaits(unsigned int attempts, qint64 step, qint64 maxDelay)
    {
        std::vector<qint64> values;
        for (unsigned int attempt = 0; attempt < attempts; ++attempt)
            values.push_back(std::min<qint64>(maxDelay, qint64(attempt + 1) * step));
        return values;
    }

};

} // namespace bvtest
