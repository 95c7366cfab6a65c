// Qt is not built with ThreadSanitizer, so the mutex that hands a posted event to its receiver
// thread is invisible to it, and everything a queued call carries to another thread would be
// reported as a race. Every posted event wakes the receiver thread's glib context (Qt's event
// dispatcher): that wake-up is taken as the release, and every event the thread delivers as the
// acquire, on the context. An event taken from the queue before its poster's wake-up is still
// reported.

#include "tests/support/ThreadSanitizerSupport.h"

#if defined(__SANITIZE_THREAD__)

#include <QCoreApplication>
#include <QThread>

#include <cstdarg>
#include <dlfcn.h>
#include <linux/futex.h>
#include <sanitizer/tsan_interface.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {

struct _GMainContext;
using GMainContext = _GMainContext;

// Takes the place of glib's own for the whole process, and calls it.
void g_main_context_wakeup(GMainContext* context)
{
    using Wakeup = void (*)(GMainContext*);
    static const auto next = reinterpret_cast<Wakeup>(::dlsym(RTLD_NEXT, "g_main_context_wakeup"));
    if (context)
        __tsan_release(context);
    next(context);
}

// Qt's and glib's own mutexes and semaphores wait and wake through futex system calls: a wake
// is taken as a release and the end of a wait as an acquire on the futex word. This covers
// what waited; a lock taken without waiting stays unseen.
long syscall(long number, ...)
{
    va_list rest;
    va_start(rest, number);
    long arguments[6];
    for (long& argument : arguments)
        argument = va_arg(rest, long);
    va_end(rest);
    using Syscall = long (*)(long, ...);
    static const auto next = reinterpret_cast<Syscall>(::dlsym(RTLD_NEXT, "syscall"));
    const auto call = [&] {
        return next(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
    };
    if (number != SYS_futex)
        return call();
    auto* word = reinterpret_cast<void*>(arguments[0]);
    switch (arguments[1] & FUTEX_CMD_MASK) {
    case FUTEX_WAKE:
    case FUTEX_WAKE_BITSET:
    case FUTEX_REQUEUE:
    case FUTEX_CMP_REQUEUE:
        __tsan_release(word);
        return call();
    case FUTEX_WAKE_OP:
        __tsan_release(word);
        __tsan_release(reinterpret_cast<void*>(arguments[4]));
        return call();
    case FUTEX_WAIT:
    case FUTEX_WAIT_BITSET: {
        const long result = call();
        __tsan_acquire(word);
        return result;
    }
    default:
        return call();
    }
}

// QProcess starts its children by clone() with vfork's flags: the child runs on the parent's
// memory, and what the sanitizer's interceptors do in it changes the parent's records. Such a
// child is made by the sanitizer's fork instead, its pid file descriptor opened afterwards.
int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & (CLONE_VM | CLONE_VFORK)) != (CLONE_VM | CLONE_VFORK)) {
        using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
        static const auto next = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
        return next(function, stack, flags, argument, parentTid, tls, childTid);
    }
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(function(argument));
    if (child > 0 && (flags & CLONE_PIDFD))
        *reinterpret_cast<int*>(parentTid) = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    return child;
}
}

namespace {

// The context of the calling thread's event dispatcher; null for a thread without one.
GMainContext* dispatcherContext()
{
    using Get = GMainContext* (*)();
    static const auto threadDefault = reinterpret_cast<Get>(::dlsym(RTLD_DEFAULT, "g_main_context_get_thread_default"));
    static const auto globalDefault = reinterpret_cast<Get>(::dlsym(RTLD_DEFAULT, "g_main_context_default"));
    if (GMainContext* context = threadDefault())
        return context;
    // glib names the global context, the main thread's, by null.
    const QCoreApplication* application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread() ? globalDefault() : nullptr;
}

bool acquireBeforeDelivery(void**)
{
    if (GMainContext* context = dispatcherContext())
        __tsan_acquire(context);
    return false;
}

} // namespace

void bvtest::watchQtEventHandOffs()
{
    QInternal::registerCallback(QInternal::EventNotifyCallback, &acquireBeforeDelivery);
}

#else

void bvtest::watchQtEventHandOffs() {}

#endif
