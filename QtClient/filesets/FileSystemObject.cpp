#include "QtClient/filesets/FileSystemObject.h"

namespace BV {

FileSystemObject::~FileSystemObject() = default;

} // namespace BV
