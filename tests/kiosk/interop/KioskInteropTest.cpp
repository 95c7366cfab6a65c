// The kiosk's side of the interop fixtures: frames the daemon's framing printed are read by the
// kiosk's parser and protocol reader, and the kiosk's frames are read by the daemon's reader.

#include "kiosk/protocol/BvcldProtocolTypes.h"
#include "kiosk/protocol/MessageParser.h"

#include "tests/kiosk/interop/DaemonFrames.h"
#include "tests/kiosk/interop/InteropValues.h"

#include <gtest/gtest.h>

using namespace kiosk;
using namespace kiosk::protocol;

namespace {

// Every envelope in the bytes, fed to the kiosk's reader in chunks of the given size.
QList<MsgWrapper> kioskReads(const QByteArray& bytes, qsizetype chunkSize)
{
    StreamController<QByteArray> source;
    QList<MsgWrapper> envelopes;
    QStringList errors;
    StreamSubscription subscription = BvcldKioskMessageTransformer().bind(source.stream()).listen(
        [&envelopes](const QJsonObject& object) { envelopes.append(MsgWrapper::fromJson(object)); },
        [&errors](const std::exception_ptr& error, const QString&) { errors.append(errorText(error)); });
    for (qsizetype offset = 0; offset < bytes.size(); offset += chunkSize)
        source.add(bytes.mid(offset, chunkSize));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    return envelopes;
}

ControllerState daemonState()
{
    const QList<MsgWrapper> envelopes = kioskReads(interop::daemonStateFrame(), 4096);
    EXPECT_EQ(envelopes.size(), 1);
    EXPECT_TRUE(!envelopes.isEmpty() && envelopes[0].controllerState.has_value());
    return envelopes.isEmpty() || !envelopes[0].controllerState ? ControllerState {} : *envelopes[0].controllerState;
}

TEST(KioskInteropTest, TheKioskReadsTheStateTheDaemonPushes)
{
    const QByteArray frame = interop::daemonStateFrame();
    ASSERT_FALSE(frame.isEmpty());
    // Split anywhere, the same envelope.
    const QList<MsgWrapper> whole = kioskReads(frame, frame.size());
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(kioskReads(frame, 7), whole);
    EXPECT_EQ(whole[0].msgType, MsgType::controllerState);

    const ControllerState state = daemonState();
    ASSERT_EQ(state.fileset.size(), 2);
    const KioskFileset& full = state.fileset[0];
    EXPECT_EQ(full.filesetRevisionId, interop::kFullRevisionId);
    EXPECT_EQ(full.filesetId, interop::kFullFilesetId);
    EXPECT_EQ(full.status, KioskFilesetStatus::installFailed);
    EXPECT_EQ(full.statusTime, interop::kFullStatusTime);
    EXPECT_EQ(full.progress, interop::kFullProgress);
    EXPECT_EQ(full.version, interop::kFullVersion);
    EXPECT_EQ(full.downloadCount, interop::kFullDownloadCount);
    EXPECT_EQ(full.package, true);
    EXPECT_EQ(full.update, false);
    EXPECT_EQ(full.updateAvailable, true);
    EXPECT_EQ(full.isVpp, true);
    EXPECT_EQ(full.errorMessage, QString::fromUtf8(interop::kFullErrorMessage));
    EXPECT_EQ(full.packageUninstallable, true);
    EXPECT_EQ(full.installability, KioskFilesetInstallability::installable);
    EXPECT_EQ(full.uninstallability, KioskFilesetInstallability::notUninstallable);
    EXPECT_EQ(full.reinstallability, KioskFilesetInstallability::vppIsNotReinstallable);
    EXPECT_EQ(full.rebootMode, KioskFilesetRebootMode::soft);
    EXPECT_EQ(full.dependencies, (QList<KioskFilesetDependency> { { interop::kDependencyRevisionId,
                                                                     interop::kDependencyVersion,
                                                                     interop::kDependencyFilesetId } }));
    EXPECT_EQ(full.dependentFilesetInstalled, false);
    EXPECT_EQ(full.licenseAssignment, LicenseAssignmentType::assignLicenseToDevice);
    EXPECT_EQ(full.rebootDeadlineDate, interop::kFullRebootDeadline);
    EXPECT_EQ(full.triggerAssociationId, interop::kFullTriggerAssociationId);
    EXPECT_EQ(full.distance, interop::kFullDistance);
    const KioskInfo& info = full.kioskInfo;
    EXPECT_EQ(info.categoryId, interop::kCategoryId);
    EXPECT_EQ(info.title, QString::fromUtf8(interop::kTitle));
    EXPECT_EQ(info.iconData, QString::fromLatin1(interop::kIconBase64));
    EXPECT_EQ(info.description, QString::fromUtf8(interop::kDescription));
    EXPECT_EQ(info.rating, interop::kRating);
    EXPECT_EQ(info.itunesStoreUrl, QString::fromUtf8(interop::kStoreUrl));
    EXPECT_EQ(info.filesetType, KioskInfoFilesetType::appStoreMacApp);
    EXPECT_EQ(info.mdmIconId, interop::kMdmIconId);
    EXPECT_EQ(info.publisher, QString::fromUtf8(interop::kPublisher));
    EXPECT_EQ(info.releaseDate, QString::fromUtf8(interop::kReleaseDate));
    EXPECT_EQ(info.version, QString::fromUtf8(interop::kInfoVersion));
    EXPECT_EQ(info.size, (KioskInfoSize { interop::kSizeValue, QString::fromUtf8(interop::kSizeDisplay) }));

    // Unset members stay none; the 64-bit size arrived as text.
    const KioskFileset& minimal = state.fileset[1];
    EXPECT_EQ(minimal.filesetRevisionId, interop::kMinimalRevisionId);
    EXPECT_EQ(minimal.status, KioskFilesetStatus::notInstalled);
    EXPECT_FALSE(minimal.statusTime.has_value());
    EXPECT_FALSE(minimal.installability.has_value());
    EXPECT_FALSE(minimal.kioskInfo.filesetType.has_value());
    EXPECT_EQ(minimal.licenseAssignment, LicenseAssignmentType::assignLicenseToUser);
    EXPECT_EQ(minimal.kioskInfo.size->value, static_cast<qint64>(interop::kMinimalSizeValue));

    EXPECT_EQ(state.shouldReboot, true);
    EXPECT_EQ(state.statusText, QString::fromUtf8(interop::kStatusText));
    EXPECT_EQ(state.progress, interop::kStateProgress);
    EXPECT_EQ(state.categoryResponse->categories.value(0).iconData, QString::fromLatin1(interop::kIconBase64));
    EXPECT_EQ(state.categoryResponse->categories.value(0).parentId, 0);
    EXPECT_EQ(state.itunesVppUrl, QString::fromUtf8(interop::kVppUrl));
    EXPECT_EQ(state.allowUserDataCollection, false);
    EXPECT_EQ(state.profiles, (QList<ModelProfile> { { QString::fromUtf8(interop::kProfileId), interop::kProfileFilesetId,
                                                      interop::kProfileVersion, false, interop::kProfileForceCount } }));
    EXPECT_EQ(state.connected, true);
    EXPECT_EQ(state.inventorySettings->host, QString::fromUtf8(interop::kInventoryHost));
    EXPECT_EQ(state.inventorySettings->serverSslPort, interop::kInventoryPort);
    EXPECT_EQ(state.inventorySettings->sharedSecret, QString::fromUtf8(interop::kInventorySecret));
    EXPECT_EQ(state.mdmSettings->uuid, QString::fromUtf8(interop::kMdmUuid));
    EXPECT_EQ(state.vppOrganizationName, QString::fromUtf8(interop::kOrganization));
    EXPECT_EQ(state.ignoreProfilesInfo, false);
    EXPECT_EQ(state.lockedStatus, true);
    EXPECT_EQ(state.enrolled, true);
    EXPECT_EQ(state.softRebootDeadline, interop::kSoftRebootDeadline);
    EXPECT_EQ(state.forcedRebootDeadline, interop::kForcedRebootDeadline);
    EXPECT_EQ(state.deviceId, QString::fromUtf8(interop::kDeviceId));
    EXPECT_EQ(state.trackingState, TrackingState::tracked);
    EXPECT_FALSE(state.toLogText().contains(QString::fromUtf8(interop::kInventorySecret)));
}

TEST(KioskInteropTest, TheKioskReadsTheDaemonsOtherEnvelopes)
{
    const QList<MsgWrapper> envelopes = kioskReads(interop::daemonResponseFrames(), 5);
    ASSERT_EQ(envelopes.size(), 7);

    EXPECT_EQ(envelopes[0].msgType, MsgType::getUserNotificationsResp);
    EXPECT_EQ(envelopes[0].getUserNotificationsResp,
              (GetUserNotificationsResponse { interop::kNotificationsRequestId,
                                              { { interop::kMessageId, QString::fromUtf8(interop::kNotificationJson) } } }));

    EXPECT_EQ(envelopes[1].msgType, MsgType::clientStatusResp);
    ASSERT_TRUE(envelopes[1].clientStatusResp.has_value());
    EXPECT_EQ(envelopes[1].clientStatusResp->requestId, interop::kStatusRequestId);
    EXPECT_EQ(envelopes[1].clientStatusResp->clientStatusJson.value(QStringLiteral("connectedToServer")), true);

    EXPECT_EQ(envelopes[2].httpGetResp, (HttpGetResponse { interop::kHttpRequestId, QString::fromUtf8(interop::kHttpError), {} }));
    ASSERT_TRUE(envelopes[3].httpGetResp.has_value());
    EXPECT_EQ(envelopes[3].httpGetResp->error, QString());
    EXPECT_EQ(envelopes[3].httpGetResp->body.value(QStringLiteral("organization")).toString(),
              QString::fromUtf8(interop::kOrganization));

    EXPECT_EQ(envelopes[4].msgType, MsgType::newUserNotifications);
    // Kinds the kiosk does not model: a state envelope without a state.
    for (const int index : { 5, 6 }) {
        EXPECT_EQ(envelopes[index].msgType, MsgType::controllerState);
        EXPECT_FALSE(envelopes[index].controllerState.has_value());
    }
}

TEST(KioskInteropTest, TheDaemonReadsTheKiosksFramesWithItsNullsAsUnset)
{
    const ControllerState state = daemonState();
    ASSERT_EQ(state.fileset.size(), 2);
    const KioskFileset& full = state.fileset[0];
    const KioskFileset& minimal = state.fileset[1];

    const MsgWrapper envelopes[] = {
        { .msgType = MsgType::installReq, .installReq = InstallRequest { { full, minimal } } },
        { .msgType = MsgType::uninstallReq, .uninstallReq = UninstallRequest { { full } } },
        { .msgType = MsgType::reinstallReq, .reinstallReq = ReinstallRequest { { minimal } } },
        { .msgType = MsgType::getUserNotificationsReq,
          .getUserNotificationsReq = GetUserNotificationsRequest { interop::kNotificationsRequestId,
                                                                   QString::fromUtf8(interop::kUserName) } },
        { .msgType = MsgType::ackUserNotificationReq,
          .ackUserNotificationReq = AckUserNotificationRequest { QString::fromUtf8(interop::kUserName), interop::kMessageId } },
        { .msgType = MsgType::clientStatusReq, .clientStatusReq = ClientStatusRequest { interop::kStatusRequestId } },
        { .msgType = MsgType::httpGetReq,
          .httpGetReq = HttpGetRequest { interop::kHttpRequestId, QString::fromUtf8(interop::kHttpKind) } },
        { .msgType = MsgType::verifyReq },
    };
    QByteArray frames;
    for (const MsgWrapper& envelope : envelopes)
        frames += kioskFrame(envelope.toJsonText());
    const QStringList problems = interop::daemonReadsKioskFrames(frames);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// The daemon holds fileset ids as unsigned numbers: an id the kiosk never read goes back absent,
// not as the -1 the kiosk keeps for it, which would make the daemon refuse the whole request.
TEST(KioskInteropTest, AnItemReadWithoutItsFilesetIdIsInstalledWithoutOne)
{
    const QList<MsgWrapper> read = kioskReads(interop::daemonStateFrameWithoutFilesetId(), 4096);
    ASSERT_EQ(read.size(), 1);
    ASSERT_TRUE(read[0].controllerState.has_value());
    ASSERT_EQ(read[0].controllerState->fileset.size(), 1);
    const KioskFileset item = read[0].controllerState->fileset[0];
    EXPECT_EQ(item.filesetId, -1);
    EXPECT_TRUE(item.toJson().value(QStringLiteral("filesetId")).isNull());

    const MsgWrapper install { .msgType = MsgType::installReq, .installReq = InstallRequest { { item } } };
    const QStringList problems = interop::daemonReadsInstallWithoutFilesetId(kioskFrame(install.toJsonText()));
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace
