#pragma once

// The core of a test server that lives on a thread of its own from start to stop.

#include <QObject>
#include <QThread>

#include <functional>

namespace bvtest {

class ServerThreadCore : public QObject {
public:
    explicit ServerThreadCore(const QString& threadName) { m_thread.setObjectName(threadName); }

protected:
    // Moves to the thread and runs listen there; true when the server listens.
    bool startOnThread(const std::function<bool()>& listen)
    {
        if (m_thread.isRunning())
            return true;
        moveToThread(&m_thread);
        m_thread.start();
        bool listening = false;
        QMetaObject::invokeMethod(this, [&listening, &listen] { listening = listen(); }, Qt::BlockingQueuedConnection);
        return listening;
    }

    // Runs shutDown on the thread, then ends the thread.
    void stopOnThread(const std::function<void()>& shutDown)
    {
        if (!m_thread.isRunning())
            return;
        QMetaObject::invokeMethod(this, shutDown, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QThread m_thread;
};

} // namespace bvtest
