#include "core/bus/MessagingControllerBase.h"

namespace msg {

MessagingControllerBase::MessagingControllerBase(QObject* parent)
    : QObject(parent)
{
    registerMessageMetaType();
}

void MessagingControllerBase::addEncryptedSubject(const QByteArray&)
{
}

} // namespace msg
