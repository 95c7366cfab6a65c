#include "core/foundation/PlatformTools.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/foundation/MachineFacts.h"
#include "core/foundation/Qstr.h"

#include <QObject>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

using Platform = gpb_client::Platform;

struct Row {
    quint8 constant;
    Platform::Type type;
    const char* description;
    std::optional<int> smartGroupOrder = std::nullopt;
    quint32 major = 0;
    quint32 minor = 0;
    bool ppc = false;
    bool obsolete = false;
    bool abstract = false;
};

PlatformTools::PlatformTable buildTable()
{
    constexpr auto MAC = Platform::MAC;
    constexpr auto WIN = Platform::WIN;
    const Row rows[] = {
        { 'x', MAC, "macOS", 0, 0, 0, false, false, true },
        { 'i', MAC, "macOS (Intel)", 1, 0, 0, false, false, true },
        { 'X', MAC, "macOS (PPC)", 2, 0, 0, true, true, true },
        { 'l', MAC, "macOS (Silicon)", std::nullopt, 0, 0, false, false, true },

        { 'g', MAC, "Mac OS X 10.3 Panther (PPC)", 3, 10, 3, true, true },
        { 'b', MAC, "Mac OS X 10.4 Tiger (PPC)", 4, 10, 4, true, true },
        { 'a', MAC, "Mac OS X 10.4 Tiger (Intel)", 5, 10, 4, false, true },
        { 'd', MAC, "Mac OS X 10.5 Leopard (PPC)", 6, 10, 5, true, true },
        { 'c', MAC, "Mac OS X 10.5 Leopard (Intel)", 7, 10, 5, false, true },
        { 'f', MAC, "Mac OS X 10.6 Snow Leopard", 8, 10, 6, false, true },
        { 'h', MAC, "Mac OS X 10.7 Lion", 9, 10, 7 },
        { 'm', MAC, "Mac OS X 10.8 Mountain Lion", 10, 10, 8 },
        { 'n', MAC, "Mac OS X 10.9 Mavericks", 11, 10, 9 },
        { 'y', MAC, "Mac OS X 10.10 Yosemite", 12, 10, 10 },
        { 'E', MAC, "Mac OS X 10.11 ElCapitan", 13, 10, 11 },
        { 's', MAC, "macOS 10.12 Sierra", 14, 10, 12 },
        { 'e', MAC, "macOS 10.13 High Sierra", 15, 10, 13 },
        { 'v', MAC, "macOS 10.14 Mojave", 16, 10, 14 },
        { 'k', MAC, "macOS 10.15 Catalina", 17, 10, 15 },
        { 'r', MAC, "macOS 11 Big Sur", 18, 11 },
        { 't', MAC, "macOS 12 Monterey", 19, 12 },
        { '1', MAC, "macOS 13 Ventura", 20, 13 },
        { '2', MAC, "macOS 14 Sonoma", 21, 14 },
        { '3', MAC, "macOS 15 Sequoia", 22, 15 },
        { '4', MAC, "macOS 26 Tahoe", 23, 26 },
        { '5', MAC, "macOS 27 Golden Gate", 24, 27 },

        { 'W', WIN, "Windows", 25, 0, 0, false, false, true },
        { 'w', WIN, "Windows Booster" },
        { 'K', WIN, "Windows 2000", 26 },
        { 'p', WIN, "Windows XP", 27 },
        { 'V', WIN, "Windows Vista", 28 },
        { 'Z', WIN, "Windows 7", 29 },
        { 'B', WIN, "Windows 8", 30 },
        { 'C', WIN, "Windows 8.1", 31 },
        { 'D', WIN, "Windows 10.0", 32 },
        { 'z', WIN, "Windows 11.0", 33 },
        { 'F', WIN, "Windows Server 2008 R2", 34 },
        { 'G', WIN, "Windows Server 2012", 35 },
        { 'H', WIN, "Windows Server 2012 R2", 36 },
        { 'I', WIN, "Windows Server 2016", 37 },
        { 'j', WIN, "Windows Server 2019", 38 },
        { 'q', WIN, "Windows Server 2022", 39 },
        { '=', WIN, "Windows Server 2025", 40 },

        { 'o', Platform::IOS, "Apple iOS" },
        { 'L', Platform::LINUX, "Linux", std::nullopt, 0, 0, false, false, true },
        { 'Y', Platform::ANDROID_EMM, "Android" },
        { 'A', Platform::CHROMEOS, "ChromeOS" },
    };

    PlatformTools::PlatformTable table;
    table.reserve(std::size(rows));
    for (const Row& row : rows) {
        Platform record;
        record.set_constant(row.constant);
        record.set_type(row.type);
        record.set_description(row.description);
        if (row.smartGroupOrder)
            record.set_smartgroup_order(*row.smartGroupOrder);
        if (row.major)
            record.set_major_version(row.major);
        if (row.minor)
            record.set_minor_version(row.minor);
        if (row.ppc)
            record.set_ppc(true);
        if (row.obsolete)
            record.set_is_obsolete(true);
        if (row.abstract)
            record.set_is_abstract(true);
        table.insert(row.constant, record);
    }
    // The family rows name these two explicitly.
    for (quint8 family : { PlatformTools::mac(), PlatformTools::macIntel(), PlatformTools::macSilicon() }) {
        table[family].set_ppc(false);
        table[family].set_is_obsolete(false);
    }
    return table;
}

QList<quint8> constantsWhere(bool (*accept)(const Platform&))
{
    QList<quint8> constants;
    const PlatformTools::PlatformTable& table = PlatformTools::supportedPlatforms();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (accept(it.value()))
            constants.append(it.key());
    }
    return constants;
}

// Descriptions of the rows of the type that name one version, not a family.
QStringList versionRowDescriptions(Platform::Type type)
{
    QStringList descriptions;
    for (const Platform& row : PlatformTools::supportedPlatforms()) {
        if (row.type() == type && !row.is_abstract())
            descriptions.append(QString::fromStdString(row.description()));
    }
    return descriptions;
}

} // namespace

QString PlatformTools::platformAndroid()
{
    return QStringLiteral("Android");
}

QString PlatformTools::platformEMMAndroid()
{
    return QStringLiteral("EMM Android");
}

QString PlatformTools::platformChromeBook()
{
    return QStringLiteral("ChromeBook");
}

const PlatformTools::PlatformTable& PlatformTools::supportedPlatforms()
{
    static const PlatformTable table = buildTable();
    return table;
}

const gpb_client::Platform& PlatformTools::platform(quint8 constant)
{
    const PlatformTable& table = supportedPlatforms();
    const auto it = table.constFind(constant);
    if (it != table.cend())
        return it.value();
    static const gpb_client::Platform missing;
    return missing;
}

quint8 PlatformTools::macPlatformConstantForVersion(quint32 major, quint32 minor)
{
    static constexpr char kTenFiveOnwards[] = "cfhmnyEsevkr";
    switch (major) {
    case 10:
        if (minor >= 5 && minor <= 16)
            return quint8(kTenFiveOnwards[minor - 5]);
        return macIntel();
    case 11:
        return 'r';
    case 12:
        return 't';
    case 13:
        return '1';
    case 14:
        return '2';
    case 15:
        return '3';
    case 26:
        return '4';
    case 27:
        return '5';
    default:
        return macIntel();
    }
}

quint8 PlatformTools::winPlatformConstantForVersion(quint32 major, quint32 minor, bool server,
                                                    const QString& productName)
{
    switch (major) {
    case 5:
        return 'p';
    case 6:
        if (minor == 0)
            return 'V';
        if (minor == 1)
            return server ? 'F' : 'Z';
        if (minor == 2)
            return server ? 'G' : 'B';
        return server ? 'H' : 'C';
    case 10:
        if (!server)
            return productName.contains(QLatin1String("Windows 11"), Qt::CaseInsensitive) ? 'z' : 'D';
        if (productName.contains(QLatin1String("Windows Server 2025"), Qt::CaseInsensitive))
            return '=';
        if (productName.contains(QLatin1String("Windows Server 2022"), Qt::CaseInsensitive))
            return 'q';
        return 'j';
    default:
        return windows();
    }
}

bool PlatformTools::checkPlatformConstantWithType(quint8 constant, gpb_client::Platform_Type type)
{
    return constant != noPlatform() && platform(constant).type() == type;
}

bool PlatformTools::isPlatformMac(quint8 constant)
{
    return checkPlatformConstantWithType(constant, Platform::MAC);
}

bool PlatformTools::isPlatformWin(quint8 constant)
{
    return checkPlatformConstantWithType(constant, Platform::WIN);
}

bool PlatformTools::isPlatformLinux(quint8 constant)
{
    return checkPlatformConstantWithType(constant, Platform::LINUX);
}

bool PlatformTools::isPlatformIOS(quint8 constant)
{
    return checkPlatformConstantWithType(constant, Platform::IOS);
}

bool PlatformTools::isPlatformAndroidEMM(quint8 constant)
{
    return checkPlatformConstantWithType(constant, Platform::ANDROID_EMM);
}

bool PlatformTools::isPlatformChromeOS(quint8 constant)
{
    return checkPlatformConstantWithType(constant, Platform::CHROMEOS);
}

bool PlatformTools::isPlatformMobile(quint8 constant)
{
    return isPlatformIOS(constant) || isPlatformAndroidEMM(constant);
}

bool PlatformTools::isPlatformDesktop(quint8 constant)
{
    return isPlatformMac(constant) || isPlatformWin(constant) || isPlatformLinux(constant);
}

QString PlatformTools::platformDescription(quint8 constant, const QString& deviceType)
{
    if (constant == noPlatform())
        return QString();
    if (isPlatformIOS(constant)) {
        if (deviceTypeIsAppleTv(deviceType))
            return QStringLiteral("Apple tvOS");
        if (deviceTypeIsAppleVision(deviceType))
            return QStringLiteral("Apple visionOS");
    }
    return QString::fromStdString(platform(constant).description());
}

QString PlatformTools::platformDescriptionWithVersion(quint8 constant, quint32 version)
{
    QString text = platformDescription(constant, QString());
    if (version == 0)
        return text;
    if (version >= (1u << 24))
        return text
            + qstr(QObject::tr(" (%2.%3.%4)"), version >> 24, (version >> 16) & 0xFF, version & 0xFFFF);
    if (isPlatformWin(constant)) {
        if (version > 0xFFFF)
            return text + qstr(QObject::tr(" (%1.%2)"), version >> 16, (version >> 8) & 0xFF);
        return text + qstr(QObject::tr(" (%1.%2)"), (version >> 8) & 0xF, (version >> 4) & 0xF);
    }
    if (isPlatformMac(constant))
        return text
            + qstr(QObject::tr(" (%1.%2.%3)"), version >> 16, (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

QString PlatformTools::platformDescriptionMac()
{
    return platformDescription(mac(), QString());
}

QString PlatformTools::platformDescriptionMacIntel()
{
    return platformDescription(macIntel(), QString());
}

QString PlatformTools::platformDescriptionMacPPC()
{
    return platformDescription(macPPC(), QString());
}

QString PlatformTools::platformDescriptionMacSilicon()
{
    return platformDescription(macSilicon(), QString());
}

QString PlatformTools::platformDescriptionWin()
{
    return platformDescription(windows(), QString());
}

bool PlatformTools::deviceTypeIsAppleTv(const QString& deviceType)
{
    return deviceType == QLatin1String("Apple TV") || deviceType == QLatin1String("AppleTV");
}

bool PlatformTools::deviceTypeIsAppleVision(const QString& deviceType)
{
    return deviceType == QLatin1String("RealityDevice") || deviceType == QLatin1String("VisionPro");
}

const QList<PlatformTools::SmartGroupPlatform>& PlatformTools::getSmartGroupDescriptionAndPlatformList()
{
    static const QList<SmartGroupPlatform> list = [] {
        QList<const Platform*> rows;
        const PlatformTable& table = supportedPlatforms();
        for (const Platform& row : table) {
            if (row.has_smartgroup_order())
                rows.append(&row);
        }
        std::sort(rows.begin(), rows.end(), [](const Platform* a, const Platform* b) {
            return a->smartgroup_order() < b->smartgroup_order();
        });
        QList<SmartGroupPlatform> result;
        result.reserve(rows.size());
        for (const Platform* row : rows)
            result.append({ QString::fromStdString(row->description()), quint8(row->constant()), row->is_obsolete() });
        return result;
    }();
    return list;
}

QStringList PlatformTools::getMacPlatformDescriptions()
{
    QStringList descriptions = versionRowDescriptions(Platform::MAC);
    descriptions.sort(Qt::CaseSensitive);
    return descriptions;
}

QStringList PlatformTools::getWinPlatformDescriptions()
{
    return versionRowDescriptions(Platform::WIN);
}

const QList<quint8>& PlatformTools::getMacIntelPlatformConstants()
{
    static const QList<quint8> constants = constantsWhere([](const Platform& row) {
        return row.type() == Platform::MAC && !row.ppc() && row.constant() != macSilicon();
    });
    return constants;
}

const QList<quint8>& PlatformTools::getMacPPCPlatformConstants()
{
    static const QList<quint8> constants
        = constantsWhere([](const Platform& row) { return row.type() == Platform::MAC && row.ppc(); });
    return constants;
}

const QList<quint8>& PlatformTools::getWinPlatformConstants()
{
    static const QList<quint8> constants
        = constantsWhere([](const Platform& row) { return row.type() == Platform::WIN; });
    return constants;
}

QString PlatformTools::platformPixmapName(quint8 constant)
{
    switch (platform(constant).type()) {
    case Platform::MAC:
        return QStringLiteral(":/IDI_ICON_CLIENT_VIEW_OSX.svg");
    case Platform::WIN:
        return QStringLiteral(":/IDI_ICON_CLIENT_VIEW_WIN.svg");
    case Platform::ANDROID_EMM:
        return QStringLiteral(":/IDI_ICON_CLIENT_VIEW_ANDROID_EMM.svg");
    case Platform::CHROMEOS:
        return QStringLiteral(":/IDI_ICON_CLIENT_VIEW_CHROMEBOOK.svg");
    case Platform::LINUX:
        return QStringLiteral(":/IDI_ICON_CLIENT_VIEW_LINUX.svg");
    default:
        return QStringLiteral(":/IDI_ICON_CLIENT_VIEW_DEFAULT.svg");
    }
}

QString PlatformTools::devicePixmapName(const QString& deviceType)
{
    if (deviceType == QLatin1String("iPad"))
        return QStringLiteral(":/iPad_Icon.svg");
    if (deviceType == QLatin1String("iPod") || deviceType == QLatin1String("iPhone"))
        return QStringLiteral(":/iPod_Icon.svg");
    if (deviceType == platformAndroid())
        return QStringLiteral(":/IDI_ICON_CLIENT_VIEW_ANDROID.svg");
    if (deviceType == platformChromeBook())
        return QStringLiteral(":/IDI_ICON_CLIENT_VIEW_CHROMEBOOK.svg");
    if (deviceType == platformEMMAndroid())
        return QStringLiteral(":/IDI_ICON_CLIENT_VIEW_ANDROID_EMM.svg");
    if (deviceTypeIsAppleTv(deviceType))
        return QStringLiteral(":/Apple_TV_Icon.svg");
    if (deviceTypeIsAppleVision(deviceType))
        return QStringLiteral(":/Apple_Vision_Icon.svg");
    return QStringLiteral(":/iOS_Generic_Icon.svg");
}

QPair<quint32, quint32> PlatformTools::osVersionFromPlatformConstant(quint8 constant)
{
    const Platform& row = platform(constant);
    return { row.major_version(), row.minor_version() };
}

QString PlatformTools::getWindowsVersionFromConstant(quint8 constant)
{
    if (!isPlatformWin(constant))
        return QString();
    if (constant == 'z' || constant == '=')
        return QStringLiteral("11.0");
    static const QRegularExpression pattern(QStringLiteral("\\d+\\.\\d+"));
    const BV::MachineFacts::SystemVersion running = BV::MachineFacts::current().systemVersion();
    return pattern.match(qstr("%1.%2", running.major, running.minor)).captured(0);
}

QString PlatformTools::clientOsType(quint8 constant)
{
    if (isPlatformMac(constant))
        return QStringLiteral("OSX");
    if (isPlatformWin(constant))
        return QStringLiteral("WIN");
    return QString();
}
