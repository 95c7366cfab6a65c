#pragma once

// Reading a small file that someone else writes: only a regular file (a FIFO or a device would
// block or never end), opened without waiting, and never more than a cap.

#include "kiosk/async/Errors.h"

#include <QByteArray>
#include <QString>

namespace kiosk {

// The file cannot be read; the message is the reason alone ("not a regular file", the system's
// error text, "larger than N bytes").
class FileReadException : public KioskException {
public:
    using KioskException::KioskException;
    void raise() const override { throw *this; }
    FileReadException* clone() const override { return new FileReadException(*this); }
};

// The whole file at the path, when it is a regular file of at most maxSize bytes; else
// FileReadException.
QByteArray readRegularFile(const QString& path, qint64 maxSize);

} // namespace kiosk
