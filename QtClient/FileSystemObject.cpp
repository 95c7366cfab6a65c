#include "QtClient/FileSystemObject.h"

namespace BV {

FileSystemObject::~FileSystemObject() = default;

} // namespace BV
