// The built bvcld serves kiosk clients on its kioskPort and stores their users' logins when it
// ends; the demonstration fileset offered in the kiosk is installed only when a client asks, and
// the client's web reads are answered from the demonstration's MDM service.

#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeCertificateService.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/FakeMdmService.h"
#include "tests/support/LoopbackPort.h"

#include "core/http/JsonHelpers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

namespace frames = bvtest::kioskframes;

void writeKioskPort(quint16 port)
{
    ASSERT_TRUE(bvtest::writeBvcldSettings("<key>kioskPort</key><integer>" + QByteArray::number(port) + "</integer>"));
}

TEST(BvcldKioskTest, AClientGetsTheStateAndItsLoginIsStoredAtTheEnd)
{
    const quint16 port = bvtest::freeLoopbackPort();
    ASSERT_NE(port, 0);
    writeKioskPort(port);
    QProcess daemon;
    bvtest::prepareBvcld(daemon, {});
    daemon.start();
    ASSERT_TRUE(daemon.waitForStarted(10000));

    bvtest::FakeKioskClient agent;
    ASSERT_TRUE(agent.connectWithin(port, 30000));
    ASSERT_TRUE(agent.waitForReceivedOfType(gpb_kiosk::controllerState, 1));
    agent.send(frames::envelopeFrame("filesetReq", "filesetReq", R"({"loggedInUserName": "root"})"));
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [] { return bvtest::readFile(bvtest::bvcldLogPath()).contains("slotUserLogin(QString)] root\n"); }));

    QElapsedTimer ending;
    ending.start();
    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    ASSERT_TRUE(daemon.waitForFinished(30000));
    EXPECT_LT(ending.elapsed(), 5000);
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0);
    EXPECT_TRUE(agent.waitForDisconnected());

    // The daemon's local settings store.
    QSettings store(bvtest::testPath("etc/xdg/Brevane/Brevane Client.conf"), QSettings::IniFormat);
    const QVariantList logins = jsonParse(store.value("KioskServerUserLogins").toByteArray()).toList();
    ASSERT_EQ(logins.size(), 1);
    const QVariantMap root = logins.first().toMap();
    EXPECT_EQ(root.value("username").toString(), "root");
    EXPECT_EQ(root.value("login_count").toInt(), 1);
    // The session ended with the daemon.
    EXPECT_FALSE(root.value("currently_logged_in").toBool());
    EXPECT_FALSE(root.value("logout_date").isNull());
}

TEST(BvcldKioskTest, ATermSignalDoesNotWaitForALocationNoAgentGives)
{
    bvtest::KioskDemonstration demonstration;
    ASSERT_NO_FATAL_FAILURE(demonstration.start());
    // The first scan asks for the location before any agent could answer.
    const auto log = [] { return bvtest::readFile(bvtest::bvcldLogPath()); };
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return log().contains("|INFO|CLIENT|started scan for GeoLocationScanner\n"); },
                                          90000))
        << log().right(4000).constData();
    ASSERT_FALSE(log().contains("|INFO|CLIENT|finished scan for GeoLocationScanner\n"));

    ::kill(static_cast<pid_t>(demonstration.daemon.processId()), SIGTERM);
    // Well within the location wait (30 s).
    ASSERT_TRUE(demonstration.daemon.waitForFinished(10000)) << log().right(4000).constData();
    EXPECT_EQ(demonstration.daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demonstration.daemon.exitCode(), 0);
    EXPECT_TRUE(log().endsWith("============= FOOTER =============\n\n"));
}

// The last state the client received that lists the revision; none when none did.
std::optional<gpb_kiosk::KioskFileset> offered(const bvtest::FakeKioskClient& client, quint32 revisionId,
                                               gpb_kiosk::ControllerState* state = nullptr)
{
    const QList<gpb_kiosk::MsgWrapper> states = client.receivedOfType(gpb_kiosk::controllerState);
    for (auto it = states.crbegin(); it != states.crend(); ++it) {
        for (const gpb_kiosk::KioskFileset& item : it->controllerstate().fileset()) {
            if (item.fileset_revision_id() != revisionId)
                continue;
            if (state)
                *state = it->controllerstate();
            return item;
        }
    }
    return std::nullopt;
}

TEST(BvcldKioskTest, TheDemonstrationFilesetIsOfferedInTheKioskAndInstalledOnlyWhenAClientAsks)
{
    using Fileset = bvtest::DemonstrationFileset;
    bvtest::KioskDemonstration demonstration;
    ASSERT_NO_FATAL_FAILURE(demonstration.start());
    bvtest::FakeManagementServer& server = demonstration.server;

    bvtest::FakeKioskClient kiosk;
    ASSERT_TRUE(kiosk.connectWithin(demonstration.kioskPort, 30000));
    gpb_kiosk::ControllerState state;
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return offered(kiosk, Fileset::kRevision).has_value(); }, 90000))
        << bvtest::readFile(bvtest::bvcldLogPath()).right(4000).constData();
    // The server's category list comes with the state; the item waits for the user.
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] {
            const std::optional<gpb_kiosk::KioskFileset> item = offered(kiosk, Fileset::kRevision, &state);
            return item && state.category_response().categories_size() == 1;
        },
        90000));
    EXPECT_EQ(state.category_response().categories(0).name(), Fileset::kioskCategoryName().toStdString());
    const gpb_kiosk::KioskFileset item = *offered(kiosk, Fileset::kRevision, &state);
    EXPECT_TRUE(state.connected());
    EXPECT_EQ(item.kiosk_info().title(), Fileset::kioskTitle().toStdString());
    // The item names its category by name; the server's list gives the id.
    EXPECT_EQ(item.kiosk_info().category_id(), Fileset::kKioskCategoryId);
    EXPECT_EQ(item.installability(), gpb_kiosk::KioskFileset::Installable);
    EXPECT_EQ(item.status(), gpb_kiosk::KioskFileset::NOT_INSTALLED);

    // Offered, not assigned: reported as available, and nothing downloaded for it over two
    // worklist passes.
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !bvtest::demonstrationStatuses(server).isEmpty(); }, 90000));
    const auto passes = [] { return bvtest::readFile(bvtest::bvcldLogPath()).count("|CLIENT|processWorkList()\n"); };
    const qsizetype before = passes();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return passes() >= before + 2; }, 30000));
    const QList<int> offeredStatuses = bvtest::demonstrationStatuses(server);
    // Reported available at each pass over the kiosk items, and nothing else.
    EXPECT_EQ(offeredStatuses, QList<int>(offeredStatuses.size(), 25));
    EXPECT_FALSE(QFile::exists(bvtest::testPath(Fileset::topPath())));
    for (const bvtest::FakeManagementServer::Request& request : server.requests())
        EXPECT_FALSE(request.record.kind == 'F' && request.record.word4 == Fileset::kRevision) << "container asked for";

    gpb_kiosk::MsgWrapper install;
    install.set_msgtype(gpb_kiosk::installReq);
    *install.mutable_installreq()->add_filesets() = item;
    kiosk.sendEnvelope(install);
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] {
            const std::optional<gpb_kiosk::KioskFileset> now = offered(kiosk, Fileset::kRevision);
            return now && now->status() == gpb_kiosk::KioskFileset::INSTALLED;
        },
        90000))
        << bvtest::readFile(bvtest::bvcldLogPath()).right(4000).constData();
    EXPECT_EQ(bvtest::readFile(bvtest::testPath(Fileset::topPath())), Fileset::topData());
    EXPECT_EQ(bvtest::readFile(bvtest::testPath(Fileset::nestedPath())), Fileset::nestedData());
    // Then the installation's statuses, in their order (a status may repeat while it lasts).
    QList<int> installation;
    for (const int status : bvtest::demonstrationStatuses(server).mid(offeredStatuses.size())) {
        if (installation.isEmpty() || installation.last() != status)
            installation.append(status);
    }
    EXPECT_EQ(installation, QList<int>({ 1024, 2, 3, 21, 4 }));
}

TEST(BvcldKioskTest, TheDaemonAnswersTheKiosksWebReadsFromTheDemonstrationsMdmService)
{
    bvtest::KioskDemonstration demonstration;
    ASSERT_NO_FATAL_FAILURE(demonstration.start());
    bvtest::FakeKioskClient kiosk;
    ASSERT_TRUE(kiosk.connectWithin(demonstration.kioskPort, 30000));
    // The logon named the MDM service: the state carries its settings.
    const auto namesMdm = [&] {
        const QList<gpb_kiosk::MsgWrapper> states = kiosk.receivedOfType(gpb_kiosk::controllerState);
        return !states.isEmpty()
            && states.last().controllerstate().mdm_settings().server_ssl_port() == demonstration.mdm.port();
    };
    ASSERT_TRUE(bvtest::runEventLoopUntil(namesMdm, 90000))
        << bvtest::readFile(bvtest::bvcldLogPath()).right(4000).constData();

    const struct {
        const char* kind;
        QJsonObject body;
    } reads[] = {
        { "get_general_information", demonstration.mdm.information() },
        { "get_users_to_invite", bvtest::FakeMdmService::usersToInvite() },
        { "get_organization_information", bvtest::FakeMdmService::organizationInformation() },
    };
    int requestId = 700;
    for (const auto& read : reads) {
        gpb_kiosk::MsgWrapper request;
        request.set_msgtype(gpb_kiosk::httpGetReq);
        request.mutable_httpgetreq()->set_requestid(++requestId);
        request.mutable_httpgetreq()->set_kind(read.kind);
        kiosk.sendEnvelope(request);
        const qsizetype answered = kiosk.receivedOfType(gpb_kiosk::httpGetResp).size();
        ASSERT_TRUE(kiosk.waitForReceivedOfType(gpb_kiosk::httpGetResp, int(answered) + 1)) << read.kind;
        const gpb_kiosk::HttpGetResp response = kiosk.receivedOfType(gpb_kiosk::httpGetResp).last().httpgetresp();
        EXPECT_EQ(response.requestid(), requestId) << read.kind;
        EXPECT_EQ(response.error(), "") << read.kind;
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(response.body())).object(), read.body) << read.kind;
    }
    // Each went to the service with the device's own fingerprint, the one the service knows.
    const QList<bvtest::RecordedRequest> requests = demonstration.certificateService.server().requests();
    const auto asked = [&](const QByteArray& path) {
        return std::any_of(requests.cbegin(), requests.cend(),
                           [&](const bvtest::RecordedRequest& request) { return request.path == path; });
    };
    const QList<QVariantMap> enrolments = demonstration.certificateService.enrollmentBodies();
    ASSERT_FALSE(enrolments.isEmpty());
    const QByteArray device = enrolments.last().value("device_id").toString().toUtf8();
    EXPECT_TRUE(asked("/kiosk/v2/desktop/" + device + "/information"));
    EXPECT_TRUE(asked("/kiosk/v2/desktop/" + device + "/users-to-invite"));
    EXPECT_TRUE(asked("/api/organization_info"));
}

} // namespace
