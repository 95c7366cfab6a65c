#include "core/plist/SkipInvalidCharFile.h"

SkipInvalidCharFile::~SkipInvalidCharFile()
{
    close();
}

qint64 SkipInvalidCharFile::readData(char* data, qint64 maxSize)
{
    const qint64 count = QFile::readData(data, maxSize);
    replaceInvalidChars(data, count);
    return count;
}

void SkipInvalidCharFile::replaceInvalidChars(char* data, qint64 count)
{
    for (qint64 i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            data[i] = '?';
    }
}
