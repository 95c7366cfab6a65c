// The administrator, identity-provider and report-definition records as the service sends them,
// their enums, and their secrets kept out of the log.

#include "core/foundation/DLog.h"
#include "records/BVIClient.h"
#include "records/BVIIdentityProvider.h"
#include "records/BVIIdentityProviderGroup.h"
#include "records/BVIReportDefinition.h"
#include "records/BVIUser.h"
#include "records/BVIUserAppToken.h"
#include "records/JsonObjectList.h"
#include "records/RecordLogText.h"
#include "tests/records/RecordTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <string>

namespace {

using recordtest::jsonObject;

// An administrator as the inventory service sends one: its provider nested, two app tokens and
// an element that is no token, keys the record does not know, JSON nulls.
const QByteArray kAdministrator = R"({
    "id": 17,
    "password": "pbkdf2_sha256$600000$salt$hash",
    "last_login": "2024-03-01T09:00:00Z",
    "is_superuser": true,
    "username": "alice",
    "first_name": "Alice",
    "last_name": "Example",
    "email": "alice@example.com",
    "is_staff": true,
    "is_active": true,
    "date_joined": "2023-01-15T08:30:00Z",
    "user_type": 3,
    "full_name": null,
    "description": null,
    "phone": "+1 555 0100",
    "imaging_user": false,
    "base_dn": null,
    "identity_provider": {
        "name": "Corporate directory",
        "client_id": "0oa1client",
        "client_secret": "client-secret-value",
        "oidc_configuration": {"issuer": "https://idp.example.com"},
        "api_token": null,
        "idp_type": 1,
        "is_used_for_admin_auth": true,
        "is_used_for_device_enrollment": false,
        "domain": "example.com",
        "is_default_oidc_configuration_used": false,
        "sync_data": {"last_sync": "2024-02-28T00:00:00Z"},
        "service_key": {},
        "service_account": null,
        "tenant": "extra"
    },
    "idp_user_id": "00u1alice",
    "app_tokens": [
        {"token_name": "ci", "description": "Build runner", "token": "tok-1", "is_default": true},
        "not a token",
        {"token_name": "backup", "description": "Nightly", "token": "tok-2", "is_default": false}
    ],
    "groups": [4, 9]
})";

QString utcText(const QDateTime& dateTime)
{
    return dateTime.toUTC().toString(Qt::ISODate);
}

TEST(AdministratorRecord, ServiceObjectSurvivesReadChangeAndWriteBack)
{
    BVIUser user = BVIUser::fromVariant(jsonObject(kAdministrator));

    EXPECT_EQ(user.getUsername(), QStringLiteral("alice"));
    EXPECT_TRUE(user.getIs_superuser());
    EXPECT_EQ(utcText(user.getLast_login()), QStringLiteral("2024-03-01T09:00:00Z"));
    EXPECT_EQ(utcText(user.getDate_joined()), QStringLiteral("2023-01-15T08:30:00Z"));
    EXPECT_EQ(user.getUser_type(), BVIUser::EUser_type::Brevane_Administrator_logged_in_via_IDP);
    EXPECT_TRUE(user.contains(QStringLiteral("full_name")));
    EXPECT_FALSE(user.hasFull_name());
    EXPECT_TRUE(user.getFull_name().isNull());
    EXPECT_FALSE(user.hasBase_dn());
    EXPECT_TRUE(user.hasPhone());

    ASSERT_TRUE(user.hasIdentity_provider());
    BVIIdentityProvider provider = user.getIdentity_provider();
    EXPECT_EQ(provider.getIdp_type(), BVIIdentityProvider::EIdp_type::Okta_Identity_Provider);
    EXPECT_EQ(provider.getOidc_configuration().value(QStringLiteral("issuer")), QVariant(QStringLiteral("https://idp.example.com")));
    EXPECT_FALSE(provider.hasApi_token());
    EXPECT_TRUE(provider.hasService_key());
    EXPECT_TRUE(provider.getService_key().isEmpty());
    EXPECT_FALSE(provider.hasService_account());
    // The nested provider reads the stored map itself.
    EXPECT_TRUE(provider.fieldMap().isSharedWith(user.value(QStringLiteral("identity_provider")).toMap()));

    JsonObjectList<BVIUserAppToken> tokens = user.getApp_tokens();
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].getToken_name(), QStringLiteral("ci"));
    EXPECT_TRUE(tokens[0].getIs_default());
    EXPECT_TRUE(tokens[1].isEmpty());
    EXPECT_EQ(tokens[2].getToken(), QStringLiteral("tok-2"));

    // Changed through the setters.
    tokens[2].setDescription(QStringLiteral("Weekly"));
    tokens[0].setIs_default(false);
    user.setApp_tokens(tokens);
    provider.setIdp_type(BVIIdentityProvider::EIdp_type::Keycloak_Identity_Provider);
    provider.setApi_token(QString());
    user.setIdentity_provider(provider);
    user.setUser_type(BVIUser::EUser_type::Brevane_Administrator);
    user.setPhone(QString());
    user.setDescription(QStringLiteral(""));
    user.setLast_login(QDateTime());

    // Written back as JSON and read again.
    const QByteArray written = QJsonDocument::fromVariant(QVariant(user.fieldMap())).toJson(QJsonDocument::Compact);
    const BVIUser back = BVIUser::fromVariant(jsonObject(written));
    EXPECT_EQ(back.value(QStringLiteral("id")), QVariant(17));
    EXPECT_EQ(back.value(QStringLiteral("groups")), QVariant(QVariantList { 4, 9 }));
    EXPECT_TRUE(back.contains(QStringLiteral("full_name")));
    EXPECT_FALSE(back.hasFull_name());
    EXPECT_TRUE(back.contains(QStringLiteral("phone")));
    EXPECT_FALSE(back.hasPhone());
    EXPECT_TRUE(back.hasDescription());
    EXPECT_TRUE(back.getDescription().isEmpty());
    EXPECT_FALSE(back.hasLast_login());
    EXPECT_EQ(back.value(QStringLiteral("user_type")), QVariant(1));
    EXPECT_EQ(back.getPassword(), QStringLiteral("pbkdf2_sha256$600000$salt$hash"));

    const JsonObjectList<BVIUserAppToken> tokensBack = back.getApp_tokens();
    ASSERT_EQ(tokensBack.size(), 3u);
    EXPECT_EQ(tokensBack[0].getToken_name(), QStringLiteral("ci"));
    EXPECT_FALSE(tokensBack[0].getIs_default());
    EXPECT_TRUE(tokensBack[1].isEmpty());
    EXPECT_EQ(tokensBack[2].getToken_name(), QStringLiteral("backup"));
    EXPECT_EQ(tokensBack[2].getDescription(), QStringLiteral("Weekly"));

    const BVIIdentityProvider providerBack = back.getIdentity_provider();
    EXPECT_EQ(providerBack.value(QStringLiteral("idp_type")), QVariant(4));
    EXPECT_EQ(providerBack.value(QStringLiteral("tenant")), QVariant(QStringLiteral("extra")));
    EXPECT_TRUE(providerBack.contains(QStringLiteral("api_token")));
    EXPECT_FALSE(providerBack.hasApi_token());
    EXPECT_EQ(providerBack.getClient_secret(), QStringLiteral("client-secret-value"));
}

TEST(AdministratorRecord, AbsentAndNullFieldsReadAsTheirDefaults)
{
    const BVIUser empty;
    EXPECT_FALSE(empty.hasIdentity_provider());
    EXPECT_TRUE(empty.getIdentity_provider().isEmpty());
    EXPECT_TRUE(empty.getApp_tokens().empty());
    EXPECT_TRUE(empty.getEmail().isNull());

    // Null "no": a null text is stored as a text.
    BVIUser user;
    user.setEmail(QString());
    EXPECT_EQ(user.value(QStringLiteral("email")).typeId(), QMetaType::QString);
    user.setFull_name(QStringLiteral(""));
    EXPECT_TRUE(user.hasFull_name());

    BVIIdentityProvider provider;
    provider.setService_key({});
    EXPECT_TRUE(provider.hasService_key());

    BVIIdentityProviderGroup group = BVIIdentityProviderGroup::fromVariant(jsonObject(R"({
        "idp_group_id": "g-1", "sub_group_ids": [],
        "members": [{"device_id": "A", "extra": 1}, 7, {"device_id": "C"}]
    })"));
    EXPECT_EQ(static_cast<int>(group.getIdentity_provider().getIdp_type()), 4);
    EXPECT_TRUE(group.getIdentity_provider().getName().isNull());
    EXPECT_TRUE(group.hasSub_group_ids());
    EXPECT_FALSE(group.hasEtag());
    const JsonObjectList<BVIClient> members = group.getMembers();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].getDevice_id(), QStringLiteral("A"));
    EXPECT_TRUE(members[1].isEmpty());
    EXPECT_EQ(members[2].getDevice_id(), QStringLiteral("C"));
    group.setMembers(members);
    EXPECT_EQ(group.value(QStringLiteral("members")).toList().at(0).toMap().value(QStringLiteral("extra")), QVariant(1));
}

// The value stored under an enum key, what it reads as and that position's display text. An
// invalid variant stands for an absent key.
struct StoredEnumCase {
    QVariant stored;
    int position;
    const char* display;
};

std::string shown(const char* text)
{
    return text ? std::string(text) : std::string("(null)");
}

template <class R, class E>
void checkStoredEnum(const QString& key, E (R::*get)() const, const char* (*textOf)(E),
                     std::initializer_list<StoredEnumCase> cases)
{
    for (const StoredEnumCase& c : cases) {
        SCOPED_TRACE(testing::Message() << key.toStdString() << " " << testing::PrintToString(c.stored));
        QVariantMap map;
        if (c.stored.isValid())
            map.insert(key, c.stored);
        const E read = (R::fromVariant(map).*get)();
        EXPECT_EQ(static_cast<int>(read), c.position);
        EXPECT_EQ(shown(textOf(read)), shown(c.display));
    }
}

TEST(AdministratorRecord, EnumsReadTheirTablesAndTheCountForTheRest)
{
    const QVariant absent;
    const QVariant jsonNull = QVariant::fromValue(nullptr);
    checkStoredEnum<BVIUser, BVIUser::EUser_type>(
        QStringLiteral("user_type"), &BVIUser::getUser_type, &BVIUser::textFromEnumUser_type,
        { { 3, 1, "Brevane Administrator logged in via IDP" },
          { 2, 2, "Brevane Administrator logged in via LDAP" },
          { 1, 0, "Brevane Administrator" },
          { absent, 5, "Not managed by Brevane" },
          { jsonNull, 5, "Not managed by Brevane" },
          { 6, 6, nullptr },
          { 7, 6, nullptr },
          { -1, 6, nullptr },
          { QStringLiteral("5"), 4, "Non-admin IDP users logged in via IDP" },
          { QStringLiteral("admin"), 5, "Not managed by Brevane" } });
    checkStoredEnum<BVIIdentityProvider, BVIIdentityProvider::EIdp_type>(
        QStringLiteral("idp_type"), &BVIIdentityProvider::getIdp_type, &BVIIdentityProvider::textFromEnumIdp_type,
        { { 1, 3, "Okta Identity Provider" },
          { 4, 2, "Keycloak Identity Provider" },
          { 2, 0, "Azure AD Identity Provider" },
          { 3, 1, "Google Identity Provider" },
          { 0, 4, nullptr },
          { absent, 4, nullptr },
          { 5, 4, nullptr },
          { -1, 4, nullptr },
          { QStringLiteral("4"), 2, "Keycloak Identity Provider" } });
    EXPECT_EQ(BVIUser::textFromEnumUser_type(static_cast<BVIUser::EUser_type>(6)), nullptr);
    EXPECT_EQ(BVIIdentityProvider::textFromEnumIdp_type(static_cast<BVIIdentityProvider::EIdp_type>(200)), nullptr);

    // Setters store server values; an enumerator beyond the last stores 0.
    BVIUser user;
    user.setUser_type(BVIUser::EUser_type::Not_managed_by_Brevane);
    EXPECT_EQ(user.value(QStringLiteral("user_type")), QVariant(qlonglong(0)));
    user.setUser_type(static_cast<BVIUser::EUser_type>(6));
    EXPECT_EQ(user.value(QStringLiteral("user_type")), QVariant(qlonglong(0)));
    EXPECT_EQ(user.getUser_type(), BVIUser::EUser_type::Not_managed_by_Brevane);

    BVIIdentityProvider provider;
    provider.setIdp_type(BVIIdentityProvider::EIdp_type::Okta_Identity_Provider);
    EXPECT_EQ(provider.value(QStringLiteral("idp_type")), QVariant(qlonglong(1)));
    provider.setIdp_type(static_cast<BVIIdentityProvider::EIdp_type>(4));
    EXPECT_EQ(provider.value(QStringLiteral("idp_type")), QVariant(qlonglong(0)));
    EXPECT_EQ(static_cast<int>(provider.getIdp_type()), 4);
}

TEST(ReportDefinitionRecord, HoldsTheAdministratorItBelongsTo)
{
    BVIReportDefinition definition = BVIReportDefinition::fromVariant(jsonObject(R"({"type": 1, "queryId": 12})"));
    EXPECT_TRUE(definition.getUser().isEmpty());
    EXPECT_TRUE(definition.getUser().getEmail().isNull());

    BVIUser owner;
    owner.setEmail(QStringLiteral("owner@example.com"));
    owner.setUser_type(BVIUser::EUser_type::Brevane_Administrator_logged_in_via_LDAP);
    definition.setUser(owner);
    EXPECT_EQ(definition.getUser().getEmail(), QStringLiteral("owner@example.com"));
    EXPECT_EQ(definition.getUser(), owner);
    EXPECT_EQ(definition.getType(), BVIReportDefinition::EType::Query_report);

    // A later change of the owner does not reach the stored copy.
    owner.setEmail(QStringLiteral("other@example.com"));
    EXPECT_EQ(definition.getUser().getEmail(), QStringLiteral("owner@example.com"));
}

TEST(AdministratorRecord, NoSecretReachesTheLog)
{
    bvtest::LogCapture log { TRACE };

    BVIIdentityProvider provider;
    provider.setName(QStringLiteral("Corporate directory"));
    provider.setClient_secret(QStringLiteral("s3cret-client"));
    provider.setApi_token(QStringLiteral("s3cret-api"));
    provider.setService_key(jsonObject(R"({"private_key": "s3cret-key", "client_email": "svc@example.com"})"));

    BVIUserAppToken token;
    token.setToken_name(QStringLiteral("ci"));
    token.setToken(QStringLiteral("s3cret-token"));
    BVIUser user;
    user.setUsername(QStringLiteral("alice"));
    user.setPassword(QStringLiteral("s3cret-password"));
    user.setIdentity_provider(provider);
    user.setApp_tokens({ token, token });

    BVIIdentityProviderGroup group;
    group.setIdentity_provider(provider);
    BVIReportDefinition definition;
    definition.setUser(user);

    DLOG(TRACE, "Administrator %1", user);
    DLOG(TRACE, "Provider %1", provider);
    DLOG(TRACE, "Group %1, tokens %2", group, user.getApp_tokens());
    DLOG(TRACE, "Report %1", definition);

    const QString text = QString::fromUtf8(log.text());
    EXPECT_FALSE(text.contains(QLatin1String("s3cret"))) << text.toStdString();
    EXPECT_EQ(log.messagesOf(QStringLiteral("TRACE")).size(), 4);
    for (const char* shownPart : { "[username]: alice", "[token_name]: ci", "[name]: Corporate directory",
                                   "[password]: <redacted>", "[token]: <redacted>", "[client_secret]: <redacted>",
                                   "[api_token]: <redacted>", "[service_key]: <redacted>" })
        EXPECT_TRUE(text.contains(QLatin1String(shownPart))) << shownPart;
}

} // namespace
