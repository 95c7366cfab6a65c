// The operations the kiosk's screens call, against the fake kiosk server: the read gate for
// locked, missing and unenrolled devices, the reads of the cached state, the item requests and
// verification (also when nothing could be written), notifications, the web-service requests,
// the device information and the UI settings.

#include "tests/kiosk/api/KioskApiFixture.h"

#include "tests/support/LoopbackPort.h"

#include <QFile>
#include <QTcpSocket>

using namespace std::chrono_literals;
using kiosk::FilesetStatus;

namespace {

using namespace kioskapitest;

// The exception a finished future carries is of this kind.
template <typename E, typename T>
bool failsWith(QFuture<T> future)
{
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>)
            (void)future.result();
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

class ServerApiOperationsTest : public BvcldServerApiTest {
protected:
    // Pushes the state and waits until the link has it (the device id tells states apart).
    void push(gpb_kiosk::ControllerState next)
    {
        static int counter = 0;
        const QString id = QStringLiteral("device-%1").arg(++counter);
        next.set_device_id(id.toStdString());
        server.setState(next);
        server.pushState();
        ASSERT_TRUE(bvtest::runEventLoopUntil(
            [&] { return api->controllerState() && api->controllerState()->deviceId == id; }));
    }

    template <typename T>
    QFuture<T> finished(QFuture<T> future)
    {
        EXPECT_TRUE(kiosktest::waitFor(future));
        return future;
    }
};

TEST_F(ServerApiOperationsTest, ReadsBeforeTheFirstStateWaitAndACancelledTokenEndsTheWait)
{
    writeSettings(bvtest::freeLoopbackPort());
    start();
    std::shared_ptr<kiosk::CancelToken> token = api->newCancelToken();
    QFuture<QList<kiosk::FilesetModel>> list = api->getFilesetsList(token);
    QFuture<kiosk::FilesetDetailsModel> details = api->getFilesetDetails(1, token);
    QFuture<QList<kiosk::FilesetCategoryModel>> categories = api->getCategories();
    bvtest::runEventLoop(100);
    EXPECT_FALSE(list.isFinished());
    EXPECT_FALSE(details.isFinished());

    token->cancel();
    ASSERT_TRUE(list.isFinished());
    EXPECT_TRUE(failsWith<kiosk::ServerApiCancelledException>(list));
    EXPECT_TRUE(failsWith<kiosk::ServerApiCancelledException>(details));
    // Without a token the wait goes on.
    EXPECT_FALSE(categories.isFinished());
}

TEST_F(ServerApiOperationsTest, TheReadGateForLockedMissingAndUnenrolledDevices)
{
    startConnected();
    enum class Verdict { passes, locked, missing };
    const struct {
        const char* name;
        bool enrolled;
        bool connected;
        bool locked;
        gpb_kiosk::ControllerState::TrackingState tracking;
        Verdict verdict;
        bool isLockedAfter;
    } cases[] = {
        { "enrolled, connected, locked", true, true, true, gpb_kiosk::ControllerState::Tracked, Verdict::locked, true },
        // Not enrolled: neither locked nor missing, and the last flag stays.
        { "unenrolled, locked and missing", false, true, true, gpb_kiosk::ControllerState::Missing, Verdict::passes, true },
        { "daemon without its server", true, false, true, gpb_kiosk::ControllerState::Missing, Verdict::passes, true },
        { "unlocked again", true, true, false, gpb_kiosk::ControllerState::Tracked, Verdict::passes, false },
        { "locked again", true, true, true, gpb_kiosk::ControllerState::Untracked, Verdict::locked, true },
        { "missing", true, true, false, gpb_kiosk::ControllerState::Missing, Verdict::missing, false },
        { "unenrolled and missing", false, false, false, gpb_kiosk::ControllerState::Missing, Verdict::passes, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gpb_kiosk::ControllerState next = state(c.connected, { item(1, gpb_kiosk::KioskFileset::INSTALLED, "One") });
        next.set_enrolled(c.enrolled);
        next.set_locked_status(c.locked);
        next.set_tracking_state(c.tracking);
        push(next);
        QFuture<QList<kiosk::FilesetCategoryModel>> categories = finished(api->getCategories());
        QFuture<QList<kiosk::FilesetModel>> list = finished(api->getFilesetsList());
        switch (c.verdict) {
        case Verdict::passes:
            EXPECT_EQ(kiosktest::failureOf(categories), QString());
            EXPECT_EQ(kiosktest::failureOf(list), QString());
            break;
        case Verdict::locked:
            EXPECT_TRUE(failsWith<kiosk::ServerApiDeviceLockedException>(categories));
            EXPECT_FALSE(failsWith<kiosk::ServerApiDeviceMissingException>(categories));
            EXPECT_TRUE(failsWith<kiosk::ServerApiDeviceLockedException>(list));
            break;
        case Verdict::missing:
            EXPECT_TRUE(failsWith<kiosk::ServerApiDeviceMissingException>(categories));
            // A handler of the locked case catches it too.
            EXPECT_TRUE(failsWith<kiosk::ServerApiDeviceLockedException>(list));
            break;
        }
        EXPECT_EQ(api->deviceLockedState().isLocked, c.isLockedAfter);
    }
}

TEST_F(ServerApiOperationsTest, TheListCarriesCategoryNamesProfileTypesAndTheSharedStatusModels)
{
    startConnected();
    gpb_kiosk::ControllerState next = state(true, { item(1, gpb_kiosk::KioskFileset::INSTALLED, "Profile item"),
                                                    item(2, gpb_kiosk::KioskFileset::NOT_INSTALLED, "App") });
    next.mutable_fileset(1)->mutable_kiosk_info()->set_category_id(30);
    gpb_kiosk::ModelProfile* profile = next.add_profiles();
    profile->set_fs_id(1);
    profile->set_profile_id("com.example.wifi");
    for (const auto& [id, parent, name] : { std::tuple { 30, 0, "Office" }, std::tuple { 31, 30, "Writing" } }) {
        gpb_kiosk::KioskCategory* category = next.mutable_category_response()->add_categories();
        category->set_id(id);
        category->set_parent_id(parent);
        category->set_name(name);
    }
    push(next);

    const QList<kiosk::FilesetModel> list = finished(api->getFilesetsList()).result();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].type, kiosk::FilesetType::profile);
    EXPECT_EQ(list[1].type, kiosk::FilesetType::app);
    EXPECT_EQ(list[1].categoryName, QStringLiteral("Office"));
    EXPECT_EQ(list[0].categoryName, std::nullopt);
    EXPECT_EQ(list[1].statusModel, api->installationStatus(2));
    EXPECT_EQ(list[0].status(), FilesetStatus::installed);

    const QList<kiosk::FilesetCategoryModel> categories = finished(api->getCategories()).result();
    ASSERT_EQ(categories.size(), 2);
    EXPECT_EQ(categories[0].parentId, std::nullopt);
    EXPECT_EQ(categories[1].parentId, 30);
    EXPECT_EQ(categories[1].name, QStringLiteral("Writing"));
    EXPECT_EQ(categories[1].iconData, QString());
}

TEST_F(ServerApiOperationsTest, DetailsOfAnItemTheLastConnectedStateDroppedAreNotFound)
{
    startConnected();
    const kiosk::FilesetDetailsModel two = finished(api->getFilesetDetails(2)).result();
    EXPECT_EQ(two.title, QStringLiteral("Two"));
    EXPECT_EQ(two.statusModel, api->installationStatus(2));

    push(state(true, { item(1, gpb_kiosk::KioskFileset::NOT_INSTALLED, "One") }));
    EXPECT_TRUE(failsWith<kiosk::ServerApiNotFoundException>(finished(api->getFilesetDetails(2))));
    EXPECT_EQ(kiosktest::failureOf(finished(api->getFilesetDetails(1))), QString());
}

TEST_F(ServerApiOperationsTest, ItemRequestsWriteTheItemAndMarkItsStatusOnceWritten)
{
    startConnected();
    const struct {
        const char* name;
        std::function<QFuture<void>(BvcldServerApi&)> call;
        qint64 id;
        gpb_kiosk::MsgType kind;
        FilesetStatus marked;
        const char* logLine;
    } cases[] = {
        { "install", [](BvcldServerApi& a) { return QFuture<void>(a.installFileset(1).then([](std::optional<QString>) {})); },
          1, gpb_kiosk::installReq, FilesetStatus::pendingInstallation, "Installing fileset 1..." },
        { "uninstall", [](BvcldServerApi& a) { return a.uninstallFileset(2); }, 2, gpb_kiosk::uninstallReq,
          FilesetStatus::pendingUninstallation, "Uninstalling fileset 2..." },
        { "reinstall", [](BvcldServerApi& a) { return a.reinstallFileset(2); }, 2, gpb_kiosk::reinstallReq,
          FilesetStatus::pendingInstallation, "Re-installing fileset 2..." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFuture<void> sent = c.call(*api);
        ASSERT_TRUE(kiosktest::waitFor(sent));
        EXPECT_EQ(kiosktest::failureOf(sent), QString());
        ASSERT_TRUE(server.waitForReceivedOfType(c.kind, 1));
        const gpb_kiosk::MsgWrapper written = server.receivedOfType(c.kind).constLast();
        const auto& filesets = c.kind == gpb_kiosk::installReq ? written.installreq().filesets()
            : c.kind == gpb_kiosk::uninstallReq                ? written.uninstallreq().filesets()
                                                               : written.reinstallreq().filesets();
        ASSERT_EQ(filesets.size(), 1);
        EXPECT_EQ(filesets.Get(0).fileset_revision_id(), c.id);
        EXPECT_EQ(api->installationStatus(c.id)->status(), c.marked);
        EXPECT_EQ(log->count(line("FINEST", QLatin1String(c.logLine))), 1);
    }

    QFuture<void> verify = api->verifyDevice();
    ASSERT_TRUE(kiosktest::waitFor(verify));
    EXPECT_EQ(kiosktest::failureOf(verify), QString());
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::verifyReq, 1));

    // An item that is not cached: the caller is told, and nothing is written.
    const qsizetype before = server.received().size();
    QFuture<void> unknown = api->uninstallFileset(99);
    EXPECT_EQ(kiosktest::failureOf(unknown), QStringLiteral("ServerApiException: fileset (id:99) not found"));
    bvtest::runEventLoop(100);
    EXPECT_EQ(server.received().size(), before);
}

TEST_F(ServerApiOperationsTest, ARequestThatFailsToBeWrittenFailsWithTheWriteError)
{
    startConnected();
    // The socket goes away under the link before it hears of it.
    QTcpSocket* socket = api->findChild<QTcpSocket*>();
    ASSERT_NE(socket, nullptr);
    socket->blockSignals(true);
    socket->abort();
    QFuture<std::optional<QString>> install = api->installFileset(1);
    ASSERT_TRUE(kiosktest::waitFor(install));
    EXPECT_EQ(kiosktest::failureOf(install),
              QStringLiteral("ServerApiException: Failed to write message to bvcld: the connection is closed"));
    EXPECT_EQ(api->installationStatus(1)->status(), FilesetStatus::notInstalled);
    EXPECT_EQ(log->count(line("SEVERE", QStringLiteral("Failed to write message to bvcld"))), 1);
}

TEST_F(ServerApiOperationsTest, RequestsWhileTheDaemonIsOutOfReachFailAndLeaveTheStatus)
{
    startConnected();
    // A connection that lasted: the next attempt follows at once.
    delays.advance(kiosk::BvcldServerApi::kShortConnection);
    server.close();
    ASSERT_TRUE(waitForLine(kRetry));
    const QString notConnected = QStringLiteral("ServerApiException: Cannot send message to bvcld as it is not connected");
    const struct {
        const char* name;
        std::function<QFuture<void>()> call;
    } cases[] = {
        { "install", [&] { return QFuture<void>(api->installFileset(1).then([](std::optional<QString>) {})); } },
        { "uninstall", [&] { return api->uninstallFileset(2); } },
        { "reinstall", [&] { return api->reinstallFileset(2); } },
        { "verify", [&] { return api->verifyDevice(); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFuture<void> sent = c.call();
        ASSERT_TRUE(kiosktest::waitFor(sent));
        EXPECT_EQ(kiosktest::failureOf(sent), notConnected);
    }
    EXPECT_EQ(api->installationStatus(1)->status(), FilesetStatus::notInstalled);
    EXPECT_EQ(api->installationStatus(2)->status(), FilesetStatus::installed);
    EXPECT_EQ(api->installationStatus(2)->requestTime(), std::nullopt);
}

TEST_F(ServerApiOperationsTest, NotificationsAreAskedForByUserAndAcknowledgedWithoutWaiting)
{
    startConnected();
    server.setUserNotifications({ { 5, QStringLiteral("{\"title\":\"Hello\"}") }, { 6, QStringLiteral("{}") } });
    QFuture<kiosk::protocol::GetUserNotificationsResponse> answer = finished(api->getUserNotifications(QStringLiteral("sam")));
    ASSERT_EQ(kiosktest::failureOf(answer), QString());
    ASSERT_EQ(answer.result().notifications.size(), 2);
    EXPECT_EQ(answer.result().notifications[0].messageId, 5);
    EXPECT_EQ(answer.result().notifications[0].jsonMessage, QStringLiteral("{\"title\":\"Hello\"}"));
    const gpb_kiosk::MsgWrapper asked = server.receivedOfType(gpb_kiosk::getUserNotificationsReq).constLast();
    EXPECT_EQ(asked.getusernotificationsreq().username(), "sam");
    EXPECT_EQ(log->count(line("FINEST", QStringLiteral("Requesting available user notifications for sam..."))), 1);

    QFuture<void> ack = api->ackUserNotification(QStringLiteral("sam"), 5);
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::ackUserNotificationReq, 1));
    const gpb_kiosk::MsgWrapper acked = server.receivedOfType(gpb_kiosk::ackUserNotificationReq).constLast();
    EXPECT_EQ(acked.ackusernotificationreq().username(), "sam");
    EXPECT_EQ(acked.ackusernotificationreq().messageid(), 5);
    EXPECT_EQ(log->count(line("FINEST", QStringLiteral("Sending ACK to user notification #5 for sam..."))), 1);
}

TEST_F(ServerApiOperationsTest, WebServiceRequestsAnswerTheirModelsOrFail)
{
    startConnected();
    server.setHttpGetAnswer(QStringLiteral("get_organization_information"), QString(), QStringLiteral("404"));
    server.setHttpGetAnswer(QStringLiteral("get_general_information"),
                            QStringLiteral(R"({"organization_name": " School ", "last_verified": null})"));
    server.setHttpGetAnswer(QStringLiteral("get_users_to_invite"),
                            QStringLiteral(R"({"welcome_name": "Sam", "users": [
                                {"organization_name": "b", "invite_url": "https://i/b", "status": "Registered"}]})"));

    EXPECT_EQ(kiosktest::failureOf(finished(api->getOrganizationInformation())),
              QStringLiteral("ServerApiException: Request failed with: 404"));
    QFuture<kiosk::InformationScreenModel> information = finished(api->getGeneralInformation());
    ASSERT_EQ(kiosktest::failureOf(information), QString());
    EXPECT_EQ(information.result().organizationName, QStringLiteral("School"));
    QFuture<kiosk::VppInvitesModel> invites = finished(api->getVppInvites());
    ASSERT_EQ(kiosktest::failureOf(invites), QString());
    EXPECT_EQ(invites.result().invitations.value(0).inviteUrl, QStringLiteral("https://i/b"));
    const gpb_kiosk::MsgWrapper asked = server.receivedOfType(gpb_kiosk::httpGetReq).constLast();
    EXPECT_EQ(asked.httpgetreq().kind(), "get_users_to_invite");

    // A malformed body fails the request.
    server.setHttpGetAnswer(QStringLiteral("get_users_to_invite"), QStringLiteral(R"({"users": []})"));
    EXPECT_EQ(kiosktest::failureOf(finished(api->getVppInvites())),
              QStringLiteral("expected the key \"welcome_name\" to be a string"));

    // A cancelled request ends at once and stays pending until its own time-out.
    server.setAnswer(bvtest::FakeKioskServer::Answer::never);
    std::shared_ptr<kiosk::CancelToken> token = api->newCancelToken();
    QFuture<kiosk::InformationScreenModel> cancelled = api->getGeneralInformation(token);
    QFuture<kiosk::OrganizationInformationModel> unanswered = api->getOrganizationInformation();
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::httpGetReq, 6));
    token->cancel();
    EXPECT_TRUE(failsWith<kiosk::ServerApiCancelledException>(cancelled));
    EXPECT_EQ(api->pendingRequests().size(), 2);
    delays.advance(10000ms);
    EXPECT_EQ(kiosktest::failureOf(unanswered), QStringLiteral("ServerApiException: Timeout"));
    EXPECT_EQ(api->pendingRequests().size(), 0);
}

TEST(ServerApiVersionTest, VersionAndLastConnectionFromTheStatusMap)
{
    const qint64 version = (qint64(15) << 24) | (2 << 16) | (3 << 8) | 9;
    const struct {
        QJsonObject status;
        const char* text;
    } versions[] = {
        { { { "versionNumber", version } }, "15.2.3" },
        { { { "versionNumber", version }, { "revision", "7" } }, "15.2.3 (Rev. 7)" },
        { { { "versionNumber", version }, { "revision", QJsonValue::Null } }, "15.2.3" },
        { { { "versionNumber", qint64(1) << 24 } }, "1.0.0" },
    };
    for (const auto& c : versions)
        EXPECT_EQ(BvcldServerApi::getVersion(c.status), QLatin1String(c.text)) << c.text;

    EXPECT_EQ(BvcldServerApi::getLastConnected({ { "lastSuccessfulConnection", 0 } }), std::nullopt);
    EXPECT_EQ(BvcldServerApi::getLastConnected({}), std::nullopt);
    const std::optional<QDateTime> last = BvcldServerApi::getLastConnected({ { "lastSuccessfulConnection", 1700000000 } });
    ASSERT_TRUE(last);
    EXPECT_EQ(last->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(last->toSecsSinceEpoch(), 1700000000);
}

class FixedAddresses : public kiosk::IpAddressFinder {
public:
    QFuture<QList<kiosk::IpAddress>> findMyIps() override
    {
        ++calls;
        return kiosk::readyFuture(QList<kiosk::IpAddress> { { QStringLiteral("10.0.0.5"), QStringLiteral("Ethernet") } });
    }
    int calls = 0;
};

const char* const kStatusJson = R"({"clientName": "lab-7", "currentStatus": "Idle", "connectedToServer": true,
    "updatesFound": false, "platform": "Mac", "modelNumber": 42, "isArchived": false,
    "versionNumber": 251790080, "revision": "12", "lastSuccessfulConnection": 0})";

TEST_F(ServerApiOperationsTest, DeviceInformationIsBuiltFromStatusSettingsAndAddressesAndKeptWhileDown)
{
    FixedAddresses addresses;
    ipAddressFinder = &addresses;
    const QString path = kiosk::BvcldConfigurationServiceMac::settingsPath();
    PListDocument settings;
    settings.insert(QStringLiteral("kioskPort"), server.port());
    settings.insert(QStringLiteral("server"), QStringLiteral("mgmt.example.org"));
    settings.insert(QStringLiteral("primaryPort"), 5678);
    settings.insert(QStringLiteral("booster2"), QStringLiteral("relay.example.org"));
    settings.insert(QStringLiteral("booster2Port"), 8443);
    settings.insert(QStringLiteral("tickleInterval"), 60);
    ASSERT_TRUE(settings.save(path, true));
    server.setClientStatusJson(QString::fromLatin1(kStatusJson));
    startConnected();

    QFuture<kiosk::DesktopInformationModel> built = finished(api->getDesktopGeneralInformation());
    ASSERT_EQ(kiosktest::failureOf(built), QString());
    const kiosk::DesktopInformationModel model = built.result();
    EXPECT_EQ(model.boosters, QList<QString> { QStringLiteral("relay.example.org:8443") });
    EXPECT_EQ(model.server, QStringLiteral("mgmt.example.org:5678"));
    EXPECT_EQ(model.clientName, QStringLiteral("lab-7"));
    EXPECT_EQ(model.currentStatus, QStringLiteral("Idle"));
    EXPECT_TRUE(model.connectedToServer);
    EXPECT_EQ(model.modelNumber, 42);
    EXPECT_EQ(model.version, QStringLiteral("15.2.3 (Rev. 12)"));
    EXPECT_EQ(model.lastConnected, std::nullopt);
    EXPECT_EQ(model.tickleInterval, 60);
    EXPECT_EQ(model.fileCheckInterval, 86400);
    EXPECT_EQ(model.ipAddresses.value(0).address, QStringLiteral("10.0.0.5"));

    // While the daemon is out of reach the last model is answered, stale as it may be.
    server.setClientStatusJson(QStringLiteral(R"({"clientName": "renamed"})"));
    // A connection that lasted: the next attempt follows at once.
    delays.advance(kiosk::BvcldServerApi::kShortConnection);
    server.close();
    ASSERT_TRUE(waitForLine(kRetry));
    const qsizetype asked = server.receivedOfType(gpb_kiosk::clientStatusReq).size();
    QFuture<kiosk::DesktopInformationModel> stale = api->getDesktopGeneralInformation();
    ASSERT_TRUE(stale.isFinished());
    EXPECT_EQ(stale.result(), model);
    EXPECT_EQ(server.receivedOfType(gpb_kiosk::clientStatusReq).size(), asked);
    EXPECT_EQ(addresses.calls, 1);
}

TEST_F(ServerApiOperationsTest, DeviceInformationFailsOnAMalformedStatusAndTimesOutWithoutOne)
{
    server.setClientStatusJson(QStringLiteral(R"({"clientName": 7})"));
    startConnected();
    EXPECT_EQ(kiosktest::failureOf(finished(api->getDesktopGeneralInformation())),
              QStringLiteral("expected the key \"clientName\" to be a string"));

    // Nothing built yet and the daemon gone: the request is not written, and times out; a
    // cancelled token turns the failure into the cancellation.
    // A connection that lasted: the next attempt follows at once.
    delays.advance(kiosk::BvcldServerApi::kShortConnection);
    server.close();
    ASSERT_TRUE(waitForLine(kRetry));
    QFuture<kiosk::DesktopInformationModel> plain = api->getDesktopGeneralInformation();
    std::shared_ptr<kiosk::CancelToken> token = api->newCancelToken();
    QFuture<kiosk::DesktopInformationModel> withToken = api->getDesktopGeneralInformation(token);
    token->cancel();
    EXPECT_FALSE(plain.isFinished());
    delays.advance(10000ms);
    ASSERT_TRUE(kiosktest::waitFor(plain));
    EXPECT_EQ(kiosktest::failureOf(plain), QStringLiteral("ServerApiException: Timeout"));
    EXPECT_TRUE(failsWith<kiosk::ServerApiCancelledException>(withToken));
}

TEST_F(ServerApiOperationsTest, UiSettingsAreReadOnceAndAMissingFileGivesTheDefaults)
{
    const QString custom = bvtest::testPath(QStringLiteral("custom"));
    QDir().mkpath(custom);
    setenv(kiosk::kKioskCustomDirVariable, QFile::encodeName(custom).constData(), 1);
    startConnected();

    QFuture<kiosk::UiSettingsModel> first = finished(api->getUiSettings());
    EXPECT_EQ(first.result(), kiosk::defaultUiSettingsData());
    EXPECT_EQ(first.result().kioskAppName, QStringLiteral("Brevane Kiosk"));
    EXPECT_EQ(log->count(QStringLiteral("WARNING Cannot read UI settings file")), 1);

    QFile file(custom + QStringLiteral("/settings.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"kiosk_app_name": "Later"})");
    file.close();
    EXPECT_EQ(finished(api->getUiSettings()).result().kioskAppName, QStringLiteral("Brevane Kiosk"));
    EXPECT_EQ(log->count(QStringLiteral("WARNING Cannot read UI settings file")), 1);
}

} // namespace
