#include "QtClient/policies/ControlCodes.h"

#include "core/foundation/DLog.h"

QString deleteControlCodes(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar character : text) {
        if (character.unicode() >= 0x20 && character.unicode() != 0x7F)
            result.append(character);
    }
    if (result.size() != text.size())
        DLOG(DEBUG, "[%1] stripped control codes, result string: %2", "deleteControlCodes", result);
    return result;
}
