// The information, lost-mode, notification and invitation models read from the server's JSON:
// trimmed texts, empty defaults, the failures of wrong types and bad times, and the
// invitations holder with its sorting and listeners.

#include "kiosk/models/InformationModels.h"

#include "tests/kiosk/KioskTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using kiosk::VppOrganization;

namespace {

QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

template <typename Model>
QString failureOf(const char* json)
{
    try {
        (void)Model::fromJson(object(json));
    } catch (const kiosk::ModelFormatException& error) {
        return error.message();
    }
    return QString();
}

TEST(InformationScreenModelTest, TextsAreTrimmedAbsentOnesEmptyAndOnlyAllEmptyIsEmpty)
{
    const kiosk::InformationScreenModel full = kiosk::InformationScreenModel::fromJson(object(R"({
        "organization_name": "  Example School \n", "organization_short_name": "ES",
        "organization_address": "1 Road", "organization_email": "it@example.org",
        "organization_phone": null, "mdm_server_host": "mdm.example.org",
        "last_verified": "2024-05-06T07:08:09Z", "unrelated": 5})"));
    EXPECT_EQ(full.organizationName, QStringLiteral("Example School"));
    EXPECT_EQ(full.organizationShortName, QStringLiteral("ES"));
    EXPECT_EQ(full.organizationPhone, QString());
    EXPECT_EQ(full.mdmServerHost, QStringLiteral("mdm.example.org"));
    ASSERT_TRUE(full.lastVerified);
    EXPECT_EQ(full.lastVerified->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(full.lastVerified->toUTC(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    EXPECT_FALSE(full.isEmpty());

    EXPECT_TRUE(kiosk::InformationScreenModel::fromJson(QJsonObject()).isEmpty());
    EXPECT_TRUE(kiosk::InformationScreenModel::fromJson(object(R"({"organization_name": "   "})")).isEmpty());
    EXPECT_FALSE(kiosk::InformationScreenModel::fromJson(object(R"({"last_verified": "2024-01-01"})")).isEmpty());
}

TEST(InformationModelsTest, WrongTypesAndBadTimesFailTheReading)
{
    const struct {
        const char* json;
        const char* failure;
    } information[] = {
        { R"({"organization_name": 5})", "expected the key \"organization_name\" to be a string" },
        { R"({"mdm_server_host": {}})", "expected the key \"mdm_server_host\" to be a string" },
        { R"({"last_verified": 1700000000})", "expected the key \"last_verified\" to be a string" },
        { R"({"last_verified": "last Tuesday"})", "invalid date format for \"last_verified\": last Tuesday" },
    };
    for (const auto& c : information)
        EXPECT_EQ(failureOf<kiosk::InformationScreenModel>(c.json), QLatin1String(c.failure)) << c.json;

    EXPECT_EQ(failureOf<kiosk::OrganizationInformationModel>(R"({"OrganizationPhone": 123})"),
              QStringLiteral("expected the key \"OrganizationPhone\" to be a string"));
    EXPECT_EQ(failureOf<kiosk::NotificationModel>(R"({"title": ["a"]})"),
              QStringLiteral("expected the key \"title\" to be a string"));
    EXPECT_EQ(failureOf<kiosk::NotificationModel>(R"({"expires_at": "2024-13-45T99:00:00Z"})"),
              QStringLiteral("invalid date format for \"expires_at\": 2024-13-45T99:00:00Z"));
}

TEST(OrganizationInformationModelTest, LostModeTextsAreTrimmed)
{
    const kiosk::OrganizationInformationModel model = kiosk::OrganizationInformationModel::fromJson(object(R"({
        "OrganizationLostModeMessage": " This device was lost. ", "OrganizationLostModeFootnote": null,
        "OrganizationPhone": "\t+1 555 0100"})"));
    EXPECT_EQ(model.lostModeMessage, QStringLiteral("This device was lost."));
    EXPECT_EQ(model.lostModeFootnote, QString());
    EXPECT_EQ(model.phone, QStringLiteral("+1 555 0100"));
}

TEST(NotificationModelTest, TextsAreTrimmedAndWithoutAnExpiryItExpiresWhenRead)
{
    const QDateTime before = QDateTime::currentDateTime();
    const kiosk::NotificationModel model = kiosk::NotificationModel::fromJson(object(R"({
        "title": "  Maintenance tonight  ", "body": "Save your work", "author": "IT",
        "url": "https://status.example.org", "url_label": "Status"})"));
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(model.title, QStringLiteral("Maintenance tonight"));
    EXPECT_EQ(model.body, QStringLiteral("Save your work"));
    EXPECT_EQ(model.urlLabel, QStringLiteral("Status"));
    EXPECT_GE(model.expiresAt, before);
    EXPECT_LE(model.expiresAt, after);

    const kiosk::NotificationModel dated
        = kiosk::NotificationModel::fromJson(object(R"({"expires_at": "2030-01-02T03:04:05+01:00"})"));
    EXPECT_EQ(dated.expiresAt.toUTC(), QDateTime(QDate(2030, 1, 2), QTime(2, 4, 5), Qt::UTC));
    EXPECT_EQ(dated.title, QString());

    // The message text of a notification as the daemon sends it.
    EXPECT_EQ(kiosk::NotificationModel::fromMessageText(QStringLiteral(R"({"title": " Hi "})")).title, QStringLiteral("Hi"));
    for (const char* text : { "[1]", "not json", "" }) {
        try {
            (void)kiosk::NotificationModel::fromMessageText(QLatin1String(text));
            ADD_FAILURE() << text;
        } catch (const kiosk::ModelFormatException&) {
        }
    }
}

TEST(VppInvitesModelTest, RegisteredEntriesWithAnAddressAreInvitationsAndRetiredOnesRetired)
{
    const kiosk::VppInvitesModel model = kiosk::VppInvitesModel::fromJson(object(R"({
        "welcome_name": "Sam",
        "users": [
            {"organization_name": "Alpha", "invite_url": "https://invite.example/a", "status": "Registered"},
            {"organization_name": "Empty", "invite_url": "", "status": "Registered"},
            {"organization_name": "NoUrl", "status": "Registered"},
            {"organization_name": "Gone", "invite_url": "https://invite.example/g", "status": "Retired"},
            {"organization_name": "GoneNoUrl", "status": "Retired"},
            {"organization_name": "Waiting", "invite_url": "https://invite.example/w", "status": "Associated"},
            {"organization_name": "Nothing", "invite_url": "https://invite.example/n"},
            {"organization_name": "NullStatus", "invite_url": "https://invite.example/x", "status": null}
        ]})"));
    EXPECT_EQ(model.welcomeName, QStringLiteral("Sam"));
    EXPECT_EQ(model.invitations,
              (QList<VppOrganization> { { QStringLiteral("Alpha"), QStringLiteral("https://invite.example/a") } }));
    EXPECT_EQ(model.retiredOrganizations,
              (QList<VppOrganization> { { QStringLiteral("Gone"), QStringLiteral("https://invite.example/g") },
                                        { QStringLiteral("GoneNoUrl"), QString() } }));

    const kiosk::VppInvitesModel empty = kiosk::emptyVppInvites();
    EXPECT_EQ(empty.welcomeName, QString());
    EXPECT_TRUE(empty.invitations.isEmpty());
    EXPECT_TRUE(empty.retiredOrganizations.isEmpty());
}

TEST(VppInvitesModelTest, MalformedDocumentsFail)
{
    const struct {
        const char* json;
        const char* failure;
    } cases[] = {
        { R"({"users": []})", "expected the key \"welcome_name\" to be a string" },
        { R"({"welcome_name": 3, "users": []})", "expected the key \"welcome_name\" to be a string" },
        { R"({"welcome_name": "Sam"})", "expected the key \"users\" to be a list" },
        { R"({"welcome_name": "Sam", "users": {}})", "expected the key \"users\" to be a list" },
        { R"({"welcome_name": "Sam", "users": [5]})", "expected the key \"users\" to be a list of objects" },
        { R"({"welcome_name": "Sam", "users": [{"status": "Retired"}]})",
          "expected the key \"organization_name\" to be a string" },
        { R"({"welcome_name": "Sam", "users": [{"organization_name": "A", "status": 1}]})",
          "expected the key \"status\" to be a string" },
        { R"({"welcome_name": "Sam", "users": [{"organization_name": "A", "invite_url": 1}]})",
          "expected the key \"invite_url\" to be a string" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf<kiosk::VppInvitesModel>(c.json), QLatin1String(c.failure)) << c.json;
}

TEST(VppInvitesTest, UpdateSortsBothListsAndTellsEveryListenerOncePerUpdate)
{
    kiosk::VppInvites invites;
    EXPECT_EQ(invites.current(), kiosk::emptyVppInvites());
    int first = 0;
    int second = 0;
    QList<QString> seen;
    invites.addListener([&] {
        ++first;
        for (const VppOrganization& organization : invites.current().invitations)
            seen.append(organization.organizationName);
    });
    const int secondId = invites.addListener([&] { ++second; });

    kiosk::VppInvitesModel model;
    model.welcomeName = QStringLiteral("Sam");
    for (const char* name : { "beta", "Alpha", "gamma" })
        model.invitations.append({ QLatin1String(name), QStringLiteral("https://invite.example") });
    model.retiredOrganizations = { { QStringLiteral("zulu"), QString() }, { QStringLiteral("Yankee"), QString() } };
    invites.update(model);

    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    // Sorted before the listeners run.
    EXPECT_EQ(seen, (QList<QString> { QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma") }));
    EXPECT_EQ(invites.current().retiredOrganizations.value(0).organizationName, QStringLiteral("Yankee"));

    // The same model again still tells the listeners; a removed one hears nothing.
    invites.removeListener(secondId);
    invites.update(invites.current());
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    invites.update(kiosk::emptyVppInvites());
    EXPECT_EQ(first, 3);
    EXPECT_TRUE(invites.current().invitations.isEmpty());
}

TEST(IpAddressTest, EqualAndHashedByBothParts)
{
    const kiosk::IpAddress a { QStringLiteral("192.168.1.5"), QStringLiteral("Wi-Fi") };
    const kiosk::IpAddress b { QStringLiteral("192.168.1.5"), QStringLiteral("Wi-Fi") };
    const kiosk::IpAddress c { QStringLiteral("192.168.1.5"), QStringLiteral("Ethernet") };
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(QSet<kiosk::IpAddress>({ a, b, c }).size(), 2);
}

} // namespace
