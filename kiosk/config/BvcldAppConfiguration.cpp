#include "kiosk/config/BvcldAppConfiguration.h"

namespace kiosk {

ConfigReaderException::ConfigReaderException(QString message)
    : KioskException(std::move(message))
{
    setText(QStringLiteral("ConfigReaderException: ") + this->message());
}

} // namespace kiosk
