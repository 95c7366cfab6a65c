#include "QtClient/servers/LocalServerNeighbours.h"

namespace BV {

LocalServerNeighbours::~LocalServerNeighbours() = default;

} // namespace BV
