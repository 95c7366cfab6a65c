#pragma once

// Stops, starts and checks launch daemons of the service manager by their labels, with bounded
// retries. Short-lived: built for the labels of one job.

#include <QList>
#include <QString>

#include <memory>

class ServiceManager {
public:
    enum class ServiceState { Running = 0, Stopped = 1 };

    explicit ServiceManager(const QList<QString>& labels);
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    // True when every service is stopped; up to three passes, 10 and 20 s apart.
    bool stopServices();
    // True when every service runs; up to three passes, 10 and 20 s apart.
    bool startServices();
    // Starts only after every service stopped.
    bool restartServices();
    bool verifyAllServicesState(ServiceState expected);

    class Private;

private:
    std::unique_ptr<Private> d;
};
