#pragma once

// Streams of events on the kiosk's one event loop. A source feeds an EventSink (add, addError,
// close); each listener receives the events through its handlers, synchronously and in order.
// A single-subscription stream has one listener at most; a broadcast stream any number.
//
// A paused subscription keeps the events that arrive and hands them over on resume; a cancelled
// one drops everything and releases its handlers. Handlers may pause, resume or cancel their own
// subscription, and add to the source, while they run.

#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kiosk {

template <typename T>
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void add(const T& event) = 0;
    virtual void addError(const std::exception_ptr& error, const QString& stackTrace) = 0;
    virtual void close() = 0;
};

// The handlers of one listener; any of them may be empty.
template <typename T>
struct StreamListener {
    std::function<void(const T&)> onData;
    std::function<void(const std::exception_ptr& error, const QString& stackTrace)> onError;
    std::function<void()> onDone;
};

class SubscriptionControl {
public:
    virtual ~SubscriptionControl() = default;
    // Pauses nest: each pause needs its resume.
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    virtual bool isPaused() const = 0;
};

// A listener's handle on its subscription. A null handle does nothing.
class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::shared_ptr<SubscriptionControl> control)
        : m_control(std::move(control))
    {
    }

    void pause() const
    {
        if (m_control)
            m_control->pause();
    }
    void resume() const
    {
        if (m_control)
            m_control->resume();
    }
    void cancel() const
    {
        if (m_control)
            m_control->cancel();
    }
    bool isPaused() const { return m_control && m_control->isPaused(); }
    bool isNull() const { return !m_control; }

private:
    std::shared_ptr<SubscriptionControl> m_control;
};

namespace detail {

// Delivery to one listener.
template <typename T>
class Delivery : public EventSink<T>, public SubscriptionControl {
public:
    explicit Delivery(StreamListener<T> listener = {}, std::function<void()> onCancel = {})
        : m_listener(std::move(listener))
        , m_onCancel(std::move(onCancel))
    {
    }

    void setListener(StreamListener<T> listener) { m_listener = std::move(listener); }
    // Runs once, when the listener cancels (not when the stream ends).
    void setOnCancel(std::function<void()> onCancel) { m_onCancel = std::move(onCancel); }

    void add(const T& event) override { push(Event { Event::Data, event, nullptr, {} }); }
    void addError(const std::exception_ptr& error, const QString& stackTrace) override
    {
        push(Event { Event::Error, std::nullopt, error, stackTrace });
    }
    void close() override { push(Event { Event::Done, std::nullopt, nullptr, {} }); }

    void pause() override
    {
        if (!m_finished)
            ++m_pauseCount;
    }
    void resume() override
    {
        if (m_pauseCount > 0 && --m_pauseCount == 0)
            flush();
    }
    void cancel() override
    {
        if (m_finished)
            return;
        std::function<void()> hook = std::move(m_onCancel);
        finish();
        if (hook)
            hook();
    }
    bool isPaused() const override { return m_pauseCount > 0; }

    // Neither cancelled nor done.
    bool isActive() const { return !m_finished; }

private:
    struct Event {
        enum Kind { Data, Error, Done } kind;
        std::optional<T> data;
        std::exception_ptr error;
        QString stackTrace;
    };

    void push(Event&& event)
    {
        if (m_finished)
            return;
        // While paused, or while earlier events wait, keep the order.
        if (m_pauseCount > 0 || !m_buffer.empty()) {
            m_buffer.push_back(std::move(event));
            if (m_pauseCount == 0)
                flush();
            return;
        }
        dispatch(event);
    }

    void flush()
    {
        if (m_flushing)
            return;
        m_flushing = true;
        while (!m_buffer.empty() && m_pauseCount == 0 && !m_finished) {
            Event event = std::move(m_buffer.front());
            m_buffer.pop_front();
            dispatch(event);
        }
        m_flushing = false;
    }

    void dispatch(const Event& event)
    {
        ++m_dispatchDepth;
        switch (event.kind) {
        case Event::Data:
            if (m_listener.onData)
                m_listener.onData(*event.data);
            break;
        case Event::Error:
            if (m_listener.onError)
                m_listener.onError(event.error, event.stackTrace);
            break;
        case Event::Done:
            m_finished = true;
            if (m_listener.onDone)
                m_listener.onDone();
            break;
        }
        if (--m_dispatchDepth == 0 && m_finished)
            release();
    }

    void finish()
    {
        m_finished = true;
        m_buffer.clear();
        if (m_dispatchDepth == 0)
            release();
    }

    // The handlers may hold this subscription; dropping them breaks that cycle. Never while
    // one of them runs.
    void release()
    {
        m_listener = {};
        m_onCancel = {};
    }

    StreamListener<T> m_listener;
    std::function<void()> m_onCancel;
    std::deque<Event> m_buffer;
    int m_pauseCount = 0;
    int m_dispatchDepth = 0;
    bool m_finished = false;
    bool m_flushing = false;
};

// A transformed stream's subscription: its own delivery, and the subscription to the source.
template <typename T>
class LinkedSubscription : public SubscriptionControl {
public:
    LinkedSubscription(std::shared_ptr<Delivery<T>> delivery, StreamSubscription upstream)
        : m_delivery(std::move(delivery))
        , m_upstream(std::move(upstream))
    {
    }
    void pause() override
    {
        m_delivery->pause();
        m_upstream.pause();
    }
    void resume() override
    {
        m_upstream.resume();
        m_delivery->resume();
    }
    void cancel() override
    {
        m_delivery->cancel();
        m_upstream.cancel();
    }
    bool isPaused() const override { return m_delivery->isPaused(); }

private:
    std::shared_ptr<Delivery<T>> m_delivery;
    StreamSubscription m_upstream;
};

} // namespace detail

template <typename T>
class Stream {
public:
    using ListenFunction = std::function<StreamSubscription(StreamListener<T>)>;

    explicit Stream(ListenFunction listen, bool broadcast = false)
        : m_listen(std::move(listen))
        , m_broadcast(broadcast)
    {
    }

    StreamSubscription listen(StreamListener<T> listener) const { return m_listen(std::move(listener)); }
    StreamSubscription listen(std::function<void(const T&)> onData,
                              std::function<void(const std::exception_ptr&, const QString&)> onError = {},
                              std::function<void()> onDone = {}) const
    {
        return listen(StreamListener<T> { std::move(onData), std::move(onError), std::move(onDone) });
    }

    bool isBroadcast() const { return m_broadcast; }

    // transformer.bind(*this).
    template <typename Transformer>
    auto transform(const Transformer& transformer) const
    {
        return transformer.bind(*this);
    }

private:
    ListenFunction m_listen;
    bool m_broadcast;
};

// The source of a single-subscription stream. Events added before the listener comes, or
// while it is paused, wait for it; once it has cancelled they are dropped.
template <typename T>
class StreamController {
public:
    StreamController()
        : m_state(std::make_shared<State>())
    {
        m_state->delivery->pause(); // until the listener comes
    }

    Stream<T> stream() const
    {
        std::shared_ptr<State> state = m_state;
        return Stream<T>([state](StreamListener<T> listener) {
            if (state->listened)
                throw std::logic_error("Stream has already been listened to.");
            state->listened = true;
            state->delivery->setListener(std::move(listener));
            state->delivery->resume();
            return StreamSubscription(state->delivery);
        });
    }

    void add(const T& event) { m_state->delivery->add(event); }
    void addError(const std::exception_ptr& error, const QString& stackTrace = {})
    {
        m_state->delivery->addError(error, stackTrace);
    }
    void close()
    {
        if (m_state->closed)
            return;
        m_state->closed = true;
        m_state->delivery->close();
    }

    // A listener is subscribed and has neither cancelled nor received the close.
    bool hasListener() const { return m_state->listened && m_state->delivery->isActive(); }
    // Runs once, when the listener cancels (not when the stream is closed): the source can stop.
    void setOnCancel(std::function<void()> onCancel) { m_state->delivery->setOnCancel(std::move(onCancel)); }
    // Events would wait: no listener yet, or the listener has paused.
    bool isPaused() const { return !m_state->listened || m_state->delivery->isPaused(); }
    bool isClosed() const { return m_state->closed; }

private:
    struct State {
        std::shared_ptr<detail::Delivery<T>> delivery = std::make_shared<detail::Delivery<T>>();
        bool listened = false;
        bool closed = false;
    };
    std::shared_ptr<State> m_state;
};

// A stream of the source's events passed through a sink per subscription: each listener gets a
// new sink from makeSink, over a downstream sink that delivers to that listener.
template <typename S, typename T>
Stream<T> transformEvents(Stream<S> source,
                          std::function<std::shared_ptr<EventSink<S>>(std::shared_ptr<EventSink<T>> downstream)> makeSink)
{
    const bool broadcast = source.isBroadcast();
    return Stream<T>(
        [source = std::move(source), makeSink = std::move(makeSink)](StreamListener<T> listener) {
            auto delivery = std::make_shared<detail::Delivery<T>>(std::move(listener));
            std::shared_ptr<EventSink<S>> sink = makeSink(delivery);
            StreamSubscription upstream = source.listen(StreamListener<S> {
                [sink](const S& event) { sink->add(event); },
                [sink](const std::exception_ptr& error, const QString& trace) { sink->addError(error, trace); },
                [sink]() { sink->close(); },
            });
            return StreamSubscription(std::make_shared<detail::LinkedSubscription<T>>(delivery, std::move(upstream)));
        },
        broadcast);
}

namespace detail {

template <typename T>
struct BroadcastState {
    explicit BroadcastState(Stream<T> s)
        : source(std::move(s))
    {
    }
    Stream<T> source;
    StreamSubscription sourceSubscription;
    std::vector<std::shared_ptr<Delivery<T>>> listeners;
    bool done = false;

    template <typename Call>
    void forEachListener(const Call& call)
    {
        // Handlers may add or cancel listeners; each event goes to those present now.
        const auto current = listeners;
        for (const auto& listener : current) {
            if (listener->isActive())
                call(*listener);
        }
    }
};

} // namespace detail

// A broadcast view of a single-subscription stream. The first listener subscribes to the
// source; when the last listener cancels, the source subscription is paused (not cancelled),
// and the next first listener resumes it. A listener that comes after the source's close gets
// the close at once.
template <typename T>
Stream<T> createBroadcastStream(Stream<T> source)
{
    using State = detail::BroadcastState<T>;
    auto state = std::make_shared<State>(std::move(source));

    return Stream<T>(
        [state](StreamListener<T> listener) {
            if (state->done) {
                if (listener.onDone)
                    listener.onDone();
                return StreamSubscription();
            }
            auto delivery = std::make_shared<detail::Delivery<T>>(std::move(listener));
            const detail::Delivery<T>* self = delivery.get();
            std::weak_ptr<State> weakState = state;
            delivery->setOnCancel([weakState, self]() {
                const auto owner = weakState.lock();
                if (!owner)
                    return;
                std::erase_if(owner->listeners, [self](const auto& entry) { return entry.get() == self; });
                if (owner->listeners.empty())
                    owner->sourceSubscription.pause();
            });
            state->listeners.push_back(delivery);
            if (state->listeners.size() == 1) {
                if (state->sourceSubscription.isNull()) {
                    // The source's handlers hold the state; the cycle ends with the source's close.
                    state->sourceSubscription = state->source.listen(StreamListener<T> {
                        [state](const T& event) { state->forEachListener([&](auto& l) { l.add(event); }); },
                        [state](const std::exception_ptr& error, const QString& trace) {
                            state->forEachListener([&](auto& l) { l.addError(error, trace); });
                        },
                        [state]() {
                            state->done = true;
                            state->forEachListener([](auto& l) { l.close(); });
                            state->listeners.clear();
                        },
                    });
                } else if (state->sourceSubscription.isPaused()) {
                    state->sourceSubscription.resume();
                }
            }
            return StreamSubscription(delivery);
        },
        true);
}

// Adds the event only when the controller's listener is there and not paused, so that nothing
// waits for a listener that may never come.
template <typename T>
void addToStreamIfListening(StreamController<T>& controller, const T& event)
{
    if (controller.hasListener() && !controller.isPaused())
        controller.add(event);
}

} // namespace kiosk
