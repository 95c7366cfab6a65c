#pragma once

// Operational metrics: one process-wide registry, pushed to a push gateway on a timer or
// served over HTTP, families that carry the label "namespace", and small wrappers over
// single counters, gauges and histograms.
//
//     Monitoring::Builder<Monitoring::Gauge> builder("tcp_active_connections");
//     Monitoring::Gauge active = builder.Help("number of active connections").create().Add({});
//     active.increment();

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/labels.h>
#include <prometheus/registry.h>

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Monitoring {

class Controller {
public:
    Controller() = delete;

    // Pushes the registry every intervalMs to the gateway at "host:port", grouped by job and
    // by this machine's host name as instance. Only the first of initPushGateway and
    // initExposer does anything. An address without ":" or an interval <= 0 pushes nothing
    // (a WARN line each). A push runs off the calling thread; a tick that finds the previous
    // push unfinished is skipped.
    static void initPushGateway(const std::string& hostAndPort, const std::string& job, std::int32_t intervalMs,
                                const std::string& nameSpace);
    // Serves the registry under "/metrics" on the bind address ("host:port") with two worker
    // threads. Throws when the address cannot be bound.
    static void initExposer(const std::string& bindAddress, const std::string& nameSpace);

    static std::shared_ptr<prometheus::Registry> getRegistry();
    // The value of the "namespace" label; empty before the first init.
    static std::string getNamespace();
    static bool isInitialized();

    static bool registerAsMetricInitializer(std::function<void()> initializer);
    // Both run every registered initialiser in registration order.
    static void initMetrics();
    static void initAllMetrics();

    // This machine's host name; empty when it cannot be read.
    static std::string getHostName();

private:
    static void push();
};

// The library metric behind a wrapper kind.
template <class Kind>
struct MetricOf {
    using type = Kind;
};

class Metric {
public:
    virtual ~Metric();
};

class Counter : public Metric {
public:
    Counter(prometheus::Counter& counter) : m_counter(&counter) {}

    void increment() { m_counter->Increment(); }
    void increment(double value) { m_counter->Increment(value); }
    double value() const { return m_counter->Value(); }

private:
    prometheus::Counter* m_counter;
};

class Gauge : public Metric {
public:
    Gauge(prometheus::Gauge& gauge) : m_gauge(&gauge) {}

    void increment() { m_gauge->Increment(); }
    void increment(double value) { m_gauge->Increment(value); }
    void decrement() { m_gauge->Decrement(); }
    void decrement(double value) { m_gauge->Decrement(value); }
    void set(double value) { m_gauge->Set(value); }
    double value() const { return m_gauge->Value(); }

private:
    prometheus::Gauge* m_gauge;
};

class Histogram : public Metric {
public:
    Histogram(prometheus::Histogram& histogram) : m_histogram(&histogram) {}

    void observe(double value) { m_histogram->Observe(value); }

private:
    prometheus::Histogram* m_histogram;
};

// Adds elapsed whole milliseconds to a counter. The first start() sets the start time; each
// stop() adds the time since that one start.
class Timer : public Metric {
public:
    Timer(prometheus::Counter& counter) : m_counter(&counter) {}

    void start();
    void stop();

private:
    prometheus::Counter* m_counter;
    bool m_started = false;
    QDateTime m_startTime;
};

template <>
struct MetricOf<Counter> {
    using type = prometheus::Counter;
};
template <>
struct MetricOf<Gauge> {
    using type = prometheus::Gauge;
};
template <>
struct MetricOf<Histogram> {
    using type = prometheus::Histogram;
};

// A family builder with the label "namespace" preset to the controller's namespace.
template <class Kind>
class Builder : public prometheus::detail::Builder<typename MetricOf<Kind>::type> {
    using Base = prometheus::detail::Builder<typename MetricOf<Kind>::type>;

public:
    explicit Builder(const std::string& name)
        : m_name(name)
        , m_labels { { "namespace", Controller::getNamespace() } }
    {
        Base::Name(name);
    }

    Builder& Name(const std::string& name)
    {
        m_name = name;
        Base::Name(name);
        return *this;
    }
    Builder& Help(const std::string& help)
    {
        Base::Help(help);
        return *this;
    }
    // Further constant labels, kept beside the preset one.
    Builder& Labels(const ::prometheus::Labels& labels)
    {
        for (const auto& [key, value] : labels)
            m_labels[key] = value;
        return *this;
    }

    // Registers the family in the controller's registry, or finds the one built before under
    // that name with the same labels. One built before the controller's init carries the
    // namespace of that time and is found all the same. Throws on a clash with a family of
    // another kind or with other labels.
    prometheus::Family<typename MetricOf<Kind>::type>& create()
    {
        using Family = prometheus::Family<typename MetricOf<Kind>::type>;
        // The families built so far, by name; families are never removed from the registry.
        static std::mutex mutex;
        static std::map<std::string, Family*> built;
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = built.find(m_name);
        if (found != built.end() && sameLabelsApartFromNamespace(found->second->GetConstantLabels(), m_labels))
            return *found->second;
        Base::Labels(m_labels);
        Family& family = Base::Register(*Controller::getRegistry());
        built[m_name] = &family;
        return family;
    }

private:
    static bool sameLabelsApartFromNamespace(::prometheus::Labels first, ::prometheus::Labels second)
    {
        first.erase("namespace");
        second.erase("namespace");
        return first == second;
    }

    std::string m_name;
    ::prometheus::Labels m_labels;
};

} // namespace Monitoring
