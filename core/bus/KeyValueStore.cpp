#include "core/bus/KeyValueStore.h"

#include "core/foundation/DLog.h"

#include <QRandomGenerator>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace msg::nats {

namespace {

using JetStreamContextPtr = MessagingController::JetStreamContextPtr;

constexpr int64_t kWatchWaitMs = 30000;
constexpr int kBindRetryMs = 2000;

QString statusText(natsStatus status)
{
    return QString::fromUtf8(natsStatus_GetText(status));
}

QString lastErrorText()
{
    const char* text = nats_GetLastError(nullptr);
    return text ? QString::fromUtf8(text) : QString();
}

QString currentThreadText()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

struct StoreRelease {
    void operator()(kvStore* store) const { kvStore_Destroy(store); }
};
using StorePtr = std::unique_ptr<kvStore, StoreRelease>;

// The entry's value: null for a delete or a purge.
QByteArray valueOf(kvEntry* entry)
{
    const kvOperation operation = kvEntry_Operation(entry);
    if (operation == kvOp_Delete || operation == kvOp_Purge)
        return {};
    return QByteArray(static_cast<const char*>(kvEntry_Value(entry)), kvEntry_ValueLen(entry));
}

class KeyValueReader : public QObject, public KeyValueReaderBase {
public:
    explicit KeyValueReader(QString bucket)
        : m_bucket(std::move(bucket))
    {
    }

    ~KeyValueReader() override
    {
        if (dlog_level_enabled(INFO))
            dlog_impl(INFO, qstr("[NATS] KV Reader destroyed for bucket '%1'", m_bucket));
        std::thread binder;
        {
            const std::lock_guard watches(m_watchesMutex);
            m_closing = true;
            binder = std::move(m_binder);
        }
        m_binderWake.notify_all();
        if (binder.joinable())
            binder.join();
        const std::lock_guard watches(m_watchesMutex);
        m_watches.clear();
        const std::lock_guard lock(m_mutex);
        m_store.reset();
    }

    // Binds to the bucket on the new context and restarts every watch on it.
    //
    // A bind or a watch that fails on a live context (a cluster electing the bucket's leader
    // after a node went away answers with a time-out for a while) is tried again a few seconds
    // later, as long as that context lives: else the watch would miss every change until the
    // next connection. The retries run on the reader's own thread, since the controller's
    // thread may wait in bus requests that time out until the new key is read.
    void initJetStream(const JetStreamContextPtr& context)
    {
        const std::lock_guard watches(m_watchesMutex);
        m_retryWanted = false;
        m_context = context.get();
        if (m_context)
            bind();
    }

    void jetStreamGoingDown()
    {
        const std::lock_guard watches(m_watchesMutex);
        // A retry in progress holds the watches mutex: the context is not used after this.
        m_context = nullptr;
        m_retryWanted = false;
        m_binderWake.notify_all();
        std::vector<std::thread> threads;
        for (const auto& watch : m_watches) {
            if (std::thread thread = watch->stop(); thread.joinable())
                threads.push_back(std::move(thread));
        }
        // Running callbacks finish first; they may read through this reader.
        for (std::thread& thread : threads)
            thread.join();
        const std::lock_guard lock(m_mutex);
        m_store.reset();
    }

    KeyValueResult readKey(const QByteArray& key) const override
    {
        const std::lock_guard lock(m_mutex);
        kvEntry* entry = nullptr;
        const natsStatus status = kvStore_Get(&entry, m_store.get(), key.constData());
        if (status == NATS_NOT_FOUND)
            throw std::out_of_range(qstr("value %1 does not exist", key).toStdString());
        if (status != NATS_OK)
            throw std::logic_error(qstr("Error getting value for key %1: %2", key, statusText(status)).toStdString());
        KeyValueResult result { valueOf(entry),
                                QDateTime::fromMSecsSinceEpoch(kvEntry_Created(entry) / 1000000, Qt::UTC) };
        kvEntry_Destroy(entry);
        return result;
    }

    void watchKey(const QByteArray& key, WatchCallback callback) override
    {
        const std::lock_guard watches(m_watchesMutex);
        m_watches.push_back(std::make_unique<WatchData>(key, std::move(callback)));
        startWatch(*m_watches.back());
    }

private:
    // With the watches mutex held and a context: binds on it and restarts the watches. The
    // watches are restarted after the reader lock is released: a callback that waits in
    // readKey must be able to finish while its old watch is stopped.
    void bind()
    {
        kvStore* bound = nullptr;
        {
            const std::lock_guard lock(m_mutex);
            const natsStatus status = js_KeyValue(&bound, m_context, m_bucket.toUtf8().constData());
            if (status != NATS_OK) {
                retryLater();
                throw std::logic_error(qstr("KeyValueReader could not connect to the key/value store %1: %2", m_bucket,
                                            statusText(status))
                                           .toStdString());
            }
        }
        // The old handle goes only once no watch runs on it any more.
        for (const auto& watch : m_watches)
            watch->stopAndWait();
        {
            const std::lock_guard lock(m_mutex);
            m_store.reset(bound);
        }
        for (const auto& watch : m_watches) {
            if (!startWatch(*watch))
                retryLater();
        }
    }

    // With the watches mutex held: the binder binds again in two seconds and a random share of
    // two more (a fleet that lost the same node does not ask all at once).
    void retryLater()
    {
        m_retryWanted = true;
        if (!m_binder.joinable())
            m_binder = std::thread([this] { bindWhileWanted(); });
        m_binderWake.notify_all();
    }

    // The binder's thread: binds anew on the context that is still current, for as long as a
    // retry is wanted, until the reader goes.
    void bindWhileWanted()
    {
        std::unique_lock watches(m_watchesMutex);
        while (!m_closing) {
            if (!m_retryWanted || !m_context) {
                m_binderWake.wait(watches);
                continue;
            }
            const auto delay = std::chrono::milliseconds(
                kBindRetryMs + static_cast<int>(QRandomGenerator::global()->bounded(kBindRetryMs)));
            // A new context, the context going down or the reader's end cut the wait short.
            if (m_binderWake.wait_for(watches, delay, [this] { return m_closing || !m_retryWanted || !m_context; }))
                continue;
            m_retryWanted = false;
            if (dlog_level_enabled(INFO))
                dlog_impl(INFO, qstr("[NATS] KeyValueReader: binding to the bucket '%1' again", m_bucket));
            try {
                bind();
            } catch (const std::exception& error) {
                if (dlog_level_enabled(WARN))
                    dlog_impl(WARN, qstr("[NATS] KeyValueReader: %1", error.what()));
            }
        }
    }

    // One watched key: its watcher and the thread that waits for its changes.
    struct WatchData {
        WatchData(QByteArray watchedKey, WatchCallback watchCallback)
            : key(std::move(watchedKey))
            , callback(std::move(watchCallback))
        {
        }
        ~WatchData() { stopAndWait(); }

        // Asks the watcher to stop and hands over the thread that waits on it.
        std::thread stop()
        {
            {
                const std::lock_guard lock(watchMutex);
                if (watcher) {
                    const natsStatus status = kvWatcher_Stop(watcher);
                    if (status != NATS_OK && dlog_level_enabled(INFO))
                        dlog_impl(INFO, qstr("[NATS] Stop watcher watching key '%1' failed: %2", key,
                                             statusText(status)));
                }
            }
            return std::move(thread);
        }

        void stopAndWait()
        {
            if (std::thread stopped = stop(); stopped.joinable())
                stopped.join();
        }

        void loop()
        {
            if (dlog_level_enabled(INFO))
                dlog_impl(INFO, qstr("[NATS] Start thread %2 watching key '%1'", key, currentThreadText()));
            for (;;) {
                kvEntry* entry = nullptr;
                const natsStatus status = kvWatcher_Next(&entry, watcher, kWatchWaitMs);
                if (status == NATS_TIMEOUT)
                    continue;
                if (status == NATS_OK) {
                    // A null entry or one without key marks the end of the initial values.
                    if (entry && kvEntry_Key(entry))
                        deliver(entry);
                    kvEntry_Destroy(entry);
                    continue;
                }
                if (status == NATS_ILLEGAL_STATE) {
                    if (dlog_level_enabled(DEBUG))
                        dlog_impl(DEBUG, qstr("NATS Watcher for key %1 is going down.", key));
                } else if (dlog_level_enabled(INFO)) {
                    dlog_impl(INFO, qstr("Error watching value for key %1: %2", key, statusText(status)));
                }
                break;
            }
            const std::lock_guard lock(watchMutex);
            kvWatcher_Destroy(watcher);
            watcher = nullptr;
            if (dlog_level_enabled(INFO))
                dlog_impl(INFO, qstr("[NATS] Stop thread %2 watching key '%1' (watcher destroyed)", key,
                                     currentThreadText()));
        }

        void deliver(kvEntry* entry)
        {
            try {
                callback(key, valueOf(entry));
            } catch (const std::exception& error) {
                if (dlog_level_enabled(FATAL))
                    dlog_impl(FATAL, qstr("[NATS] KeyValueReader: the callback for key %1 failed: %2", key,
                                          error.what()));
            }
        }

        kvWatcher* watcher = nullptr;
        std::thread thread;
        QByteArray key;
        WatchCallback callback;
        std::mutex watchMutex;
    };

    // With the watches mutex held. False when the watcher could not be made on the bucket.
    bool startWatch(WatchData& watch)
    {
        watch.stopAndWait();
        kvWatcher* watcher = nullptr;
        natsStatus status = NATS_OK;
        {
            const std::lock_guard lock(m_mutex);
            // Before the bus is up: the binding to the bucket starts the watch.
            if (!m_store) {
                if (dlog_level_enabled(DEBUG))
                    dlog_impl(DEBUG, qstr("[NATS] KeyValueReader: the watch of %1 starts with the bus", watch.key));
                return true;
            }
            status = kvStore_Watch(&watcher, m_store.get(), watch.key.constData(), nullptr);
        }
        if (status != NATS_OK) {
            if (dlog_level_enabled(FATAL))
                dlog_impl(FATAL, qstr("[NATS] KeyValueReader: failed to create a watcher on subject %1: %2", watch.key,
                                      statusText(status)));
            return false;
        }
        {
            const std::lock_guard lock(watch.watchMutex);
            watch.watcher = watcher;
        }
        watch.thread = std::thread([&watch] { watch.loop(); });
        return true;
    }

    QString m_bucket;
    StorePtr m_store;
    std::vector<std::unique_ptr<WatchData>> m_watches;
    // The reader lock: guards the bucket handle, held through every library call on it.
    mutable std::mutex m_mutex;
    // Guards the watch list, the context and the binder's state, and keeps binding, dropping
    // and adding watches apart; never taken by readKey or by a callback, so a callback can run
    // to its end while this is held.
    std::mutex m_watchesMutex;
    // The controller's context the reader was last given (it lives in the controller); null
    // once it goes down.
    jsCtx* m_context = nullptr;
    // The binder: started by the first failed bind, woken by every change of the state below.
    std::thread m_binder;
    std::condition_variable m_binderWake;
    bool m_retryWanted = false;
    bool m_closing = false;
};

class KeyValueWriter : public QObject, public KeyValueWriterBase {
public:
    explicit KeyValueWriter(QString bucket)
        : m_bucket(std::move(bucket))
    {
    }

    void initJetStream(const JetStreamContextPtr& context)
    {
        const std::lock_guard lock(m_mutex);
        if (!context)
            throw std::logic_error("KeyValueWriter cannot be initialized without a Jetstream context.");
        kvConfig config;
        kvConfig_Init(&config);
        const QByteArray name = m_bucket.toUtf8();
        config.Bucket = name.constData();
        kvStore* created = nullptr;
        const natsStatus status = js_CreateKeyValue(&created, context.get(), &config);
        if (status != NATS_OK)
            throw std::logic_error(qstr("Error creating the key/value store %1: %2, %3", m_bucket, statusText(status),
                                        lastErrorText())
                                       .toStdString());
        m_store.reset(created);
    }

    void jetStreamGoingDown()
    {
        const std::lock_guard lock(m_mutex);
        m_store.reset();
    }

    void store(const QByteArray& key, const QByteArray& value) override
    {
        const std::lock_guard lock(m_mutex);
        uint64_t revision = 0;
        const natsStatus status = kvStore_Put(&revision, m_store.get(), key.constData(), value.constData(),
                                              static_cast<int>(value.size()));
        if (status != NATS_OK)
            throw std::logic_error(qstr("Error putting value %1 for key %2: %3 (%4)", value, key, statusText(status),
                                        static_cast<int>(status))
                                       .toStdString());
    }

    void remove(const QByteArray& key) override
    {
        const std::lock_guard lock(m_mutex);
        const natsStatus status = kvStore_Delete(m_store.get(), key.constData());
        if (status == NATS_OK || status == NATS_NOT_FOUND)
            return;
        throw std::logic_error(
            qstr("Error deleting value for key %1: %2 (%3)", key, statusText(status), static_cast<int>(status))
                .toStdString());
    }

private:
    StorePtr m_store;
    QString m_bucket;
    std::mutex m_mutex;
};

// A failure to bind on a later stream context leaves the reader or writer unbound.
template <class Binder>
void bindOnNewContexts(const MessagingController& controller, Binder* binder)
{
    QObject::connect(&controller, &MessagingController::jetStreamContextCreated, binder,
                     [binder](const JetStreamContextPtr& context) {
                         try {
                             binder->initJetStream(context);
                         } catch (const std::exception& error) {
                             if (dlog_level_enabled(WARN))
                                 dlog_impl(WARN, qstr("MessagingController error on jetStreamContextCreated: %1",
                                                      error.what()));
                         }
                     });
    QObject::connect(&controller, &MessagingController::jetStreamContextGoingDown, binder, &Binder::jetStreamGoingDown,
                     Qt::DirectConnection);
}

} // namespace

std::unique_ptr<KeyValueReaderBase> makeKeyValueReader(const MessagingController& controller, const QString& bucket,
                                                       const JetStreamContextPtr& context)
{
    auto reader = std::make_unique<KeyValueReader>(bucket);
    if (dlog_level_enabled(INFO))
        dlog_impl(INFO, qstr("[NATS] KV Reader created for bucket '%1'", bucket));
    reader->initJetStream(context);
    bindOnNewContexts(controller, reader.get());
    return reader;
}

std::unique_ptr<KeyValueWriterBase> makeKeyValueWriter(const MessagingController& controller, const QString& bucket,
                                                       const JetStreamContextPtr& context)
{
    auto writer = std::make_unique<KeyValueWriter>(bucket);
    writer->initJetStream(context);
    bindOnNewContexts(controller, writer.get());
    return writer;
}

} // namespace msg::nats
