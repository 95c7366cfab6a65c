#include "core/foundation/DLog.h"
#include "core/foundation/FourCharCode.h"
#include "core/foundation/StatusTexts.h"
#include "core/foundation/Utilities.h"

#include "tests/support/TestEnvironment.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <gtest/gtest.h>

#include <set>

using BV::Utilities;

namespace {

TEST(RequestCodeNames, NamesOfCodesAndKinds)
{
    const std::pair<quint32, const char*> table[] = {
        { 68, "kREQUEST_DATA_FORK" },
        { 'F', "kREQUEST_FILESET_CONTAINER" },
        { 'I', "kREQUEST_IMAGING_MANIFEST" },
        { 'M', "kREQUEST_USER_MANIFEST" },
        { 'R', "kREQUEST_RESOURCE_FORK" },
        { 'S', "kREQUEST_FILTER_MANIFEST" },
        { 0x4632424C, "BR_SERVER_LOGON_2" },
        { fourCharCode("FBHB"), "BR_SESSION_HEARTBEAT" },
        { fourCharCode("FBSI"), "BR_SESSION_INIT" },
        { fourCharCode("FKCL"), "BR_GET_KIOSK_CATEGORY_LIST" },
        { fourCharCode("FSil"), "BR_GET_KIOSK_FILESET_INFO_LIST" },
        { fourCharCode("FSpt"), "BR_REQUEST_GET_FS_PROPERTIES_LIST" },
        { fourCharCode("FSsi"), "BR_SERVER_SEND_IDENTITY" },
        { fourCharCode("BVBg"), "BR_BOOSTER_GET_STATUS" },
        { fourCharCode("BVGP"), "BR_BOOSTER_GET_PREFS" },
        { fourCharCode("BVIL"), "BR_SERVER_IMAGING_LOGON" },
        { fourCharCode("BVbp"), "BR_SERVER_BOOSTER_PREFS" },
        { fourCharCode("BVgr"), "BR_SERVER_GET_RESTRICTIONS" },
        { fourCharCode("BVss"), "BR_SERVER_SEND_STATUS" },
        { fourCharCode("BVtk"), "BR_SERVER_SEND_TICKLE" },
        { fourCharCode("BVwP"), "BR_BOOSTER_WRITE_PREFS" },
        { fourCharCode("Fsul"), "BR_SERVER_SEND_SOFTWARE_UPDATE_LIST" },
        { fourCharCode("dLAF"), "BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES" },
        { fourCharCode("dlFI"), "BR_REQUEST_DOWNLOAD_FILE_2" },
        { fourCharCode("dlFi"), "BR_REQUEST_DOWNLOAD_FILE" },
        { fourCharCode("fsV2"), "BR_SERVER_SEND_FULL_STATUS_2" },
        { fourCharCode("gFIN"), "BR_REQUEST_FILE_INFO_2" },
        { fourCharCode("gFIn"), "BR_REQUEST_FILE_INFO" },
        { fourCharCode("ssV2"), "BR_SERVER_SEND_FS_STATUS" },
    };
    for (const auto& [code, name] : table) {
        EXPECT_EQ(Utilities::getRequestRawText(code), QLatin1String(name)) << code;
        EXPECT_EQ(Utilities::getRequestText(code), QLatin1String(name)) << code;
    }

    // Neighbours of real codes: case matters, and a kind letter is not its four-character twin.
    for (quint32 code : { 0u, quint32('d'), quint32('D') << 24, fourCharCode("bvtk"), fourCharCode("BVTK") })
        EXPECT_TRUE(Utilities::getRequestRawText(code).isNull()) << code;
}

TEST(RequestCodeNames, UnknownCodeGivesTheNotDefinedTextAndLogsIt)
{
    const QString path = bvtest::testPath("requests.log");
    dlog_init(path, INFO, false, "CLIENT");

    const QString expected
        = QStringLiteral("request type 0 not defined. If DB access needed by a new request, then put in needsDB()");
    EXPECT_EQ(Utilities::getRequestText(0), expected);
    EXPECT_EQ(Utilities::getRequestText(4294967295u).left(29), QStringLiteral("request type 4294967295 not d"));
    Utilities::getRequestText(fourCharCode("BVtk"));

    const QByteArray log = bvtest::readFile(path);
    EXPECT_TRUE(log.contains("|INFO|CLIENT|" + expected.toUtf8() + "\n")) << log.constData();
    EXPECT_TRUE(log.contains("|INFO|CLIENT|request type 4294967295 not defined."));
    EXPECT_FALSE(log.contains("BR_SERVER_SEND_TICKLE"));
}

TEST(FourCharCode, TextStopsAtTheFirstZeroByte)
{
    EXPECT_EQ(fourCharCode("F2BL"), 0x4632424Cu);
    const std::pair<quint32, QString> table[] = {
        { fourCharCode("fsV2"), QStringLiteral("fsV2") },
        { 68, QString() },
        { 0x41420045, QStringLiteral("AB") },
        { 0x41000000, QStringLiteral("A") },
        { 0, QString() },
        { 0xE9FF4142, QString::fromUtf8("\xC3\xA9\xC3\xBF" "AB") }, // bytes above 127 as Latin-1
    };
    for (const auto& [code, text] : table)
        EXPECT_EQ(convert4CharToString(code), text) << code;
}

struct StatusRow {
    int status;
    const char* text;
    int severity;
    bool error;
    bool associated;
};

// Status 2 and 4 in their plain form (no progress, no install type).
const StatusRow kStatusRows[] = {
    { 1, "Idle", 3, false, false },
    { 2, "Downloading", 5, false, false },
    { 3, "Downloaded", 3, false, false },
    { 4, "Active", 3, false, false },
    { 5, "Passive", 3, false, false },
    { 6, "Deleted", 4, false, false },
    { 7, "Installed Successfully", 3, false, false },
    { 8, "Install failed", 1, true, false },
    { 9, "Disk Full!", 1, true, false },
    { 10, "Installer running now", 5, false, false },
    { 11, "Error", 1, true, false },
    { 12, "Files were not found on the server", 2, true, false },
    { 13, "Error while downloading from server", 2, true, false },
    { 14, "Associated", 4, false, true },
    { 15, "Booster/Server Disk Full", 1, true, false },
    { 16, "Installation cancelled by the user", 1, true, false },
    { 17, "Fileset install failed, a more recent version is installed", 1, true, false },
    { 18, "Uninstaller running now", 5, false, false },
    { 19, "Uninstall failed", 2, true, false },
    { 21, "Activating...", 5, false, false },
    { 22, "Script execution failure", 1, true, false },
    { 23, "Not installed: client is inventory only.", 4, true, false },
    { 24, "In Conflict(s)", 4, true, true },
    { 25, "Available in Kiosk", 3, false, true },
    { 26, "Not available in Kiosk because a non Kiosk revision is installed", 3, true, false },
    { 30, "Brevane client is about to close.", 2, true, false },
    { 94, "Requirements Not Met: Winget", 3, true, false },
    { 95, "Requirements Not Met: Script", 3, true, false },
    { 96, "Requirements Not Met: Insufficient Memory", 4, true, false },
    { 97, "Requirements Not Met: System Version", 3, true, false },
    { 98, "Requirements Not Met: Architecture", 3, true, false },
    { 99, "Waiting for higher priority Filesets...", 5, true, false },
    { 101, "Mac App Store license fatal error", 1, true, false },
    { 102, "Mac App Store license associated", 4, false, false },
    { 103, "Not Enough App Store VPP license", 2, true, false },
    { 104, "User needs to accept the invite to the organization with a valid iTunes account.", 2, true, false },
    { 105, "No VPP license associated to this fileset", 2, true, false },
    { 106, "No VPP user for this application's VPP token associated to the device.", 2, true, false },
    { 107, "VPP user is retired.", 2, true, false },
    { 108, "No VPP token associated to this fileset", 2, true, false },
    { 109, "Installed via Mac App Store", 3, false, false },
    { 110, "Installing via Mac App Store (can take some time)", 5, false, false },
    { 111, "VPP License for asset can not be assigned to a device", 2, true, false },
    { 112, "Application is not a VPP application.", 2, true, false },
    { 113, "Apple MDM OS Update is not supported", 1, true, false },
    { 114, "Preparing MDM OS Update scheduling", 3, false, false },
    { 130, "Download of dependency fileset failure", 1, true, false },
    { 131, "Activation of dependency fileset failure", 1, true, false },
    { 132, "Failed to make dependencies passive.", 2, true, false },
    { 133, "Failed to delete dependencies.", 2, true, false },
    { 134, "Update of dependency fileset failure", 1, true, false },
    { 135, "Waiting for user to log out to install dependency...", 5, true, false },
    { 136, "Dependency fileset failed", 2, true, false },
    { 137, "Dependency fileset has conflict(s)", 2, true, false },
    { 138, "Superseded by another DDM Configuration of the same type", 2, true, false },
    { 210, "Skipped", 3, false, false },
    { 220, "Requirements Not Met: Will Not Retry", 3, true, false },
    { 299, "Excluded", 6, false, false },
    { 666, "Remote Wipe Executed", 5, false, false },
    { 1024, "Requirements Met", 5, false, false },
    { 2048, "Installed", 3, false, false },
    { 2049, "Handled via MDM", 3, false, false },
    { 2050, "Profile installation failure", 1, true, false },
    { 2051, "Profiles cannot be managed via the profiles command since macOS 11", 1, true, false },
    { 3000, "Profile is partially installed.", 2, true, false },
    { 3001, "Windows Profile requires an MDM device.", 1, true, false },
    { 3500, "Application missing on the client.", 1, false, false },
    { 3501, "Installed application is outdated.", 2, true, false },
    { 3600, "Software Update missing on the client.", 1, false, false },
    { 3601, "Software Update is outdated.", 2, true, false },
    { -5, "Waiting for booster...", 5, false, false },
    { -7, "Network error", 1, true, false },
    { -32, "Network error", 1, true, false },
    { -50, "Waiting for user to log in...", 5, true, false },
    { -51, "Waiting for user to log out...", 5, true, false },
    { -52, "Waiting for user to log out...", 5, false, false },
    { -149, "Failed CRC Validation", 1, true, false },
};

TEST(StatusTexts, EveryRowWithItsClasses)
{
    EXPECT_EQ(std::size(kStatusRows), 77u);
    std::set<int> listed;
    for (const StatusRow& row : kStatusRows) {
        listed.insert(row.status);
        EXPECT_EQ(convertStatusToString(row.status, 0, false), QString::fromUtf8(row.text)) << row.status;
        EXPECT_EQ(filesetStatusGetSeverity(row.status), row.severity) << row.status;
        EXPECT_EQ(filesetHasError(row.status), row.error) << row.status;
        EXPECT_EQ(filesetStatusIsAssociated(row.status), row.associated) << row.status;
        // The progress form and the install type only change statuses 2 and 4.
        if (row.status != 2) {
            EXPECT_EQ(convertStatusToString(row.status, 0, true), QString::fromUtf8(row.text)) << row.status;
        }
        if (row.status != 4) {
            EXPECT_EQ(convertStatusToString(row.status, 1, false), QString::fromUtf8(row.text)) << row.status;
        }
    }

    // Everything else, gaps between rows included, is a fileset error of severity 0.
    for (int status : { 0, 20, 27, 100, 115, 139, 3002, -1, -6, -53, -150, 0x7FFFFFFF, int(0x80000000) }) {
        ASSERT_EQ(listed.count(status), 0u);
        EXPECT_EQ(convertStatusToString(status, 0, false), QStringLiteral("Fileset Error")) << status;
        EXPECT_EQ(filesetStatusGetSeverity(status), 0) << status;
        EXPECT_TRUE(filesetHasError(status)) << status;
        EXPECT_FALSE(filesetStatusIsAssociated(status)) << status;
    }
}

TEST(StatusTexts, ActiveWordedByInstallTypeAndDownloadWithProgress)
{
    EXPECT_EQ(convertStatusToString(4, 1, false), QStringLiteral("Installed via Kiosk"));
    EXPECT_EQ(convertStatusToString(4, 2, false), QStringLiteral("Installed as dependency"));
    EXPECT_EQ(convertStatusToString(4, 0, false), QStringLiteral("Active"));
    EXPECT_EQ(convertStatusToString(4, 3, true), QStringLiteral("Active"));
    EXPECT_EQ(convertStatusToString(2, 0, true), QStringLiteral("Downloading: %1%"));
    EXPECT_EQ(convertStatusToString(2, 1, false), QStringLiteral("Downloading"));
}

TEST(StatusTexts, RecordShowsItsPercentageWithTwoDigitsAtLeast)
{
    gpb_server::FilesetStatusData data;
    data.set_status(2);
    EXPECT_EQ(convertStatusToString(data), QStringLiteral("Downloading"));

    const std::pair<int, const char*> percentages[] = {
        { 7, "Downloading: 07%" }, { 0, "Downloading: 00%" }, { 42, "Downloading: 42%" }, { 100, "Downloading: 100%" },
    };
    for (const auto& [percentage, text] : percentages) {
        data.set_percentage(percentage);
        EXPECT_EQ(convertStatusToString(data), QLatin1String(text)) << percentage;
    }

    // Other statuses ignore the percentage and honour the install type.
    data.set_status(4);
    data.set_install_type(1);
    EXPECT_EQ(convertStatusToString(data), QStringLiteral("Installed via Kiosk"));
    data.clear_status();
    EXPECT_EQ(convertStatusToString(data), QStringLiteral("Fileset Error"));
}

TEST(StatusTexts, ScriptErrorsAndFixedTexts)
{
    EXPECT_FALSE(scriptHasError(0));
    EXPECT_FALSE(scriptHasError(210));
    EXPECT_TRUE(scriptHasError(1));
    EXPECT_TRUE(scriptHasError(-1));

    EXPECT_EQ(kDefaultStatusMessage(),
              QStringLiteral("Important system software is now being installed on your computer..."));
    EXPECT_EQ(kDefaultStatusMessageDetail(), QStringLiteral("Do not shut down your computer.  It will automatically "
                                                            "reboot when the installation is complete."));
    EXPECT_EQ(enterpriseAppPrefix(), QStringLiteral("iOS Enterprise - "));
    EXPECT_EQ(hostedMediaPrefix(), QStringLiteral("iOS Document - "));
    EXPECT_EQ(wingetPrefix(), QStringLiteral("Winget - "));
    EXPECT_EQ(DEFAULT_INITIAL_REVISION_NAME(), QStringLiteral("Initial Revision"));
}

TEST(AdminRequestTypes, ShortStringComesFromTheSchema)
{
    using namespace gpb_server;
    EXPECT_EQ(toShortString(BVS_ADMIN_NO_REQUEST), QStringLiteral("BVS_ADMIN_NO_REQUEST"));
    // Declared out of numeric order in the schema.
    EXPECT_EQ(toShortString(AdminRequestType(124)), QStringLiteral("BVS_DELETE_FILESET_REVISION"));
    EXPECT_EQ(toShortString(AdminRequestType(123)), QStringLiteral("BVS_RESTART_GRAFANA_SERVICE"));
    for (int gap : { 8, 13, 35, 110, 125, -1 }) {
        EXPECT_TRUE(toShortString(AdminRequestType(gap)).isEmpty()) << gap;
        EXPECT_TRUE(toDescription(AdminRequestType(gap)).isEmpty()) << gap;
    }
}

TEST(AdminRequestTypes, DescriptionsAndFallbackToTheName)
{
    using namespace gpb_server;
    const std::pair<int, const char*> described[] = {
        { 1, "administrator pre logon information fetch" },
        { 6, "schedule LDAP extraction" },
        { 7, "set/remove wipe flag" },
        { 17, "request the server's logfile" },
        { 39, "Smart Filter Check" },
        { 107, "get iOS fileset report" },
        { 108, "schedule evaluation of smart groups after an auto enrollment" },
        { 116, "get fileset report" },
        { 118, "get 'short' user stats from server" },
        { 119, "get user stats from server" },
    };
    for (const auto& [type, text] : described)
        EXPECT_EQ(toDescription(AdminRequestType(type)), QLatin1String(text)) << type;

    const std::set<int> fallBack = { 0, 3, 5, 12, 18, 19, 44, 53, 62, 69, 70, 75,
                                     79, 88, 91, 92, 93, 94, 95, 120, 121, 122, 123, 124 };
    // Every value of the schema is either described or named.
    const google::protobuf::EnumDescriptor* descriptor = AdminRequestType_descriptor();
    int describedCount = 0;
    for (int i = 0; i < descriptor->value_count(); ++i) {
        const int number = descriptor->value(i)->number();
        const QString description = toDescription(AdminRequestType(number));
        const QString name = QString::fromStdString(descriptor->value(i)->name());
        if (fallBack.count(number)) {
            EXPECT_EQ(description, name) << number;
        } else {
            EXPECT_NE(description, name) << number;
            EXPECT_FALSE(description.isEmpty()) << number;
            ++describedCount;
        }
    }
    EXPECT_EQ(describedCount, 81);
}

} // namespace
