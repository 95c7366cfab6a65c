#include "QtClient/ProcessingSteps.h"

#include <atomic>

namespace BV {

namespace {

std::atomic<ProcessingSteps*> registered_ { nullptr };

} // namespace

ProcessingSteps::~ProcessingSteps() = default;

ProcessingSteps* ProcessingSteps::registered()
{
    return registered_.load(std::memory_order_acquire);
}

void ProcessingSteps::setRegistered(ProcessingSteps* steps)
{
    registered_.store(steps, std::memory_order_release);
}

} // namespace BV
