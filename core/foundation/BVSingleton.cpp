#include "core/foundation/BVSingleton.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"

#include <QCoreApplication>
#include <QThread>

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>

namespace {

std::atomic<bool> s_unitTesting { false };
std::atomic<qint64> s_unitTestCurrentTime { 0 };

std::mutex& openFileNameMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& openFileName()
{
    static QString name;
    return name;
}

} // namespace

QString getClassNameImpl(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = (status == 0 && demangled) ? QString::fromUtf8(demangled) : QString::fromUtf8(type.name());
    std::free(demangled);
    return name;
}

void setUnitTesting()
{
    s_unitTesting.store(true, std::memory_order_relaxed);
}

bool isUnitTesting()
{
    return s_unitTesting.load(std::memory_order_relaxed);
}

qint64 unitTestCurrentTime()
{
    const qint64 injected = s_unitTestCurrentTime.load(std::memory_order_relaxed);
    return injected != 0 ? injected : BV::Clock::current().secsSinceEpoch();
}

void setUnitTestCurrentTime(qint64 seconds)
{
    s_unitTestCurrentTime.store(seconds, std::memory_order_relaxed);
}

QString unitTestOpenFileName()
{
    std::lock_guard<std::mutex> lock(openFileNameMutex());
    return openFileName();
}

void setUnitTestOpenFileName(const QString& name)
{
    std::lock_guard<std::mutex> lock(openFileNameMutex());
    openFileName() = name;
}

namespace BV {

void OnInitSingleton(const char*)
{
}

void OnDestroySingleton(const char*)
{
}

void OnInitTestQObject(QObject* object)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || qobject_cast<QThread*>(object))
        return;
    QThread* mainThread = application->thread();
    QThread* current = object->thread();
    if (current == mainThread)
        return;

    const QString threadClass = current ? getClassName(current) : QString();
    const QString threadName = current ? current->objectName() : QString();
    object->moveToThread(mainThread);
    DLOG(WARN, "Moving %1 singleton from %2:%3 to the main thread", getClassName(object), threadClass, threadName);
}

} // namespace BV
