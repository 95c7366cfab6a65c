#pragma once

// The app's services, one instance per interface, for the life of the root view. Screens take
// what they need from it; tests register doubles in place of the real services.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>

namespace kiosk {

class ServiceRegistry {
public:
    static ServiceRegistry& instance();

    // Registers the instance of an interface, replacing one registered before.
    template <typename Interface>
    void set(std::shared_ptr<Interface> service)
    {
        m_services[std::type_index(typeid(Interface))] = std::move(service);
    }

    // The instance of the interface; null when none is registered.
    template <typename Interface>
    std::shared_ptr<Interface> find() const
    {
        const auto found = m_services.find(std::type_index(typeid(Interface)));
        if (found == m_services.end())
            return nullptr;
        return std::static_pointer_cast<Interface>(found->second);
    }

    // The instance of the interface; none registered is a programming error.
    template <typename Interface>
    Interface& get() const
    {
        const std::shared_ptr<Interface> service = find<Interface>();
        if (!service)
            throw std::logic_error(std::string("No service is registered for ") + typeid(Interface).name());
        return *service;
    }

    template <typename Interface>
    void remove()
    {
        m_services.erase(std::type_index(typeid(Interface)));
    }

    // Drops every service, last registered or not.
    void clear() { m_services.clear(); }

private:
    std::map<std::type_index, std::shared_ptr<void>> m_services;
};

} // namespace kiosk
