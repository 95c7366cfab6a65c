// The e-mail notification settings: what a server object reads as, the JSON written back, and
// the two content checks.

#include "core/http/EmailNotificationPreferences.h"

#include "tests/support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QVariantMap preferencesMap(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).toVariant().toMap();
}

QJsonObject written(const EmailNotificationPreferences& preferences)
{
    return QJsonObject::fromVariantMap(preferences.toVariant());
}

TEST(EmailNotificationPreferences, ServerObjectsReadAndWriteBack)
{
    const struct {
        const char* name;
        QByteArray input;
        int provider;
        QByteArray output;
        bool valid;
        bool content;
    } cases[] = {
        { "SMTP without values: every key with its default, a null password", R"({"provider": "smtp"})",
          EmailNotificationPreferences::SMTP,
          R"({"host": "", "port": 25, "tls": false, "username": "", "password": null, "from": "",
              "provider": "smtp"})",
          false, false },
        { "SMTP in full; the port converted from text", R"({"provider": "smtp", "host": "mail.example.com",
              "port": "587", "tls": true, "username": "mailer", "password": "pw-1", "from": "it@example.com",
              "google": {"client_id": "ignored"}})",
          EmailNotificationPreferences::SMTP,
          R"({"host": "mail.example.com", "port": 587, "tls": true, "username": "mailer", "password": "pw-1",
              "from": "it@example.com", "provider": "smtp"})",
          true, true },
        { "SMTP with only a sender", R"({"provider": "smtp", "from": "it@example.com"})",
          EmailNotificationPreferences::SMTP,
          R"({"host": "", "port": 25, "tls": false, "username": "", "password": null, "from": "it@example.com",
              "provider": "smtp"})",
          false, true },
        { "no provider: nothing read", R"({"host": "mail.example.com", "port": 25})",
          EmailNotificationPreferences::None, "{}", false, false },
        { "provider names are case-sensitive", R"({"provider": "Google", "google": {"client_id": "c1"}})",
          EmailNotificationPreferences::None, "{}", false, false },
        { "an SMTP name in capitals", R"({"provider": "SMTP", "host": "mail.example.com"})",
          EmailNotificationPreferences::None, "{}", false, false },
        { "Google with an empty secret: null, no tenant, no token flag, no SMTP keys",
          R"({"provider": "google", "google": {"client_id": "c1", "client_secret": "", "has_token": true},
              "host": "ignored"})",
          EmailNotificationPreferences::Google,
          R"({"provider": "google", "google": {"client_id": "c1", "client_secret": null}})", true, false },
        { "Google without its object", R"({"provider": "google"})", EmailNotificationPreferences::Google,
          R"({"provider": "google", "google": {"client_id": "", "client_secret": null}})", false, false },
        { "Microsoft 365 with its tenant",
          R"({"provider": "m365", "m365": {"client_id": "c2", "client_secret": "s2", "tenant_id": "t2",
              "has_token": false}})",
          EmailNotificationPreferences::M365,
          R"({"provider": "m365", "m365": {"client_id": "c2", "client_secret": "s2", "tenant_id": "t2"}})", true,
          false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmailNotificationPreferences preferences;
        preferences.fromVariant(preferencesMap(c.input));
        EXPECT_EQ(preferences.provider(), c.provider);
        EXPECT_EQ(written(preferences), QJsonDocument::fromJson(c.output).object());
        EXPECT_EQ(preferences.isValid(), c.valid);
        EXPECT_EQ(preferences.HasAnyContent(), c.content);
        EXPECT_FALSE(QJsonDocument::fromVariant(preferences.toVariant()).toJson().contains("has_token"));
    }
}

TEST(EmailNotificationPreferences, SmtpDefaultsAndNullPassword)
{
    EmailNotificationPreferences preferences;
    preferences.fromVariant(preferencesMap(R"({"provider": "smtp"})"));
    EXPECT_TRUE(preferences.getHost().isEmpty());
    EXPECT_EQ(preferences.getPort(), 25);
    EXPECT_FALSE(preferences.getUseTLS());
    EXPECT_EQ(preferences.smtpValues().size(), 6);
    EXPECT_TRUE(preferences.smtpValues().contains(QStringLiteral("password")));
    EXPECT_TRUE(preferences.smtpValues().value(QStringLiteral("password")).isNull());

    // Only the password turns empty into null; other texts are kept empty.
    preferences.setUserPassword(QStringLiteral("pw"));
    EXPECT_EQ(preferences.getUserPassword(), QStringLiteral("pw"));
    preferences.setUserPassword(QString(""));
    EXPECT_TRUE(preferences.smtpValues().value(QStringLiteral("password")).isNull());
    preferences.setUserName(QString(""));
    EXPECT_FALSE(preferences.smtpValues().value(QStringLiteral("username")).isNull());

    // A new read starts over.
    preferences.fromVariant(preferencesMap(R"({"provider": "m365", "m365": {"client_id": "c", "tenant_id": "t"}})"));
    EXPECT_TRUE(preferences.smtpValues().isEmpty());
    EXPECT_EQ(preferences.tenantId(), QStringLiteral("t"));
    EXPECT_FALSE(preferences.hasToken());
}

TEST(EmailNotificationPreferences, ProviderNamesAndTheUnusedOne)
{
    EmailNotificationPreferences preferences;
    const struct {
        int provider;
        const char* name;
    } names[] = { { 0, "smtp" }, { 2, "google" }, { 3, "m365" }, { -1, "" }, { 1, "" }, { 4, "" } };
    for (const auto& n : names) {
        preferences.setProvider(n.provider);
        EXPECT_EQ(preferences.providerString(), QString::fromLatin1(n.name)) << n.provider;
    }

    // Provider 1 has no name and no object: none is written, and it holds nothing valid.
    preferences.setProvider(1);
    preferences.setHost(QStringLiteral("mail.example.com"));
    preferences.setClientId(QStringLiteral("c1"));
    EXPECT_EQ(written(preferences), QJsonObject({ { QStringLiteral("host"), QStringLiteral("mail.example.com") } }));
    EXPECT_TRUE(preferences.oauthValues().first.isEmpty());
    EXPECT_FALSE(preferences.isValid());
    EXPECT_FALSE(preferences.HasAnyContent());
}

TEST(EmailNotificationPreferences, OAuthContentCountsOnlyBesideSmtpValues)
{
    // A record read for Google has no SMTP entries, so it has no content however it is filled.
    EmailNotificationPreferences google;
    google.fromVariant(preferencesMap(R"({"provider": "google", "google": {"client_id": "c1", "client_secret": "s1"}})"));
    EXPECT_TRUE(google.isValid());
    EXPECT_FALSE(google.HasAnyContent());

    google.setSentFrom(QString(""));
    EXPECT_TRUE(google.HasAnyContent());
    google.setClientId(QString());
    EXPECT_FALSE(google.isValid());
    EXPECT_TRUE(google.HasAnyContent()) << "the secret alone counts";
    google.setClientSecret(QString());
    EXPECT_FALSE(google.HasAnyContent());

    // No provider: never content, whatever the SMTP map holds.
    EmailNotificationPreferences none;
    none.setHost(QStringLiteral("mail.example.com"));
    EXPECT_FALSE(none.HasAnyContent());
    EXPECT_FALSE(none.isValid());
}

} // namespace
