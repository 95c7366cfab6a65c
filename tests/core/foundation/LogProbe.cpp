// A child process for the log tests.
//   bv_log_probe exit <path>:  logs from four threads and returns from main while they go on.
//   bv_log_probe fatal <path>: sends a Qt fatal message through the log's handler.

#include "core/foundation/DLog.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstring>
#include <thread>

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    QThread::currentThread()->setObjectName(QStringLiteral("main"));
    dlog_init(QString::fromLocal8Bit(argv[2]), INFO, false, "CLIENT");

    if (std::strcmp(argv[1], "fatal") == 0) {
        dlog_install_qt_message_handler();
        qFatal("probe fatal %d", 42);
        return 3;
    }

    static std::atomic<int> linesWritten { 0 };
    for (int t = 0; t < 4; ++t) {
        std::thread([t] {
            for (long i = 0;; ++i) {
                DLOG(INFO, "thread %1 line %2", t, i);
                linesWritten.fetch_add(1);
            }
        }).detach();
    }
    while (linesWritten.load() < 2000)
        std::this_thread::yield();
    DLOG(INFO, "main returns");
    return 0;
}
