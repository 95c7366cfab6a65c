#include "core/bus/Subjects.h"

namespace msg {

std::vector<QString> kValidClientHostNames()
{
    return { kBoosterHostName, QStringLiteral(BV_BUS_CLIENT_TLS_HOSTNAME) };
}

QByteArray clientSubject(ucgid_t clientId)
{
    return "client." + QByteArray::number(clientId.value()) + ".>";
}

QByteArray clientStreamConsumer(ucgid_t clientId)
{
    return "client_" + QByteArray::number(clientId.value());
}

QByteArray boosterTopic(const QString& name)
{
    return "booster." + name.toUtf8();
}

QByteArray boosterCertificateChangeTopic(const QString& name)
{
    return boosterTopic(name) + ".certificate_change";
}

QByteArray boosterUpgradeTopic(const QString& name)
{
    return boosterTopic(name) + ".upgrade";
}

QByteArray clientTopicForFirmwareCommands(const QByteArray& prefix, const QString& command)
{
    return prefix + '.' + command.toUtf8();
}

QByteArray kAdminNotificationsForUser(unsigned int user)
{
    return "admin_notifications." + QByteArray::number(user) + ".changed";
}

} // namespace msg
