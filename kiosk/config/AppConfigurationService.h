#pragma once

// Where the kiosk gets a configuration from, and hears of its changes.

#include "kiosk/async/Delay.h"
#include "kiosk/async/Futures.h"
#include "kiosk/async/Stream.h"
#include "kiosk/config/BvcldAppConfiguration.h"

#include <QFuture>

namespace kiosk {

template <typename Configuration>
class AppConfigurationService {
public:
    virtual ~AppConfigurationService() = default;
    // Never fails for a bad file: that gives the defaults.
    virtual QFuture<Configuration> getConfiguration() = 0;
    // One configuration per change; every listen starts a watch of its own.
    virtual Stream<Configuration> onUpdate() = 0;
};

// Answers with the default configuration after a zero delay, and reports no changes.
class MockAppConfigurationService : public AppConfigurationService<BvcldAppConfiguration> {
public:
    QFuture<BvcldAppConfiguration> getConfiguration() override
    {
        return delay(std::chrono::milliseconds(0)).then(QtFuture::Launch::Sync, [] { return BvcldAppConfiguration(); });
    }

    Stream<BvcldAppConfiguration> onUpdate() override
    {
        return Stream<BvcldAppConfiguration>([](StreamListener<BvcldAppConfiguration> listener) {
            StreamController<BvcldAppConfiguration> controller;
            StreamSubscription subscription = controller.stream().listen(std::move(listener));
            controller.close();
            return subscription;
        });
    }
};

} // namespace kiosk
