#include "core/http/EmailInvitationTemplatePreferences.h"

#include <QObject>
#include <QVariant>

using namespace BV::C::EmailTemplate;

EmailInvitationTemplatePreferences::EmailInvitationTemplatePreferences(const QString& body, const QString& subject)
{
    setSubject(subject);
    setBody(body);
}

EmailInvitationTemplatePreferences::EmailInvitationTemplatePreferences(const EmailInvitationTemplatePreferences& other)
    : EmailInvitationTemplatePreferences(other.getBody(), other.getSubject())
{
}

EmailInvitationTemplatePreferences::EmailInvitationTemplatePreferences(WholeMap, const QVariantMap& map)
    : QVariantMap(map)
{
}

EmailInvitationTemplatePreferences&
EmailInvitationTemplatePreferences::operator=(const EmailInvitationTemplatePreferences& other)
{
    if (this != &other) {
        setSubject(other.getSubject());
        setBody(other.getBody());
    }
    return *this;
}

EmailInvitationTemplatePreferences::~EmailInvitationTemplatePreferences() = default;

bool EmailInvitationTemplatePreferences::IsValid() const
{
    return true;
}

bool EmailInvitationTemplatePreferences::IsValid(QList<QString>&) const
{
    return true;
}

QString EmailInvitationTemplatePreferences::getSubject() const
{
    return value(SubjectKey).toString();
}

void EmailInvitationTemplatePreferences::setSubject(const QString& subject)
{
    insert(SubjectKey, subject);
}

QString EmailInvitationTemplatePreferences::getBody() const
{
    return value(BodyKey).toString();
}

void EmailInvitationTemplatePreferences::setBody(const QString& body)
{
    insert(BodyKey, body);
}

bool EmailInvitationTemplatePreferences::HasAnyContent() const
{
    return !isEmpty() && (!getSubject().isEmpty() || !getBody().isEmpty());
}

bool EmailInvitationTemplatePreferences::operator==(const EmailInvitationTemplatePreferences& other) const
{
    return static_cast<const QVariantMap&>(*this) == static_cast<const QVariantMap&>(other);
}

EmailInvitationTemplatePreferencesEMM EmailInvitationTemplatePreferencesEMM::fromVariant(const QVariantMap& map)
{
    return EmailInvitationTemplatePreferencesEMM(WholeMap {}, map);
}

bool EmailInvitationTemplatePreferencesEMM::IsValid() const
{
    return getBody().contains(EMMFRPToken);
}

EmailInvitationTemplatePreferencesVPP EmailInvitationTemplatePreferencesVPP::fromVariant(const QVariantMap& map)
{
    return EmailInvitationTemplatePreferencesVPP(WholeMap {}, map);
}

bool EmailInvitationTemplatePreferencesVPP::IsValid() const
{
    return getBody().contains(InviteUrl);
}

bool EmailInvitationTemplatePreferencesVPP::IsValid(QList<QString>& messages) const
{
    const bool valid = EmailInvitationTemplatePreferencesVPP::IsValid();
    if (!valid)
        messages.append(QObject::tr("ERROR: Body MUST contain the text '%1'.").arg(InviteUrl));
    if (!getSubject().contains(VppOrganization))
        messages.append(QObject::tr("WARNING: Subject can contain the text '%1'.").arg(VppOrganization));
    if (!getBody().contains(VppOrganization))
        messages.append(QObject::tr("WARNING: Body can contain the text '%1'.").arg(VppOrganization));
    return valid;
}
