#include "QtClient/filesets/FilesetNeighbours.h"

namespace BV {

FilesetNeighbours::~FilesetNeighbours() = default;

} // namespace BV
