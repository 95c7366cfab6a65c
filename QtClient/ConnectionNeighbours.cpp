#include "QtClient/ConnectionNeighbours.h"

#include <atomic>

namespace BV::client {

namespace {

std::atomic<ConnectionNeighbours*> registered_ { nullptr };

} // namespace

ConnectionNeighbours::~ConnectionNeighbours() = default;

ConnectionNeighbours* ConnectionNeighbours::registered()
{
    return registered_.load(std::memory_order_acquire);
}

void ConnectionNeighbours::setRegistered(ConnectionNeighbours* neighbours)
{
    registered_.store(neighbours, std::memory_order_release);
}

} // namespace BV::client
