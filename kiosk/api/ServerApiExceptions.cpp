#include "kiosk/api/ServerApiExceptions.h"

namespace kiosk {

ServerApiException::ServerApiException(std::optional<QString> message)
    : KioskException(message.value_or(QString()))
    , m_hasMessage(message.has_value())
{
    setText(m_hasMessage ? QStringLiteral("ServerApiException: ") + this->message() : QStringLiteral("ServerApiException"));
}

} // namespace kiosk
