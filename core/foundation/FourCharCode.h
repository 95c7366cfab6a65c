#pragma once

// Four-character codes: four characters packed into 32 bits, the first in the most
// significant byte ("F2BL" is 0x4632424C).

#include <QString>
#include <QtGlobal>

constexpr quint32 fourCharCode(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16)
        | (quint32(quint8(code[2])) << 8) | quint32(quint8(code[3]));
}

// The code's characters, most significant byte first, each taken as Latin-1, up to the first
// zero byte.
QString convert4CharToString(quint32 code);
