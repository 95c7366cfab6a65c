#include "QtClient/filesets/FilesetNeighbours.h"

namespace BV {

FilesetNeighbours::~FilesetNeighbours() = default;

ThirdPartyPackageManager* FilesetNeighbours::autopkgPackageManager(FilesetContainer*)
{
    return nullptr;
}

} // namespace BV
