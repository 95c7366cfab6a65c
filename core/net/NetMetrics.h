#pragma once

// Counters of the network layer. The metrics layer reports registration faults by exceptions;
// these helpers log them (INFO, naming the caller) and never pass them on.

#include <prometheus/labels.h>

namespace BV {

void addToCounter(const char* name, const char* help, const prometheus::Labels& labels, double value,
                  const char* caller);

} // namespace BV
