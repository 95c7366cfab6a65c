#pragma once

// The one registered implementation of an interface through which lower code calls upwards:
// the higher class registers itself and removes itself again, callers ask registered(), which
// is null while none is registered. Any thread may ask.

#include <atomic>

namespace BV {

template <typename Interface>
class Registered {
public:
    // The registered implementation; null until one registers. Not owned.
    static Interface* registered() { return slot().load(std::memory_order_acquire); }
    // Registers the implementation (null removes it); the caller keeps it alive meanwhile.
    static void setRegistered(Interface* implementation) { slot().store(implementation, std::memory_order_release); }

private:
    static std::atomic<Interface*>& slot()
    {
        static std::atomic<Interface*> implementation { nullptr };
        return implementation;
    }
};

} // namespace BV
