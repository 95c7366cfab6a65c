#pragma once

// Reading the process-wide metrics registry in a test (link bv_system).

#include "core/system/Monitoring.h"

#include <map>
#include <string>

namespace bvtest {

// The sum over every counter or gauge series of the family whose labels include the given ones;
// 0 when there is none.
inline double metricValue(const std::string& name, const std::map<std::string, std::string>& labels = {})
{
    double sum = 0;
    for (const prometheus::MetricFamily& family : Monitoring::Controller::getRegistry()->Collect()) {
        if (family.name != name)
            continue;
        for (const prometheus::ClientMetric& metric : family.metric) {
            std::size_t matched = 0;
            for (const prometheus::ClientMetric::Label& label : metric.label) {
                const auto wanted = labels.find(label.name);
                if (wanted != labels.end() && wanted->second == label.value)
                    ++matched;
            }
            if (matched == labels.size())
                sum += family.type == prometheus::MetricType::Gauge ? metric.gauge.value : metric.counter.value;
        }
    }
    return sum;
}

// The value of the series whose labels, "namespace" aside, are exactly the given ones; 0 when
// there is none.
inline double exactMetricValue(const std::string& name, const std::map<std::string, std::string>& labels = {})
{
    for (const prometheus::MetricFamily& family : Monitoring::Controller::getRegistry()->Collect()) {
        if (family.name != name)
            continue;
        for (const prometheus::ClientMetric& metric : family.metric) {
            std::map<std::string, std::string> own;
            for (const prometheus::ClientMetric::Label& label : metric.label) {
                if (label.name != "namespace")
                    own[label.name] = label.value;
            }
            if (own == labels)
                return family.type == prometheus::MetricType::Gauge ? metric.gauge.value : metric.counter.value;
        }
    }
    return 0;
}

} // namespace bvtest
