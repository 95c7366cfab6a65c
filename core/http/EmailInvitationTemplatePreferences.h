#pragma once

// The e-mail templates (subject and body) that the server fills in before it sends an
// invitation: the enrollment (EMM) invitation and the volume-purchase (VPP) one, each with its
// placeholder rules.

#include <QList>
#include <QString>
#include <QVariantMap>

namespace BV::C::EmailTemplate {
inline const QString SubjectKey = QStringLiteral("subject");
inline const QString BodyKey = QStringLiteral("body");
// Replaced by the server with the token it names.
inline const QString EMMFRPToken = QStringLiteral("{emm_frp_token}");
inline const QString EMMEnterprise = QStringLiteral("{emm_enterprise}");
// The volume-purchase invitation link.
inline const QString InviteUrl = QStringLiteral("{invite_url}");
inline const QString VppOrganization = QStringLiteral("{vpp_organization}");
} // namespace BV::C::EmailTemplate

class EmailInvitationTemplatePreferences : public QVariantMap {
public:
    // Sets the subject, then the body: a new template holds both keys.
    explicit EmailInvitationTemplatePreferences(const QString& body = QString(), const QString& subject = QString());
    // Only the body and the subject come along; other keys of the source do not.
    EmailInvitationTemplatePreferences(const EmailInvitationTemplatePreferences& other);
    // Sets the subject, then the body, from the source; other keys of either side stay.
    EmailInvitationTemplatePreferences& operator=(const EmailInvitationTemplatePreferences& other);
    virtual ~EmailInvitationTemplatePreferences();

    // Here always true, with no message.
    virtual bool IsValid() const;
    // Appends one message per failed check.
    virtual bool IsValid(QList<QString>& messages) const;

    QString getSubject() const;
    void setSubject(const QString& subject);
    QString getBody() const;
    void setBody(const QString& body);

    // False for an empty map; else whether the subject or the body is not empty.
    bool HasAnyContent() const;
    QVariantMap toVariant() const { return *this; }

    // The same keys with equal values.
    bool operator==(const EmailInvitationTemplatePreferences& other) const;

protected:
    struct WholeMap {};
    // A template holding exactly the map, for fromVariant: returned as a temporary, it never
    // passes through the copy constructor, which would drop the other keys.
    EmailInvitationTemplatePreferences(WholeMap, const QVariantMap& map);
};

// The enrollment invitation: valid when the body holds "{emm_frp_token}".
class EmailInvitationTemplatePreferencesEMM : public EmailInvitationTemplatePreferences {
public:
    using EmailInvitationTemplatePreferences::EmailInvitationTemplatePreferences;
    static EmailInvitationTemplatePreferencesEMM fromVariant(const QVariantMap& map);

    bool IsValid() const override;
    // The list form is the base's: true, with no message.
    using EmailInvitationTemplatePreferences::IsValid;
};

// The volume-purchase invitation: valid when the body holds "{invite_url}"; the organisation
// placeholder is only suggested.
class EmailInvitationTemplatePreferencesVPP : public EmailInvitationTemplatePreferences {
public:
    using EmailInvitationTemplatePreferences::EmailInvitationTemplatePreferences;
    static EmailInvitationTemplatePreferencesVPP fromVariant(const QVariantMap& map);

    bool IsValid() const override;
    // The error for a missing link first, then a warning each for the organisation missing
    // from the subject and from the body.
    bool IsValid(QList<QString>& messages) const override;
};
