#pragma once

// Lazy process-wide singletons and the process-wide test hooks.

#include <QObject>
#include <QString>

#include <atomic>
#include <type_traits>
#include <typeinfo>

class QObject;

// The demangled name of a type; the raw name when it cannot be demangled.
QString getClassNameImpl(const std::type_info& type);

// The demangled class name of the object's dynamic type. Throws std::bad_typeid for a null
// object of a polymorphic type.
template <class T>
QString getClassName(const T* object)
{
    return getClassNameImpl(typeid(*object));
}

// Test mode: nothing in the daemon sets it; parts that must not touch the real system check it.
void setUnitTesting();
bool isUnitTesting();

// Seconds since 1970: the injected time when one is set (not 0), otherwise the clock's.
qint64 unitTestCurrentTime();
void setUnitTestCurrentTime(qint64 seconds);

QString unitTestOpenFileName();
void setUnitTestOpenFileName(const QString& name);

namespace BV {

// Hooks called with the raw type name right after a singleton's construction and right before
// its destruction.
void OnInitSingleton(const char* typeName);
void OnDestroySingleton(const char* typeName);

// Hands a QObject singleton that lives in another thread to the application's thread.
void OnInitTestQObject(QObject* object);

// One instance of T per process, built with T's default constructor on the first instance()
// call (concurrent first calls build one object) and destroyed at exit, in reverse order of
// construction among the other statics.
template <class T>
class BVSingleton {
public:
    static T* instance()
    {
        T* object = s_replacement.load(std::memory_order_acquire);
        if (!object) {
            static Wrapper wrapper;
            object = &wrapper;
        }
        if constexpr (std::is_base_of_v<QObject, T>)
            OnInitTestQObject(object);
        return object;
    }

    // Test hook: makes instance() return the given object (not owned) instead of building
    // T. Only before the first use of the real instance; returns false once it exists.
    // nullptr removes the replacement.
    static bool setTestInstance(T* replacement)
    {
        if (s_created.load(std::memory_order_acquire))
            return false;
        s_replacement.store(replacement, std::memory_order_release);
        return true;
    }

private:
    class Wrapper : public T {
    public:
        Wrapper()
        {
            s_created.store(true, std::memory_order_release);
            OnInitSingleton(typeid(T).name());
        }
        ~Wrapper() { OnDestroySingleton(typeid(T).name()); }
    };

    static inline std::atomic<T*> s_replacement { nullptr };
    static inline std::atomic<bool> s_created { false };
};

} // namespace BV
