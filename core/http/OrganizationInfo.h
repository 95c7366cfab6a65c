#pragma once

// The organisation's contact data and the texts a device shows in lost mode, as the
// administration side exchanges them. Every field is a text, empty when absent.

#include "core/http/VariantMapModel.h"

class OrganizationInfo : public VariantMapModel<OrganizationInfo> {
public:
    inline static const QString kNameKey = QStringLiteral("OrganizationName");
    inline static const QString kAddressKey = QStringLiteral("OrganizationAddress");
    inline static const QString kPhoneKey = QStringLiteral("OrganizationPhone");
    inline static const QString kEmailKey = QStringLiteral("OrganizationEmail");
    inline static const QString kMagicKey = QStringLiteral("OrganizationMagic");
    inline static const QString kLostModeMessageKey = QStringLiteral("OrganizationLostModeMessage");
    inline static const QString kLostModeFootnoteKey = QStringLiteral("OrganizationLostModeFootnote");
    inline static const QString kShortNameKey = QStringLiteral("OrganizationShortName");

    QString organizationName() const { return get<QString>(kNameKey); }
    void setOrganizationName(const QString& name) { set(kNameKey, name); }
    QString organizationAddress() const { return get<QString>(kAddressKey); }
    void setOrganizationAddress(const QString& address) { set(kAddressKey, address); }
    QString organizationPhone() const { return get<QString>(kPhoneKey); }
    void setOrganizationPhone(const QString& phone) { set(kPhoneKey, phone); }
    QString organizationEmail() const { return get<QString>(kEmailKey); }
    void setOrganizationEMail(const QString& email) { set(kEmailKey, email); }
    QString organizationMagic() const { return get<QString>(kMagicKey); }
    void setOrganizationMagic(const QString& magic) { set(kMagicKey, magic); }
    QString organizationLostModeMessage() const { return get<QString>(kLostModeMessageKey); }
    void setOrganizationLostModeMessage(const QString& message) { set(kLostModeMessageKey, message); }
    QString organizationLostModeFootnote() const { return get<QString>(kLostModeFootnoteKey); }
    void setOrganizationLostModeFootnote(const QString& footnote) { set(kLostModeFootnoteKey, footnote); }
    QString organizationShortName() const { return get<QString>(kShortNameKey); }
    void setOrganizationShortName(const QString& shortName) { set(kShortNameKey, shortName); }
};

inline QVariant toVariant(const OrganizationInfo& info)
{
    return QVariant(info.toVariant());
}
