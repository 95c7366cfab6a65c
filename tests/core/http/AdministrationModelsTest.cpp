// The administration side's JSON models: defaults of absent keys, the identity-provider user
// table, the invitation templates' rules, imaging mappings, volume-purchase token settings and
// access lists, the organisation texts and the progress state.

#include "core/http/EmailInvitationTemplatePreferences.h"
#include "core/http/IdpUserInfo.h"
#include "core/http/ImagingMappings.h"
#include "core/http/LDAPServerConfiguration.h"
#include "core/http/OrganizationInfo.h"
#include "core/http/ProgressProxy.h"
#include "core/http/VPPTokenSettings.h"
#include "records/BVIUser.h"

#include "tests/support/QtPrinters.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using namespace BV::C::EmailTemplate;

QVariantMap jsonMap(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).toVariant().toMap();
}

TEST(LDAPServerConfiguration, AbsentKeysReadEmptyAndServerValuesConvert)
{
    const LDAPServerConfiguration empty = LDAPServerConfiguration::fromVariant({});
    EXPECT_EQ(empty.port(), 0u);
    EXPECT_EQ(empty.serverType(), 0) << "ActiveDirectory";
    EXPECT_TRUE(empty.host().isEmpty());
    EXPECT_EQ(empty.orphanChangeLimit(), 0u);
    EXPECT_EQ(empty.protocol(), 0);
    EXPECT_EQ(empty.serverCertCheck(), 0);

    const LDAPServerConfiguration read = LDAPServerConfiguration::fromVariant(jsonMap(R"({
        "safety": 25, "keep_removed": "7", "hostname": "ldap.example.com", "port": 636,
        "base_dn": "dc=example,dc=com", "username": "cn=reader", "password": "bind-pw",
        "server_type": 1, "protocol": 2, "server_cert_check": 1, "sync_interval": 60})"));
    EXPECT_EQ(read.orphanChangeLimit(), 25u);
    EXPECT_EQ(read.keepRemoved(), 7u);
    EXPECT_EQ(read.host(), QStringLiteral("ldap.example.com"));
    EXPECT_EQ(read.port(), 636u);
    EXPECT_EQ(read.baseDN(), QStringLiteral("dc=example,dc=com"));
    EXPECT_EQ(read.user(), QStringLiteral("cn=reader"));
    EXPECT_EQ(read.password(), QStringLiteral("bind-pw"));
    EXPECT_EQ(read.serverType(), 1);
    EXPECT_EQ(read.protocol(), 2);
    EXPECT_EQ(read.serverCertCheck(), 1);
    EXPECT_EQ(read.toVariant().value(QStringLiteral("sync_interval")), QVariant(60)) << "unknown keys pass through";

    // Copies share nothing they write.
    LDAPServerConfiguration changed = read;
    changed.setPort(389);
    changed.setProtocol(0);
    EXPECT_EQ(read.port(), 636u);
    EXPECT_EQ(changed.toVariant().value(QStringLiteral("port")), QVariant(389u));
}

TEST(IdpUserInfo, ColumnsAndRows)
{
    const QList<HeaderLabel>& labels = IdpUserInfo::jsonModelHeaderLabels();
    ASSERT_EQ(labels.size(), 7);
    EXPECT_EQ(&labels, &IdpUserInfo::jsonModelHeaderLabels()) << "built once";
    const QStringList shown { "Name", "UserName", "EMail", "First Name", "Last Name", "Full Name", "" };
    const QStringList keys { "name", "short_name", "email", "first_name", "last_name", "full_name", "accounts" };
    for (int column = 0; column < 7; ++column) {
        EXPECT_EQ(labels[column].label, shown[column]);
        EXPECT_EQ(labels[column].key, keys[column]);
        EXPECT_TRUE(labels[column].extra.isEmpty());
    }

    const struct {
        const char* key;
        int column;
    } columns[] = { { "email", 2 }, { "accounts", 6 }, { "name", 0 }, { "full_name", 5 },
                    { "Name", -1 }, { "EMail", -1 }, { "", -1 }, { "email ", -1 } };
    for (const auto& c : columns)
        EXPECT_EQ(IdpUserInfo::indexOfColumn(QString::fromLatin1(c.key)), c.column) << c.key;

    // A user without accounts and without some names: an empty list and invalid values.
    const IdpUserInfo alice = IdpUserInfo::fromVariant(QVariant(jsonMap(
        R"({"name": "Alice Example", "email": "alice@example.com", "short_name": "alice", "groups": [1]})")));
    const QVariantList row = alice.toJsonModelItem().toList();
    ASSERT_EQ(row.size(), 7);
    EXPECT_EQ(row[0], QVariant(QStringLiteral("Alice Example")));
    EXPECT_EQ(row[1], QVariant(QStringLiteral("alice")));
    EXPECT_EQ(row[2], QVariant(QStringLiteral("alice@example.com")));
    for (int column : { 3, 4, 5 })
        EXPECT_FALSE(row[column].isValid()) << column;
    EXPECT_EQ(row[6].typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(row[6].toList().isEmpty());

    const IdpUserInfo bob = IdpUserInfo::fromVariant(
        QVariant(jsonMap(R"({"name": "Bob", "accounts": [3, 4], "full_name": null})")));
    EXPECT_EQ(bob.toJsonModelItem().toList()[6], QVariant(QVariantList { 3, 4 }));
    EXPECT_TRUE(bob.toJsonModelItem().toList()[5].isNull()) << "a JSON null stays null";
    EXPECT_TRUE(IdpUserInfo::fromVariant(QVariant(QStringLiteral("not a user"))).toVariant().isEmpty());

    // One row per user, in order; the list is read as the reply's array.
    const JsonObjectList<IdpUserInfo> users = JsonObjectList<IdpUserInfo>::fromVariant(
        QVariantList { alice.toVariant(), 7, bob.toVariant() });
    const QVariantList model = toJsonModel(users);
    ASSERT_EQ(model.size(), 3);
    EXPECT_EQ(model[0], alice.toJsonModelItem());
    EXPECT_EQ(model[1].toList().size(), 7);
    EXPECT_EQ(model[2].toList()[0], QVariant(QStringLiteral("Bob")));
    EXPECT_TRUE(toJsonModel({}).isEmpty());
}

TEST(EmailInvitationTemplate, VolumePurchaseRules)
{
    const struct {
        const char* name;
        const char* subject;
        const char* body;
        bool valid;
        QStringList messages;
    } cases[] = {
        { "link only: valid, both suggestions", "Your apps", "Join at {invite_url}", true,
          { "WARNING: Subject can contain the text '{vpp_organization}'.",
            "WARNING: Body can contain the text '{vpp_organization}'." } },
        { "no link: invalid, the error first", "Apps of {vpp_organization}", "Hello", false,
          { "ERROR: Body MUST contain the text '{invite_url}'.",
            "WARNING: Body can contain the text '{vpp_organization}'." } },
        { "everything", "{vpp_organization}", "{vpp_organization}: {invite_url}", true, {} },
        { "the link in the subject does not count", "{invite_url}", "{vpp_organization}", false,
          { "ERROR: Body MUST contain the text '{invite_url}'.",
            "WARNING: Subject can contain the text '{vpp_organization}'." } },
        { "placeholders are case-sensitive", "{VPP_ORGANIZATION}", "{INVITE_URL} {vpp_organization}", false,
          { "ERROR: Body MUST contain the text '{invite_url}'.",
            "WARNING: Subject can contain the text '{vpp_organization}'." } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EmailInvitationTemplatePreferencesVPP vpp(QString::fromLatin1(c.body), QString::fromLatin1(c.subject));
        EXPECT_EQ(vpp.IsValid(), c.valid);
        QList<QString> messages { QStringLiteral("earlier") };
        EXPECT_EQ(vpp.IsValid(messages), c.valid);
        EXPECT_EQ(messages, QStringList { QStringLiteral("earlier") } + c.messages);
        // Through the base, the template's own rules.
        const EmailInvitationTemplatePreferences& base = vpp;
        EXPECT_EQ(base.IsValid(), c.valid);
    }
}

TEST(EmailInvitationTemplate, EnrollmentRuleAndTheBaseTemplate)
{
    const struct {
        const char* body;
        bool valid;
    } bodies[] = { { "Your token: {emm_frp_token}", true }, { "{emm_enterprise}", false },
                   { "{EMM_FRP_TOKEN}", false }, { "", false }, { "{emm_frp_token", false } };
    for (const auto& b : bodies) {
        SCOPED_TRACE(b.body);
        const EmailInvitationTemplatePreferencesEMM emm(QString::fromLatin1(b.body), QStringLiteral("{emm_frp_token}"));
        EXPECT_EQ(emm.IsValid(), b.valid);
        const EmailInvitationTemplatePreferences& base = emm;
        EXPECT_EQ(base.IsValid(), b.valid);
        // The list form checks nothing.
        QList<QString> messages;
        EXPECT_TRUE(emm.IsValid(messages));
        EXPECT_TRUE(messages.isEmpty());
    }

    const EmailInvitationTemplatePreferences plain(QStringLiteral("body"), QStringLiteral("subject"));
    QList<QString> messages;
    EXPECT_TRUE(plain.IsValid());
    EXPECT_TRUE(plain.IsValid(messages));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(plain.getBody(), QStringLiteral("body"));
    EXPECT_EQ(plain.getSubject(), QStringLiteral("subject"));
}

TEST(EmailInvitationTemplate, ContentCopiesAndEquality)
{
    // A new template always holds both keys; one read from an empty object holds none.
    const EmailInvitationTemplatePreferencesVPP made(QString(), QStringLiteral("Subject"));
    EXPECT_EQ(made.size(), 2);
    EXPECT_TRUE(made.HasAnyContent());
    EXPECT_FALSE(EmailInvitationTemplatePreferencesVPP::fromVariant({}).HasAnyContent());
    EXPECT_TRUE(EmailInvitationTemplatePreferencesVPP::fromVariant({}).isEmpty());
    EXPECT_FALSE(EmailInvitationTemplatePreferencesEMM(QString(), QString()).HasAnyContent());
    EXPECT_TRUE(EmailInvitationTemplatePreferencesEMM(QStringLiteral("b"), QString()).HasAnyContent());

    // fromVariant keeps the whole object; a copy takes the subject and body only.
    const QVariantMap server = jsonMap(R"({"subject": "S", "body": "B {emm_frp_token}", "id": 4})");
    const EmailInvitationTemplatePreferencesEMM read = EmailInvitationTemplatePreferencesEMM::fromVariant(server);
    EXPECT_EQ(read.toVariant(), server);
    EXPECT_TRUE(read.IsValid());
    const EmailInvitationTemplatePreferencesEMM copy(read);
    EXPECT_EQ(copy.size(), 2);
    EXPECT_FALSE(copy.contains(QStringLiteral("id")));
    EXPECT_FALSE(copy == read) << "the id tells them apart";
    EXPECT_TRUE(copy == EmailInvitationTemplatePreferencesEMM(QStringLiteral("B {emm_frp_token}"), QStringLiteral("S")));

    // Assignment sets subject and body and leaves the other keys of both sides.
    EmailInvitationTemplatePreferencesEMM target = EmailInvitationTemplatePreferencesEMM::fromVariant(
        jsonMap(R"({"subject": "old", "body": "old", "language": "de"})"));
    target = read;
    EXPECT_EQ(target.getSubject(), QStringLiteral("S"));
    EXPECT_EQ(target.getBody(), QStringLiteral("B {emm_frp_token}"));
    EXPECT_EQ(target.value(QStringLiteral("language")), QVariant(QStringLiteral("de")));
    EXPECT_FALSE(target.contains(QStringLiteral("id")));
    target = target;
    EXPECT_EQ(target.size(), 3);

    // Equality: the same keys with equal values, whichever side has more.
    EmailInvitationTemplatePreferences left(QStringLiteral("b"), QStringLiteral("s"));
    EmailInvitationTemplatePreferences right(QStringLiteral("b"), QStringLiteral("s"));
    EXPECT_TRUE(left == right);
    right.insert(QStringLiteral("extra"), 1);
    EXPECT_FALSE(left == right);
    EXPECT_FALSE(right == left);
    left.insert(QStringLiteral("extra"), 2);
    EXPECT_FALSE(left == right);
}

TEST(ImagingMappings, AccessorsAndValidity)
{
    ImagingMappings mapping;
    EXPECT_EQ(mapping.clientId(), ucgid_t());
    EXPECT_TRUE(mapping.macAddresses().isEmpty());
    EXPECT_EQ(mapping.imageType(), 0);
    EXPECT_FALSE(mapping.enabled());
    EXPECT_FALSE(mapping.lastImageDate().isValid());
    EXPECT_FALSE(mapping.isValid());

    mapping.setMacAddresses({ QStringLiteral("00:11:22:33:44:55") });
    EXPECT_FALSE(mapping.isValid()) << "no client id";
    mapping.setClientId(ucgid_t(0));
    EXPECT_TRUE(mapping.toVariant().contains(CLIENT_ID_KEY));
    EXPECT_TRUE(mapping.toVariant().value(CLIENT_ID_KEY).isNull()) << "id 0 is stored as null";
    EXPECT_FALSE(mapping.isValid());
    mapping.setClientId(ucgid_t(0x1'0000'0005ull));
    EXPECT_EQ(mapping.clientId(), ucgid_t(0x1'0000'0005ull));
    EXPECT_TRUE(mapping.isValid());
    mapping.setMacAddresses({});
    EXPECT_FALSE(mapping.isValid()) << "no MAC address";
    EXPECT_EQ(mapping.toVariant().value(MAC_ADDRESS_KEY).toStringList(), QStringList());

    const QSet<QString> macs { QStringLiteral("aa:aa:aa:aa:aa:01"), QStringLiteral("aa:aa:aa:aa:aa:02") };
    mapping.setMacAddresses(macs);
    EXPECT_EQ(QSet<QString>(mapping.macAddresses().cbegin(), mapping.macAddresses().cend()), macs);

    const QDateTime imaged(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    mapping.setLastImageDate(imaged);
    mapping.setImageType(3);
    mapping.setEnabled(true);
    mapping.setFilesetIds({ 4, QStringLiteral("9"), QStringLiteral("x"), 2.0 });
    EXPECT_EQ(mapping.lastImageDate(), imaged);
    EXPECT_EQ(mapping.imageType(), 3);
    EXPECT_TRUE(mapping.enabled());
    EXPECT_EQ(mapping.filesetIds(), (QList<quint32> { 4, 9, 0, 2 }));
    EXPECT_EQ(mapping.toVariant().value(FILESET_IDS_KEY).toList().size(), 4) << "stored as given";

    // As the server sends one: the date as text, a single MAC address as a text.
    const ImagingMappings read = ImagingMappings::fromVariant(jsonMap(
        R"({"client_id": 12, "mac_address": "00:11:22:33:44:66", "last_image_date": "2024-05-06T07:08:09Z"})"));
    EXPECT_TRUE(read.isValid());
    EXPECT_EQ(read.macAddresses(), QStringList { QStringLiteral("00:11:22:33:44:66") });
    EXPECT_EQ(read.lastImageDate(), imaged);
    EXPECT_FALSE(ImagingMappings::fromVariant(jsonMap(R"({"client_id": "twelve", "mac_address": ["a"]})")).isValid());
}

TEST(VPPTokenSettings, KeysOfItsOwnInTheOrganisationMap)
{
    VPPTokenSettings settings;
    EXPECT_EQ(settings.getId(), 4294967295u);
    EXPECT_EQ(settings.getFilesetCount(), 0);
    EXPECT_EQ(settings.getAutoCreateFilesetGroupId(), 0u);
    EXPECT_TRUE(settings.getToken().isEmpty());

    settings = VPPTokenSettings::fromVariant(jsonMap(R"({"id": 0, "token": "vpp-token", "name": "Org",
        "fileset_count": 3, "auto_create_fileset_group": 12, "_token": "service"})"));
    EXPECT_EQ(settings.getId(), 0u) << "a stored 0 is an id";
    EXPECT_EQ(settings.getToken(), QStringLiteral("vpp-token"));
    EXPECT_EQ(settings.getFilesetCount(), 3);
    EXPECT_EQ(settings.getAutoCreateFilesetGroupId(), 12u);
    EXPECT_EQ(settings.getName(), QStringLiteral("Org")) << "the organisation reads the same map";
    EXPECT_EQ(settings.get_token(), QStringLiteral("service"));

    settings.setId(7);
    settings.setToken(QStringLiteral("new-token"));
    settings.setFilesetCount(5);
    settings.setAutoCreateFilesetGroupId(4000000000u);
    EXPECT_EQ(settings.getAutoCreateFilesetGroupId(), 4000000000u);
    EXPECT_EQ(settings.getAuto_create_fileset_group(), 4000000000ll);
    EXPECT_TRUE(settings.hasAuto_create_fileset_group());
    settings.setAutoCreateFilesetGroupId(0);
    EXPECT_FALSE(settings.contains(QStringLiteral("auto_create_fileset_group")));
    EXPECT_FALSE(settings.hasAuto_create_fileset_group());
    EXPECT_EQ(settings.get_token(), QStringLiteral("service")) << "the service token is not touched";

    const QVariantMap sent = toVariant(settings).toMap();
    EXPECT_EQ(sent.value(QStringLiteral("id")), QVariant(7u));
    EXPECT_EQ(sent.value(QStringLiteral("token")), QVariant(QStringLiteral("new-token")));
    EXPECT_EQ(sent.value(QStringLiteral("fileset_count")), QVariant(5));
    EXPECT_EQ(sent.value(QStringLiteral("name")), QVariant(QStringLiteral("Org")));
    EXPECT_EQ(sent.size(), 5);

    // The administrators of the organisation stay readable beside the settings.
    BVIUser admin;
    admin.setUsername(QStringLiteral("alice"));
    settings.setBrevane_admins({ admin });
    ASSERT_EQ(VPPTokenSettings::fromVariant(toVariant(settings).toMap()).getBrevane_admins().size(), 1u);
}

TEST(VPPTokenAccessControlMap, TokenSetsPerUser)
{
    VPPTokenAccessControlMap access;
    EXPECT_TRUE(access.getTokenIDs(5).isEmpty());

    access.setTokenIDs(5, { 1, 2, 4000000000u });
    access.setTokenIDs(6, {});
    EXPECT_EQ(access.getTokenIDs(5), (QSet<quint32> { 1, 2, 4000000000u }));
    EXPECT_TRUE(access.contains(QStringLiteral("6")));
    EXPECT_TRUE(access.getTokenIDs(6).isEmpty());
    EXPECT_EQ(access.value(QStringLiteral("5")).toList().size(), 3);

    // As the server sends it: duplicates collapse, the user id is decimal text.
    const QVariantMap server = jsonMap(R"({"17": [3, 3, "4", 9], "18": 5})");
    VPPTokenAccessControlMap read;
    static_cast<QVariantMap&>(read) = server;
    EXPECT_EQ(read.getTokenIDs(17), (QSet<quint32> { 3, 4, 9 }));
    EXPECT_TRUE(read.getTokenIDs(18).isEmpty()) << "not a list";
    EXPECT_EQ(toVariant(read).toMap(), server);
}

TEST(OrganizationInfo, TextsUnderTheirKeys)
{
    OrganizationInfo info = OrganizationInfo::fromVariant(jsonMap(R"({"OrganizationName": "Example Ltd",
        "OrganizationPhone": 5550100, "Other": true})"));
    EXPECT_EQ(info.organizationName(), QStringLiteral("Example Ltd"));
    EXPECT_EQ(info.organizationPhone(), QStringLiteral("5550100"));
    EXPECT_TRUE(info.organizationAddress().isEmpty());
    EXPECT_TRUE(info.organizationLostModeMessage().isEmpty());

    info.setOrganizationAddress(QStringLiteral("1 Main St"));
    info.setOrganizationEMail(QStringLiteral("it@example.com"));
    info.setOrganizationMagic(QStringLiteral("magic"));
    info.setOrganizationLostModeMessage(QStringLiteral("Please return"));
    info.setOrganizationLostModeFootnote(QStringLiteral("Reward"));
    info.setOrganizationShortName(QStringLiteral("EX"));
    const QVariantMap sent = toVariant(info).toMap();
    for (const char* key : { "OrganizationName", "OrganizationAddress", "OrganizationPhone", "OrganizationEmail",
                             "OrganizationMagic", "OrganizationLostModeMessage", "OrganizationLostModeFootnote",
                             "OrganizationShortName", "Other" })
        EXPECT_TRUE(sent.contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(info.organizationEmail(), QStringLiteral("it@example.com"));
    EXPECT_EQ(info.organizationShortName(), QStringLiteral("EX"));
    EXPECT_EQ(info.organizationLostModeFootnote(), QStringLiteral("Reward"));
}

// Records every virtual setter the defaults pass through.
class RecordingProgress : public ProgressProxy {
public:
    RecordingProgress()
        : ProgressProxy(QStringLiteral("Copying"), QStringLiteral("file 1"), 0, 10, 2, 3)
    {
    }
    void SetProgressRange(int minimum, int maximum) override
    {
        calls.push_back("range");
        ProgressProxy::SetProgressRange(minimum, maximum);
    }
    void SetProgressPos(int position) override
    {
        calls.push_back("position");
        ProgressProxy::SetProgressPos(position);
    }
    void SetProgressStepIncrement(int step) override
    {
        calls.push_back("step");
        ProgressProxy::SetProgressStepIncrement(step);
    }
    std::vector<std::string> calls;
};

TEST(ProgressProxy, PositionStaysWithinZeroAndTheMaximum)
{
    RecordingProgress progress;
    EXPECT_EQ(progress.minimum(), 0);
    EXPECT_EQ(progress.maximum(), 10);
    EXPECT_EQ(progress.value(), 2);
    EXPECT_EQ(progress.progressText(), QStringLiteral("Copying"));
    EXPECT_EQ(progress.detailText(), QStringLiteral("file 1"));
    EXPECT_FALSE(progress.isProgressControllerCancelled());
    EXPECT_FALSE(progress.isCancelAvailable());

    for (int ignored : { -1, 11, INT_MIN, INT_MAX }) {
        progress.SetProgressPos(ignored);
        EXPECT_EQ(progress.value(), 2) << ignored;
    }
    progress.SetProgressPos(10);
    EXPECT_EQ(progress.value(), 10);
    progress.SetProgressPos(0);
    EXPECT_EQ(progress.value(), 0);

    // Steps of 3 from 0 to 10: 3, 6, 9, then the maximum, and there it stays.
    std::vector<int> positions;
    for (int step = 0; step < 5; ++step) {
        progress.StepProgressControl();
        positions.push_back(progress.value());
    }
    EXPECT_EQ(positions, (std::vector<int> { 3, 6, 9, 10, 10 }));
    progress.SetProgressStepIncrement(INT_MAX);
    progress.SetProgressPos(9);
    progress.StepProgressControl();
    EXPECT_EQ(progress.value(), 10) << "a step past the int range stops at the maximum";

    // A smaller range leaves the position as it was until it is set again.
    progress.SetProgressRange(0, 5);
    EXPECT_EQ(progress.value(), 10);
    progress.SetProgressCompleted();
    EXPECT_EQ(progress.value(), 5);

    progress.calls.clear();
    progress.SetProgressDefaults(1, 20, 7, 2, true);
    EXPECT_EQ(progress.calls, (std::vector<std::string> { "range", "position", "step" }));
    EXPECT_TRUE(progress.isProgressControllerCancelled());
    EXPECT_EQ(progress.minimum(), 1);
    EXPECT_EQ(progress.maximum(), 20);
    EXPECT_EQ(progress.value(), 7);
    EXPECT_EQ(progress.stepIncrement(), 2);

    progress.ResetCancelProgressController();
    EXPECT_FALSE(progress.isProgressControllerCancelled());
    progress.CancelProgressController();
    EXPECT_TRUE(progress.isProgressControllerCancelled());
    progress.SetIsCancelAvailable(true);
    progress.SetProgressText(QStringLiteral("Done"));
    progress.SetProgressDetailText(QString());
    EXPECT_TRUE(progress.isCancelAvailable());
    EXPECT_EQ(progress.progressText(), QStringLiteral("Done"));
    EXPECT_TRUE(progress.detailText().isEmpty());
}

} // namespace
