#include "core/foundation/FourCharCode.h"

QString convert4CharToString(quint32 code)
{
    QString text;
    text.reserve(4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char byte = char((code >> shift) & 0xFF);
        if (byte == '\0')
            break;
        text.append(QLatin1Char(byte));
    }
    return text;
}
