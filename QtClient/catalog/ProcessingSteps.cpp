#include "QtClient/catalog/ProcessingSteps.h"

namespace BV {

ProcessingSteps::~ProcessingSteps() = default;

} // namespace BV
