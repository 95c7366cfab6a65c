#include "core/booster/ServerWorkItem.h"

#include "core/transport/DataPaths.h"

QString gDataFolderPath;
quint32 gMaxKBps = 0;
quint32 gMinReplyBytesPerSecond = 16 * 1024;
std::chrono::milliseconds gMinReplyRateWindow { 30000 };

namespace BV {

BoosterContext::~BoosterContext() = default;

QString servedFilePath(unsigned int fileNum, char kind, unsigned int version, bool booster)
{
    switch (kind) {
    case 'D':
    case 'R':
        return getDataFilePath(fileNum, kind, gDataFolderPath);
    case 'F':
        return booster ? getFilesetRevisionContainerBoosterFilePath(fileNum, version, gDataFolderPath)
                       : getFilesetRevisionContainerFilePath(fileNum, gDataFolderPath);
    default:
        return QString();
    }
}

QString servedFilePath(const ServerWorkItem& item)
{
    return servedFilePath(item.fileNum, item.kindLetter, item.fileVersion, item.onBooster());
}

} // namespace BV
