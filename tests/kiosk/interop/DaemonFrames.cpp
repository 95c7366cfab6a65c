// The daemon's side of the interop fixtures, with the generated classes and the daemon's framing.

#include "tests/kiosk/interop/DaemonFrames.h"

#include "core/transport/GPBUtilities.h"
#include "core/transport/KioskFrameLimit.h"
#include "tests/kiosk/interop/InteropValues.h"

#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QBuffer>

#include <google/protobuf/util/message_differencer.h>

namespace interop {

namespace {

gpb_kiosk::KioskFileset fullItem()
{
    gpb_kiosk::KioskFileset item;
    item.set_fileset_revision_id(kFullRevisionId);
    item.set_status(gpb_kiosk::KioskFileset::INSTALL_FAILED);
    item.set_status_time(kFullStatusTime);
    item.set_progress(kFullProgress);
    item.set_version(kFullVersion);
    item.set_download_count(kFullDownloadCount);
    item.set_package(true);
    item.set_update(false);
    gpb_kiosk::KioskInfo* info = item.mutable_kiosk_info();
    info->set_category_id(kCategoryId);
    info->set_title(kTitle);
    info->set_icon_data(std::string(kIconBytes, sizeof kIconBytes - 1));
    info->set_description(kDescription);
    info->set_rating(kRating);
    info->set_itunes_store_url(kStoreUrl);
    info->set_fileset_type(gpb_kiosk::KioskInfo::TypeAppStoreMacApp);
    info->set_mdm_icon_id(kMdmIconId);
    info->set_publisher(kPublisher);
    info->set_release_date(kReleaseDate);
    info->set_version(kInfoVersion);
    info->mutable_size()->set_value(kSizeValue);
    info->mutable_size()->set_display_value(kSizeDisplay);
    item.set_error_message(kFullErrorMessage);
    item.set_package_uninstallable(true);
    gpb_kiosk::KioskFilesetDependency* dependency = item.add_dependencies();
    dependency->set_fileset_revision_id(kDependencyRevisionId);
    dependency->set_version(kDependencyVersion);
    dependency->set_fileset_id(kDependencyFilesetId);
    item.set_dependent_fileset_installed(false);
    item.set_license_assignment(gpb_server::kAssignLicenseToDevice);
    item.set_reboot_deadline_date(kFullRebootDeadline);
    item.set_fileset_id(kFullFilesetId);
    item.set_trigger_association_id(kFullTriggerAssociationId);
    item.set_distance(kFullDistance);
    item.set_installability(gpb_kiosk::KioskFileset::Installable);
    item.set_uninstallability(gpb_kiosk::KioskFileset::NotUninstallable);
    item.set_reinstallability(gpb_kiosk::KioskFileset::VPPNotReinstallable);
    item.set_reboot_mode(gpb_kiosk::KioskFileset::Soft);
    item.set_is_vpp(true);
    item.set_update_available(true);
    return item;
}

// What the daemon always sets for an offered item.
gpb_kiosk::KioskFileset minimalItem()
{
    gpb_kiosk::KioskFileset item;
    item.set_fileset_revision_id(kMinimalRevisionId);
    item.set_fileset_id(kMinimalFilesetId);
    item.set_status(gpb_kiosk::KioskFileset::NOT_INSTALLED);
    item.set_version(1);
    item.mutable_kiosk_info()->set_title(kMinimalTitle);
    item.mutable_kiosk_info()->mutable_size()->set_value(kMinimalSizeValue);
    item.mutable_kiosk_info()->mutable_size()->set_display_value("");
    return item;
}

// The minimal item as the kiosk sends it back: the licence assignment's default filled in.
gpb_kiosk::KioskFileset minimalItemFromKiosk()
{
    gpb_kiosk::KioskFileset item = minimalItem();
    item.set_license_assignment(gpb_server::kAssignLicenseToUser);
    return item;
}

void fillServerData(gpb_server::DjangoServerData* data)
{
    data->set_host(kInventoryHost);
    data->set_server_ssl_port(kInventoryPort);
    data->set_shared_secret(kInventorySecret);
    data->set_enable_server(true);
    data->set_uuid(kMdmUuid);
    data->set_user_data("user-data");
    data->set_machine_id("machine-1");
}

QByteArray frames(const QList<const gpb_kiosk::MsgWrapper*>& envelopes)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    for (const gpb_kiosk::MsgWrapper* envelope : envelopes) {
        if (!BV::GPBUtilities::writeJsonMessageNoWait(*envelope, &buffer))
            return {};
    }
    return bytes;
}

gpb_kiosk::KioskFileset itemWithoutFilesetId()
{
    gpb_kiosk::KioskFileset item;
    item.set_fileset_revision_id(kMinimalRevisionId);
    item.set_status(gpb_kiosk::KioskFileset::NOT_INSTALLED);
    item.mutable_kiosk_info()->set_title(kMinimalTitle);
    return item;
}

QString difference(const google::protobuf::Message& expected, const google::protobuf::Message& actual)
{
    std::string report;
    google::protobuf::util::MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&report);
    if (differencer.Compare(expected, actual))
        return {};
    return QString::fromStdString(report);
}

} // namespace

QByteArray daemonStateFrame()
{
    gpb_kiosk::MsgWrapper envelope;
    envelope.set_msgtype(gpb_kiosk::controllerState);
    gpb_kiosk::ControllerState* state = envelope.mutable_controllerstate();
    *state->add_fileset() = fullItem();
    *state->add_fileset() = minimalItem();
    state->set_should_reboot(true);
    state->set_status_text(kStatusText);
    state->set_progress(kStateProgress);
    state->set_message("message");
    state->set_message_detail("detail");
    gpb_kiosk::KioskCategory* category = state->mutable_category_response()->add_categories();
    category->set_id(kCategoryId);
    category->set_parent_id(0);
    category->set_name("Office");
    category->set_icon_data(std::string(kIconBytes, sizeof kIconBytes - 1));
    category->set_description("Office tools");
    state->set_itunes_vpp_url(kVppUrl);
    state->set_allow_user_data_collection(false);
    gpb_kiosk::ModelProfile* profile = state->add_profiles();
    profile->set_profile_id(kProfileId);
    profile->set_fs_id(kProfileFilesetId);
    profile->set_version(kProfileVersion);
    profile->set_reinstall(false);
    profile->set_force_reinstall_count(kProfileForceCount);
    state->set_connected(true);
    fillServerData(state->mutable_inventory_settings());
    fillServerData(state->mutable_mdm_settings());
    state->set_vpp_organization_name(kOrganization);
    state->set_ignoreprofilesinfo(false);
    state->set_locked_status(true);
    state->set_soft_reboot_deadline(kSoftRebootDeadline);
    state->set_forced_reboot_deadline(kForcedRebootDeadline);
    state->set_device_id(kDeviceId);
    state->set_enrolled(true);
    state->set_tracking_state(gpb_kiosk::ControllerState::Tracked);
    return frames({ &envelope });
}

QByteArray daemonResponseFrames()
{
    gpb_kiosk::MsgWrapper notifications;
    notifications.set_msgtype(gpb_kiosk::getUserNotificationsResp);
    notifications.mutable_getusernotificationsresp()->set_requestid(kNotificationsRequestId);
    gpb_kiosk::UserNotification* notification = notifications.mutable_getusernotificationsresp()->add_notifications();
    notification->set_messageid(kMessageId);
    notification->set_jsonmessage(kNotificationJson);

    gpb_kiosk::MsgWrapper status;
    status.set_msgtype(gpb_kiosk::clientStatusResp);
    status.mutable_clientstatusresp()->set_requestid(kStatusRequestId);
    status.mutable_clientstatusresp()->set_clientstatusjson(kStatusJson);

    gpb_kiosk::MsgWrapper httpError;
    httpError.set_msgtype(gpb_kiosk::httpGetResp);
    httpError.mutable_httpgetresp()->set_requestid(kHttpRequestId);
    httpError.mutable_httpgetresp()->set_error(kHttpError);

    gpb_kiosk::MsgWrapper httpBody;
    httpBody.set_msgtype(gpb_kiosk::httpGetResp);
    httpBody.mutable_httpgetresp()->set_requestid(kHttpBodyRequestId);
    httpBody.mutable_httpgetresp()->set_body(kHttpBody);

    gpb_kiosk::MsgWrapper changed;
    changed.set_msgtype(gpb_kiosk::newUserNotifications);
    changed.mutable_newusernotifications();

    gpb_kiosk::MsgWrapper verified;
    verified.set_msgtype(gpb_kiosk::verifyResp);
    verified.mutable_verifyresp()->set_requestid(kVerifyRequestId);

    gpb_kiosk::MsgWrapper location;
    location.set_msgtype(gpb_kiosk::geoLocationReq);
    location.mutable_geolocationreq();

    return frames({ &notifications, &status, &httpError, &httpBody, &changed, &verified, &location });
}

QStringList daemonReadsKioskFrames(const QByteArray& kioskFrames)
{
    QList<gpb_kiosk::MsgWrapper> expected(8);
    expected[0].set_msgtype(gpb_kiosk::installReq);
    *expected[0].mutable_installreq()->add_filesets() = fullItem();
    *expected[0].mutable_installreq()->add_filesets() = minimalItemFromKiosk();
    expected[1].set_msgtype(gpb_kiosk::uninstallReq);
    *expected[1].mutable_uninstallreq()->add_filesets() = fullItem();
    expected[2].set_msgtype(gpb_kiosk::reinstallReq);
    *expected[2].mutable_reinstallreq()->add_filesets() = minimalItemFromKiosk();
    expected[3].set_msgtype(gpb_kiosk::getUserNotificationsReq);
    expected[3].mutable_getusernotificationsreq()->set_requestid(kNotificationsRequestId);
    expected[3].mutable_getusernotificationsreq()->set_username(kUserName);
    expected[4].set_msgtype(gpb_kiosk::ackUserNotificationReq);
    expected[4].mutable_ackusernotificationreq()->set_username(kUserName);
    expected[4].mutable_ackusernotificationreq()->set_messageid(kMessageId);
    expected[5].set_msgtype(gpb_kiosk::clientStatusReq);
    expected[5].mutable_clientstatusreq()->set_requestid(kStatusRequestId);
    expected[6].set_msgtype(gpb_kiosk::httpGetReq);
    expected[6].mutable_httpgetreq()->set_requestid(kHttpRequestId);
    expected[6].mutable_httpgetreq()->set_kind(kHttpKind);
    expected[7].set_msgtype(gpb_kiosk::verifyReq);

    QStringList problems;
    QByteArray bytes = kioskFrames;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    for (qsizetype index = 0; index < expected.size(); ++index) {
        gpb_kiosk::MsgWrapper read;
        const auto status = BV::GPBUtilities::readJsonMessageFromDevice(&buffer, read, false, 0, BV::kKioskMaxFrameSize);
        if (status != BV::GPBUtilities::Ok) {
            problems.append(QStringLiteral("frame %1: read status %2").arg(index).arg(status));
            return problems;
        }
        const QString diff = difference(expected[index], read);
        if (!diff.isEmpty())
            problems.append(QStringLiteral("frame %1: %2").arg(index).arg(diff));
    }
    if (buffer.bytesAvailable() > 0)
        problems.append(QStringLiteral("%1 bytes after the last frame").arg(buffer.bytesAvailable()));
    return problems;
}

QByteArray daemonStateFrameWithoutFilesetId()
{
    gpb_kiosk::MsgWrapper envelope;
    envelope.set_msgtype(gpb_kiosk::controllerState);
    envelope.mutable_controllerstate()->set_connected(true);
    *envelope.mutable_controllerstate()->add_fileset() = itemWithoutFilesetId();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!BV::GPBUtilities::writeJsonMessageNoWait(envelope, &buffer))
        return {};
    return bytes;
}

QStringList daemonReadsInstallWithoutFilesetId(const QByteArray& frame)
{
    gpb_kiosk::MsgWrapper expected;
    expected.set_msgtype(gpb_kiosk::installReq);
    gpb_kiosk::KioskFileset item = itemWithoutFilesetId();
    // The kiosk's defaults, filled in as it read the item.
    item.set_license_assignment(gpb_server::kAssignLicenseToUser);
    *expected.mutable_installreq()->add_filesets() = item;

    QByteArray bytes = frame;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    gpb_kiosk::MsgWrapper read;
    const auto status = BV::GPBUtilities::readJsonMessageFromDevice(&buffer, read, false, 0, BV::kKioskMaxFrameSize);
    if (status != BV::GPBUtilities::Ok)
        return { QStringLiteral("read status %1").arg(status) };
    const QString diff = difference(expected, read);
    return diff.isEmpty() ? QStringList() : QStringList { diff };
}

} // namespace interop
