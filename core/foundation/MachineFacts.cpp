#include "core/foundation/MachineFacts.h"

#include <atomic>

namespace BV {

namespace {

class NoMachineFacts : public MachineFacts {
public:
    SystemVersion systemVersion() const override { return {}; }
    QString serialNumber() const override { return QString(); }
};

std::atomic<const MachineFacts*> installed_ { nullptr };

} // namespace

MachineFacts::~MachineFacts() = default;

const MachineFacts& MachineFacts::current()
{
    if (const MachineFacts* source = installed_.load(std::memory_order_acquire))
        return *source;
    static const NoMachineFacts none;
    return none;
}

void MachineFacts::setCurrent(const MachineFacts* source)
{
    installed_.store(source, std::memory_order_release);
}

} // namespace BV
