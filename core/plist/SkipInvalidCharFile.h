#pragma once

#include <QFile>

// A file whose reads turn every byte below 0x20 other than tab, line feed and carriage return
// into '?', so that an XML reader accepts text files holding control characters.
class SkipInvalidCharFile : public QFile {
public:
    using QFile::QFile;
    ~SkipInvalidCharFile() override;

    // The same for bytes read otherwise.
    static void replaceInvalidChars(char* data, qint64 count);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
};
