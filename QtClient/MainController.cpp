#include "QtClient/MainController.h"

namespace BV {

bool MainController::m_IsImagingMode = false;

} // namespace BV
