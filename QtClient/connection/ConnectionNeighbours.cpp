#include "QtClient/connection/ConnectionNeighbours.h"

namespace BV::client {

ConnectionNeighbours::~ConnectionNeighbours() = default;

} // namespace BV::client
