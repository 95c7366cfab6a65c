#pragma once

// The user's permission to use the device's location, as the agent asks for it. This platform
// has no such permission: its default is always granted. Tests give one of their own.

#include <QObject>

#include <functional>
#include <memory>

class LocationPermission {
public:
    enum Status {
        Undetermined = 0,
        Granted = 1,
        Denied = 2,
    };

    virtual ~LocationPermission();

    virtual Status status() const = 0;
    // Asks the user; `finished` is called once on the GUI thread with the outcome, unless the
    // context is destroyed first.
    virtual void request(QObject* context, std::function<void(Status)> finished) = 0;

    // The permission this platform offers.
    static std::unique_ptr<LocationPermission> createDefault();
};

class GrantedLocationPermission : public LocationPermission {
public:
    Status status() const override { return Granted; }
    void request(QObject* context, std::function<void(Status)> finished) override;
};
