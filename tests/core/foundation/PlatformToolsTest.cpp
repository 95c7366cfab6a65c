#include "core/foundation/PlatformTools.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using Platform = gpb_client::Platform;

struct TableRow {
    char constant;
    Platform::Type type;
    const char* description;
    int smartGroupOrder; // -1: none
    quint32 major;
    quint32 minor;
    bool ppc;
    bool obsolete;
    bool abstract;
};

const TableRow kRows[] = {
    { 'x', Platform::MAC, "macOS", 0, 0, 0, false, false, true },
    { 'i', Platform::MAC, "macOS (Intel)", 1, 0, 0, false, false, true },
    { 'X', Platform::MAC, "macOS (PPC)", 2, 0, 0, true, true, true },
    { 'l', Platform::MAC, "macOS (Silicon)", -1, 0, 0, false, false, true },
    { 'g', Platform::MAC, "Mac OS X 10.3 Panther (PPC)", 3, 10, 3, true, true, false },
    { 'b', Platform::MAC, "Mac OS X 10.4 Tiger (PPC)", 4, 10, 4, true, true, false },
    { 'a', Platform::MAC, "Mac OS X 10.4 Tiger (Intel)", 5, 10, 4, false, true, false },
    { 'd', Platform::MAC, "Mac OS X 10.5 Leopard (PPC)", 6, 10, 5, true, true, false },
    { 'c', Platform::MAC, "Mac OS X 10.5 Leopard (Intel)", 7, 10, 5, false, true, false },
    { 'f', Platform::MAC, "Mac OS X 10.6 Snow Leopard", 8, 10, 6, false, true, false },
    { 'h', Platform::MAC, "Mac OS X 10.7 Lion", 9, 10, 7, false, false, false },
    { 'm', Platform::MAC, "Mac OS X 10.8 Mountain Lion", 10, 10, 8, false, false, false },
    { 'n', Platform::MAC, "Mac OS X 10.9 Mavericks", 11, 10, 9, false, false, false },
    { 'y', Platform::MAC, "Mac OS X 10.10 Yosemite", 12, 10, 10, false, false, false },
    { 'E', Platform::MAC, "Mac OS X 10.11 ElCapitan", 13, 10, 11, false, false, false },
    { 's', Platform::MAC, "macOS 10.12 Sierra", 14, 10, 12, false, false, false },
    { 'e', Platform::MAC, "macOS 10.13 High Sierra", 15, 10, 13, false, false, false },
    { 'v', Platform::MAC, "macOS 10.14 Mojave", 16, 10, 14, false, false, false },
    { 'k', Platform::MAC, "macOS 10.15 Catalina", 17, 10, 15, false, false, false },
    { 'r', Platform::MAC, "macOS 11 Big Sur", 18, 11, 0, false, false, false },
    { 't', Platform::MAC, "macOS 12 Monterey", 19, 12, 0, false, false, false },
    { '1', Platform::MAC, "macOS 13 Ventura", 20, 13, 0, false, false, false },
    { '2', Platform::MAC, "macOS 14 Sonoma", 21, 14, 0, false, false, false },
    { '3', Platform::MAC, "macOS 15 Sequoia", 22, 15, 0, false, false, false },
    { '4', Platform::MAC, "macOS 26 Tahoe", 23, 26, 0, false, false, false },
    { '5', Platform::MAC, "macOS 27 Golden Gate", 24, 27, 0, false, false, false },
    { 'W', Platform::WIN, "Windows", 25, 0, 0, false, false, true },
    { 'w', Platform::WIN, "Windows Booster", -1, 0, 0, false, false, false },
    { 'K', Platform::WIN, "Windows 2000", 26, 0, 0, false, false, false },
    { 'p', Platform::WIN, "Windows XP", 27, 0, 0, false, false, false },
    { 'V', Platform::WIN, "Windows Vista", 28, 0, 0, false, false, false },
    { 'Z', Platform::WIN, "Windows 7", 29, 0, 0, false, false, false },
    { 'B', Platform::WIN, "Windows 8", 30, 0, 0, false, false, false },
    { 'C', Platform::WIN, "Windows 8.1", 31, 0, 0, false, false, false },
    { 'D', Platform::WIN, "Windows 10.0", 32, 0, 0, false, false, false },
    { 'z', Platform::WIN, "Windows 11.0", 33, 0, 0, false, false, false },
    { 'F', Platform::WIN, "Windows Server 2008 R2", 34, 0, 0, false, false, false },
    { 'G', Platform::WIN, "Windows Server 2012", 35, 0, 0, false, false, false },
    { 'H', Platform::WIN, "Windows Server 2012 R2", 36, 0, 0, false, false, false },
    { 'I', Platform::WIN, "Windows Server 2016", 37, 0, 0, false, false, false },
    { 'j', Platform::WIN, "Windows Server 2019", 38, 0, 0, false, false, false },
    { 'q', Platform::WIN, "Windows Server 2022", 39, 0, 0, false, false, false },
    { '=', Platform::WIN, "Windows Server 2025", 40, 0, 0, false, false, false },
    { 'o', Platform::IOS, "Apple iOS", -1, 0, 0, false, false, false },
    { 'L', Platform::LINUX, "Linux", -1, 0, 0, false, false, true },
    { 'Y', Platform::ANDROID_EMM, "Android", -1, 0, 0, false, false, false },
    { 'A', Platform::CHROMEOS, "ChromeOS", -1, 0, 0, false, false, false },
};

TEST(PlatformTools, TableRows)
{
    const PlatformTools::PlatformTable& table = PlatformTools::supportedPlatforms();
    ASSERT_EQ(table.size(), qsizetype(std::size(kRows)));
    for (const TableRow& expected : kRows) {
        ASSERT_TRUE(table.contains(quint8(expected.constant))) << expected.constant;
        const Platform& row = table.value(quint8(expected.constant));
        EXPECT_TRUE(row.IsInitialized()) << expected.constant;
        EXPECT_EQ(row.constant(), expected.constant);
        EXPECT_EQ(row.type(), expected.type) << expected.constant;
        EXPECT_EQ(row.description(), expected.description) << expected.constant;
        EXPECT_EQ(row.has_smartgroup_order(), expected.smartGroupOrder >= 0) << expected.constant;
        if (expected.smartGroupOrder >= 0) {
            EXPECT_EQ(row.smartgroup_order(), expected.smartGroupOrder) << expected.constant;
        }
        EXPECT_EQ(row.major_version(), expected.major) << expected.constant;
        EXPECT_EQ(row.minor_version(), expected.minor) << expected.constant;
        EXPECT_EQ(row.ppc(), expected.ppc) << expected.constant;
        EXPECT_EQ(row.is_obsolete(), expected.obsolete) << expected.constant;
        EXPECT_EQ(row.is_abstract(), expected.abstract) << expected.constant;
    }
    // Only the three family rows name ppc and obsolete although false.
    for (char family : { 'x', 'i', 'l' }) {
        EXPECT_TRUE(table.value(quint8(family)).has_ppc()) << family;
        EXPECT_TRUE(table.value(quint8(family)).has_is_obsolete()) << family;
    }
    EXPECT_FALSE(table.value('h').has_ppc());
    EXPECT_FALSE(table.value('W').has_is_obsolete());
    EXPECT_FALSE(table.value('r').has_minor_version());
}

TEST(PlatformTools, MacConstantForVersion)
{
    const struct {
        quint32 major;
        quint32 minor;
        char constant;
    } table[] = {
        { 10, 3, 'i' },  { 10, 4, 'i' },  { 10, 5, 'c' },  { 10, 6, 'f' },  { 10, 7, 'h' },  { 10, 8, 'm' },
        { 10, 9, 'n' },  { 10, 10, 'y' }, { 10, 11, 'E' }, { 10, 12, 's' }, { 10, 13, 'e' }, { 10, 14, 'v' },
        { 10, 15, 'k' }, { 10, 16, 'r' }, { 10, 17, 'i' }, { 11, 0, 'r' },  { 11, 7, 'r' },  { 12, 6, 't' },
        { 13, 0, '1' },  { 14, 5, '2' },  { 15, 1, '3' },  { 26, 1, '4' },  { 27, 0, '5' },  { 16, 0, 'i' },
        { 25, 0, 'i' },  { 28, 0, 'i' },  { 0, 0, 'i' },   { 9, 2, 'i' },
    };
    for (const auto& row : table)
        EXPECT_EQ(PlatformTools::macPlatformConstantForVersion(row.major, row.minor), quint8(row.constant))
            << row.major << "." << row.minor;
}

TEST(PlatformTools, WindowsConstantForVersion)
{
    const struct {
        quint32 major;
        quint32 minor;
        bool server;
        const char* product;
        char constant;
    } table[] = {
        { 5, 1, false, "", 'p' },
        { 6, 0, true, "", 'V' },
        { 6, 1, false, "", 'Z' },
        { 6, 1, true, "", 'F' },
        { 6, 2, false, "", 'B' },
        { 6, 2, true, "", 'G' },
        { 6, 3, false, "", 'C' },
        { 6, 4, true, "", 'H' },
        { 10, 0, false, "Microsoft windows 11 Pro", 'z' },
        { 10, 0, false, "Windows 10 Enterprise", 'D' },
        { 10, 0, true, "Windows Server 2016 Datacenter", 'j' },
        { 10, 0, true, "WINDOWS SERVER 2022 Standard", 'q' },
        { 10, 0, true, "Windows Server 2025 Standard", '=' },
        { 10, 0, true, "Windows 11", 'j' },
        { 4, 0, false, "", 'W' },
        { 11, 0, false, "Windows 11", 'W' },
    };
    for (const auto& row : table)
        EXPECT_EQ(PlatformTools::winPlatformConstantForVersion(row.major, row.minor, row.server,
                                                               QString::fromLatin1(row.product)),
                  quint8(row.constant))
            << row.major << "." << row.minor << " " << row.product;
}

TEST(PlatformTools, TypePredicates)
{
    for (int type = Platform::Type_MIN; type <= Platform::Type_MAX; ++type) {
        if (Platform::Type_IsValid(type)) {
            EXPECT_FALSE(PlatformTools::checkPlatformConstantWithType(0, Platform::Type(type))) << type;
        }
    }
    EXPECT_TRUE(PlatformTools::checkPlatformConstantWithType('M', Platform::UNKNOWN));
    EXPECT_TRUE(PlatformTools::checkPlatformConstantWithType('2', Platform::MAC));
    EXPECT_FALSE(PlatformTools::checkPlatformConstantWithType('2', Platform::WIN));

    EXPECT_TRUE(PlatformTools::isPlatformDesktop('L'));
    EXPECT_TRUE(PlatformTools::isPlatformDesktop('w'));
    EXPECT_TRUE(PlatformTools::isPlatformDesktop('l'));
    EXPECT_FALSE(PlatformTools::isPlatformDesktop('o'));
    EXPECT_TRUE(PlatformTools::isPlatformMobile('Y'));
    EXPECT_TRUE(PlatformTools::isPlatformMobile('o'));
    EXPECT_FALSE(PlatformTools::isPlatformMobile('M'));
    EXPECT_FALSE(PlatformTools::isPlatformMobile('A'));
    EXPECT_TRUE(PlatformTools::isPlatformChromeOS('A'));
    EXPECT_TRUE(PlatformTools::isPlatformAndroidEMM(PlatformTools::androidEMMMobile()));
    EXPECT_TRUE(PlatformTools::isPlatformIOS(PlatformTools::iOSMobile()));
    EXPECT_TRUE(PlatformTools::isPlatformLinux(PlatformTools::linuxDesktop()));
    EXPECT_TRUE(PlatformTools::isPlatformWin(PlatformTools::windowsBooster()));
    EXPECT_FALSE(PlatformTools::isPlatformMac(PlatformTools::noPlatform()));

    EXPECT_EQ(PlatformTools::clientOsType('x'), QStringLiteral("OSX"));
    EXPECT_EQ(PlatformTools::clientOsType('='), QStringLiteral("WIN"));
    EXPECT_EQ(PlatformTools::clientOsType('L'), QString());
    EXPECT_EQ(PlatformTools::clientOsType('M'), QString());
}

TEST(PlatformTools, Descriptions)
{
    EXPECT_EQ(PlatformTools::platformDescription(0, QString()), QString());
    EXPECT_EQ(PlatformTools::platformDescription('M', QString()), QString());
    EXPECT_EQ(PlatformTools::platformDescription('o', QStringLiteral("AppleTV")), QStringLiteral("Apple tvOS"));
    EXPECT_EQ(PlatformTools::platformDescription('o', QStringLiteral("Apple TV")), QStringLiteral("Apple tvOS"));
    EXPECT_EQ(PlatformTools::platformDescription('o', QStringLiteral("appletv")), QStringLiteral("Apple iOS"));
    EXPECT_EQ(PlatformTools::platformDescription('o', QStringLiteral("VisionPro")), QStringLiteral("Apple visionOS"));
    EXPECT_EQ(PlatformTools::platformDescription('o', QStringLiteral("RealityDevice")),
              QStringLiteral("Apple visionOS"));
    EXPECT_EQ(PlatformTools::platformDescription('x', QStringLiteral("AppleTV")), QStringLiteral("macOS"));

    EXPECT_EQ(PlatformTools::platformDescriptionMac(), QStringLiteral("macOS"));
    EXPECT_EQ(PlatformTools::platformDescriptionMacIntel(), QStringLiteral("macOS (Intel)"));
    EXPECT_EQ(PlatformTools::platformDescriptionMacPPC(), QStringLiteral("macOS (PPC)"));
    EXPECT_EQ(PlatformTools::platformDescriptionMacSilicon(), QStringLiteral("macOS (Silicon)"));
    EXPECT_EQ(PlatformTools::platformDescriptionWin(), QStringLiteral("Windows"));
}

TEST(PlatformTools, VersionSuffixes)
{
    const struct {
        char constant;
        quint32 version;
        const char* text;
    } table[] = {
        { '2', 0x0E0502, "macOS 14 Sonoma (14.5.2)" },
        { '2', 14u << 24, "macOS 14 Sonoma (14.0.0)" },
        { '2', 0, "macOS 14 Sonoma" },
        // Packed as major << 24, minor << 16 and a 16-bit patch.
        { '3', (15u << 24) | (1u << 16) | 300u, "macOS 15 Sequoia (15.1.300)" },
        { 'W', (10u << 24) | 19045u, "Windows (10.0.19045)" },
        { 'D', 0x0A0000, "Windows 10.0 (10.0)" },
        { 'D', 0x060102, "Windows 10.0 (6.1)" },
        { 'Z', 0x0061, "Windows 7 (0.6)" },
        { 'Z', 0xFFFF, "Windows 7 (15.15)" },
        { 'Z', 0x10000, "Windows 7 (1.0)" },
        { 'L', 0x0E0502, "Linux" },
        { 'o', 0x110000, "Apple iOS" },
        { 'o', 17u << 24, "Apple iOS (17.0.0)" },
        { 0, 0x0E0502, "" },
    };
    for (const auto& row : table)
        EXPECT_EQ(PlatformTools::platformDescriptionWithVersion(quint8(row.constant), row.version),
                  QLatin1String(row.text))
            << row.constant << " " << row.version;
}

TEST(PlatformTools, SmartGroupList)
{
    const QList<PlatformTools::SmartGroupPlatform>& list = PlatformTools::getSmartGroupDescriptionAndPlatformList();
    ASSERT_EQ(list.size(), 41);
    EXPECT_EQ(&list, &PlatformTools::getSmartGroupDescriptionAndPlatformList());

    // In smart-group order: the rows of the table that have one, in the order listed.
    QList<const TableRow*> ordered;
    for (const TableRow& row : kRows) {
        if (row.smartGroupOrder >= 0)
            ordered.append(&row);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const TableRow* a, const TableRow* b) { return a->smartGroupOrder < b->smartGroupOrder; });
    ASSERT_EQ(ordered.size(), list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].description, QLatin1String(ordered[i]->description)) << i;
        EXPECT_EQ(list[i].constant, quint8(ordered[i]->constant)) << i;
        EXPECT_EQ(list[i].obsolete, ordered[i]->obsolete) << i;
    }
    EXPECT_EQ(list.first().description, QStringLiteral("macOS"));
    EXPECT_EQ(list[1].description, QStringLiteral("macOS (Intel)"));
    EXPECT_EQ(list[2].description, QStringLiteral("macOS (PPC)"));
    EXPECT_TRUE(list[2].obsolete);
    EXPECT_EQ(list.last().description, QStringLiteral("Windows Server 2025"));
    for (const PlatformTools::SmartGroupPlatform& entry : list)
        EXPECT_EQ(QByteArray("lwoLYA").indexOf(char(entry.constant)), -1) << entry.constant;
}

std::set<char> asSet(const QList<quint8>& constants)
{
    std::set<char> result;
    for (quint8 constant : constants)
        result.insert(char(constant));
    return result;
}

TEST(PlatformTools, ConstantAndDescriptionLists)
{
    EXPECT_EQ(asSet(PlatformTools::getMacPPCPlatformConstants()), (std::set<char> { 'X', 'g', 'b', 'd' }));
    EXPECT_EQ(PlatformTools::getMacPPCPlatformConstants().size(), 4);
    EXPECT_EQ(asSet(PlatformTools::getMacIntelPlatformConstants()),
              (std::set<char> { 'x', 'i', 'a', 'c', 'f', 'h', 'm', 'n', 'y', 'E', 's', 'e', 'v', 'k', 'r', 't', '1',
                                '2', '3', '4', '5' }));
    EXPECT_EQ(PlatformTools::getMacIntelPlatformConstants().size(), 21);
    EXPECT_EQ(asSet(PlatformTools::getWinPlatformConstants()),
              (std::set<char> { 'W', 'w', 'K', 'p', 'V', 'Z', 'B', 'C', 'D', 'z', 'F', 'G', 'H', 'I', 'j', 'q', '=' }));
    EXPECT_EQ(PlatformTools::getWinPlatformConstants().size(), 17);

    const QStringList mac = PlatformTools::getMacPlatformDescriptions();
    EXPECT_EQ(mac.size(), 22);
    EXPECT_TRUE(std::is_sorted(mac.begin(), mac.end()));
    // Case-sensitive: upper-case "Mac OS X" sorts before "macOS".
    EXPECT_EQ(mac.first(), QStringLiteral("Mac OS X 10.10 Yosemite"));
    EXPECT_EQ(mac.last(), QStringLiteral("macOS 27 Golden Gate"));
    EXPECT_FALSE(mac.contains(QStringLiteral("macOS")));

    QStringList win = PlatformTools::getWinPlatformDescriptions();
    EXPECT_EQ(win.size(), 16);
    EXPECT_TRUE(win.contains(QStringLiteral("Windows Booster")));
    EXPECT_FALSE(win.contains(QStringLiteral("Windows")));
}

TEST(PlatformTools, IconNamesAndVersions)
{
    const std::pair<char, const char*> platforms[] = {
        { 'x', ":/IDI_ICON_CLIENT_VIEW_OSX.svg" },          { 'k', ":/IDI_ICON_CLIENT_VIEW_OSX.svg" },
        { 'w', ":/IDI_ICON_CLIENT_VIEW_WIN.svg" },          { 'Y', ":/IDI_ICON_CLIENT_VIEW_ANDROID_EMM.svg" },
        { 'A', ":/IDI_ICON_CLIENT_VIEW_CHROMEBOOK.svg" },   { 'L', ":/IDI_ICON_CLIENT_VIEW_LINUX.svg" },
        { 'o', ":/IDI_ICON_CLIENT_VIEW_DEFAULT.svg" },      { 'M', ":/IDI_ICON_CLIENT_VIEW_DEFAULT.svg" },
        { '\0', ":/IDI_ICON_CLIENT_VIEW_DEFAULT.svg" },
    };
    for (const auto& [constant, name] : platforms)
        EXPECT_EQ(PlatformTools::platformPixmapName(quint8(constant)), QLatin1String(name)) << constant;

    const std::pair<const char*, const char*> devices[] = {
        { "iPad", ":/iPad_Icon.svg" },
        { "iPod", ":/iPod_Icon.svg" },
        { "iPhone", ":/iPod_Icon.svg" },
        { "Android", ":/IDI_ICON_CLIENT_VIEW_ANDROID.svg" },
        { "ChromeBook", ":/IDI_ICON_CLIENT_VIEW_CHROMEBOOK.svg" },
        { "EMM Android", ":/IDI_ICON_CLIENT_VIEW_ANDROID_EMM.svg" },
        { "AppleTV", ":/Apple_TV_Icon.svg" },
        { "Apple TV", ":/Apple_TV_Icon.svg" },
        { "VisionPro", ":/Apple_Vision_Icon.svg" },
        { "RealityDevice", ":/Apple_Vision_Icon.svg" },
        { "iphone", ":/iOS_Generic_Icon.svg" },
        { "", ":/iOS_Generic_Icon.svg" },
    };
    for (const auto& [device, name] : devices)
        EXPECT_EQ(PlatformTools::devicePixmapName(QLatin1String(device)), QLatin1String(name)) << device;
    EXPECT_EQ(PlatformTools::platformAndroid(), QStringLiteral("Android"));
    EXPECT_EQ(PlatformTools::platformEMMAndroid(), QStringLiteral("EMM Android"));
    EXPECT_EQ(PlatformTools::platformChromeBook(), QStringLiteral("ChromeBook"));

    using Version = QPair<quint32, quint32>;
    EXPECT_EQ(PlatformTools::osVersionFromPlatformConstant('r'), Version(11, 0));
    EXPECT_EQ(PlatformTools::osVersionFromPlatformConstant('k'), Version(10, 15));
    EXPECT_EQ(PlatformTools::osVersionFromPlatformConstant('W'), Version(0, 0));
    EXPECT_EQ(PlatformTools::osVersionFromPlatformConstant('M'), Version(0, 0));
}

} // namespace
