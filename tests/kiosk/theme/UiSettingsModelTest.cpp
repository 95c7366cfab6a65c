// The kiosk's branding: colour texts, the settings object and its equality, the settings file
// in the custom folder with its faults, the light theme and the fixed palette.

#include "kiosk/theme/LightTheme.h"
#include "kiosk/theme/UiSettingsModel.h"

#include "tests/kiosk/KioskTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/stat.h>

using kiosk::UiSettingsModel;
using kiosktest::RecordedLog;

namespace {

struct HexCase {
    const char* text;
    bool valid;
    // ARGB; the default colour for text that is not valid.
    quint32 color;
};

TEST(UiSettingsColours, HexTextsWithAndWithoutAlphaAndBadValues)
{
    const HexCase cases[] = {
        { "#abc", true, 0xFFAABBCC },
        { "#ABC", true, 0xFFAABBCC },
        { "#0AF8", true, 0x8800AAFF },
        { "#0465DA", true, 0xFF0465DA },
        { "#AABBCC44", true, 0x44AABBCC },
        { "#AABBCC80", true, 0x80AABBCC },
        { "#aabbcc00", true, 0x00AABBCC },
        { "AABBCC", false, 0xFF0465DA },
        { "#ABCDE", false, 0xFF0465DA },
        { "#AB", false, 0xFF0465DA },
        { "#ABCDEF123", false, 0xFF0465DA },
        { "#GGHHII", false, 0xFF0465DA },
        { "##ABC", false, 0xFF0465DA },
        { "#ABC ", false, 0xFF0465DA },
        { "", false, 0xFF0465DA },
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(kiosk::isValidHex(text), c.valid);
        const UiSettingsModel model = UiSettingsModel::fromJson(QJsonObject { { QStringLiteral("primary_color"), text } });
        EXPECT_EQ(model.primaryColor.rgba(), c.color);
    }
    EXPECT_FALSE(kiosk::isValidHex(std::nullopt));
    EXPECT_EQ(kiosk::shortToFullHexColor(QStringLiteral("#0AF")), QStringLiteral("#00AAFF"));
    EXPECT_EQ(kiosk::shortToFullHexColor(QStringLiteral("#0465DA")), QStringLiteral("#0465DA"));
}

TEST(UiSettingsModelTest, KeysOverrideDefaultsAndTheTrayFlagAloneDoesNotMakeSettingsDiffer)
{
    const UiSettingsModel defaults = kiosk::defaultUiSettingsData();
    EXPECT_EQ(defaults.kioskAppName, QStringLiteral("Brevane Kiosk"));
    EXPECT_EQ(defaults.primaryColor.rgba(), 0xFF0465DAu);
    EXPECT_FALSE(defaults.useColorTrayIcon);
    EXPECT_EQ(defaults.trayIconMacos, QStringLiteral("assets/images/tray-icon-macos.png"));

    const UiSettingsModel branded = UiSettingsModel::fromJson(QJsonObject {
        { QStringLiteral("primary_color"), QStringLiteral("#123456") },
        { QStringLiteral("kiosk_app_name"), QStringLiteral("Self Service") },
        { QStringLiteral("kiosk_app_logo_filename"), QStringLiteral("logo.png") },
        { QStringLiteral("logo_image"), QStringLiteral("iVBORw0KGgo=") },
        { QStringLiteral("use_color_tray_icon"), true },
        // The asset paths are fixed, whatever the file says.
        { QStringLiteral("tray_icon_macos"), QStringLiteral("elsewhere.png") },
        { QStringLiteral("win_shortcut_icon_filename"), QStringLiteral("ignored.ico") },
        { QStringLiteral("kiosk_app_name_unused"), 5 },
    });
    EXPECT_EQ(branded.primaryColor.rgba(), 0xFF123456u);
    EXPECT_EQ(branded.kioskAppName, QStringLiteral("Self Service"));
    EXPECT_EQ(branded.kioskAppLogoFilename, QStringLiteral("logo.png"));
    EXPECT_EQ(branded.logoImage, QStringLiteral("iVBORw0KGgo="));
    EXPECT_TRUE(branded.useColorTrayIcon);
    EXPECT_EQ(branded.trayIconMacos, defaults.trayIconMacos);

    // Null values keep the defaults.
    const UiSettingsModel nulls = UiSettingsModel::fromJson(QJsonObject {
        { QStringLiteral("kiosk_app_name"), QJsonValue::Null }, { QStringLiteral("primary_color"), QJsonValue::Null } });
    EXPECT_EQ(nulls, defaults);

    UiSettingsModel colourTray = defaults;
    colourTray.useColorTrayIcon = true;
    EXPECT_EQ(colourTray, defaults);
    UiSettingsModel renamed = defaults;
    renamed.kioskAppName = QStringLiteral("Other");
    EXPECT_FALSE(renamed == defaults);
    UiSettingsModel recoloured = defaults;
    recoloured.primaryColor = QColor::fromRgba(0x800465DA);
    EXPECT_FALSE(recoloured == defaults);
}

class UiSettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = bvtest::testPath(QStringLiteral("custom"));
        QDir().mkpath(folder);
        setenv(kiosk::kKioskCustomDirVariable, QFile::encodeName(folder).constData(), 1);
        log = RecordedLog::attach();
    }
    void TearDown() override { kiosk::KioskLogger::instance().removeOutput(log); }

    void write(const QByteArray& bytes)
    {
        QFile file(folder + QStringLiteral("/settings.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::optional<UiSettingsModel> read()
    {
        QFuture<std::optional<UiSettingsModel>> future = kiosk::getUiSettingsFromFile();
        EXPECT_TRUE(kiosktest::waitFor(future));
        return future.result();
    }

    QString folder;
    std::shared_ptr<RecordedLog> log;
};

TEST_F(UiSettingsFileTest, TheFileIsReadFromTheCustomFolderBesideTheLogo)
{
    EXPECT_EQ(kiosk::getUiSettingsFilePath(), folder + QStringLiteral("/settings.json"));
    EXPECT_EQ(kiosk::getLogoFilePath(), folder + QStringLiteral("/logo_image"));
    write(R"({"kiosk_app_name": "Campus Apps", "primary_color": "#abc"})");
    const std::optional<UiSettingsModel> settings = read();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->kioskAppName, QStringLiteral("Campus Apps"));
    EXPECT_EQ(settings->primaryColor.rgba(), 0xFFAABBCCu);
    EXPECT_TRUE(log->records.isEmpty());

    // Only the tray flag: every other default, and a colour tray icon.
    write(R"({"use_color_tray_icon": true})");
    const std::optional<UiSettingsModel> trayOnly = read();
    ASSERT_TRUE(trayOnly);
    EXPECT_TRUE(trayOnly->useColorTrayIcon);
    EXPECT_EQ(trayOnly->kioskAppName, QStringLiteral("Brevane Kiosk"));
    EXPECT_EQ(trayOnly->primaryColor.rgba(), 0xFF0465DAu);
}

TEST_F(UiSettingsFileTest, WithoutASetFolderTheCustomFolderIsBesideTheExecutable)
{
    unsetenv(kiosk::kKioskCustomDirVariable);
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    EXPECT_EQ(kiosk::getUiSettingsFilePath(), QFileInfo(executable).absolutePath() + QStringLiteral("/custom/settings.json"));
}

TEST_F(UiSettingsFileTest, EveryBadFileGivesNoneWithOneWarning)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* warning;
    };
    const QString path = folder + QStringLiteral("/settings.json");
    const Case cases[] = {
        { "missing", [] {}, "Cannot read UI settings file" },
        { "a folder", [&] { QDir().mkpath(path); }, "Cannot read UI settings file" },
        // A FIFO would block a plain read for ever.
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
          "Cannot read UI settings file" },
        { "over 1 MiB", [&] { write("{\"kiosk_app_name\": \"" + QByteArray(1024 * 1024, 'a') + "\"}"); },
          "Cannot read UI settings file" },
        { "not JSON", [&] { write("{kiosk_app_name: x"); }, "Cannot parse UI settings file" },
        { "empty", [&] { write(""); }, "Cannot parse UI settings file" },
        { "not an object", [&] { write("[1, 2]"); }, "Cannot parse UI settings file" },
        { "not UTF-8", [&] { write("{\"kiosk_app_name\": \"\xff\xfe\"}"); }, "Cannot parse UI settings file" },
        { "a name of the wrong type", [&] { write(R"({"kiosk_app_name": 5})"); }, "Cannot parse UI settings file" },
        { "a flag of the wrong type", [&] { write(R"({"use_color_tray_icon": "yes"})"); },
          "Cannot parse UI settings file" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        QDir(path).removeRecursively();
        log->clear();
        c.prepare();
        EXPECT_FALSE(read().has_value());
        EXPECT_EQ(log->lines(), QStringList { QStringLiteral("WARNING ") + QLatin1String(c.warning) });
    }
}

TEST(LightThemeTest, ThePrimaryColourIsKeptAndTheFixedColoursSurroundIt)
{
    const kiosk::KioskTheme theme = kiosk::LightTheme(QColor::fromRgba(0xFF0465DA)).theme();
    EXPECT_EQ(theme.colorScheme.primary.rgba(), 0xFF0465DAu);
    EXPECT_EQ(theme.colorScheme.secondary.rgba(), 0xFF858585u);
    EXPECT_EQ(theme.colorScheme.error.rgba(), 0xFFD9072Bu);
    EXPECT_EQ(theme.colorScheme.tertiary.rgba(), 0xFFE2DDDDu);
    EXPECT_EQ(theme.colorScheme.surface.rgba(), 0xFFFAFAFAu);
    EXPECT_EQ(theme.colorScheme.surfaceContainerHigh.rgba(), 0xFFFAFAFAu);
    EXPECT_FALSE(theme.colorScheme.surfaceTint.isValid());
    EXPECT_EQ(theme.scaffoldBackground.rgba(), 0xFFFAFAFAu);
    EXPECT_EQ(theme.elevatedButton.background.rgba(), 0xFF0465DAu);
    EXPECT_EQ(theme.elevatedButton.disabledBackground.rgba(), 0xFFE2DDDDu);
    EXPECT_EQ(theme.elevatedButton.disabledForeground.rgba(), 0xFF858585u);
    EXPECT_EQ(theme.elevatedButton.cornerRadius, 8);
    EXPECT_EQ(theme.textSizes.titleLarge, 18);
    EXPECT_EQ(theme.textSizes.bodySmall, 12);
    EXPECT_EQ(theme.customColors, kiosk::CustomColors());

    // The seed's tones keep its hue: a light container, a dark text colour on it.
    EXPECT_GT(theme.colorScheme.primaryContainer.lightnessF(), 0.85);
    EXPECT_LT(theme.colorScheme.onPrimaryContainer.lightnessF(), 0.15);
    EXPECT_NEAR(theme.colorScheme.primaryContainer.hslHueF(), QColor::fromRgba(0xFF0465DA).hslHueF(), 0.01);

    // The family asked for, and the system's sans serif where it is not installed.
    const QFont font = theme.font(14);
    EXPECT_EQ(font.families().value(0), QStringLiteral("IBMPlexSans"));
    EXPECT_EQ(font.styleHint(), QFont::SansSerif);
    EXPECT_EQ(font.pixelSize(), 14);
}

TEST(LightThemeTest, ButtonTextIsWhiteOnADarkPrimaryColourAndBlackOnALightOne)
{
    const struct {
        quint32 primary;
        quint32 text;
    } cases[] = {
        { 0xFF0465DA, 0xFFFFFFFF }, { 0xFF000000, 0xFFFFFFFF }, { 0xFF7F1D1D, 0xFFFFFFFF },
        { 0xFFFFEB3B, 0xFF000000 }, { 0xFFFFFFFF, 0xFF000000 }, { 0xFF8BC34A, 0xFF000000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::number(c.primary, 16).toStdString());
        const kiosk::KioskTheme theme = kiosk::LightTheme(QColor::fromRgba(c.primary)).theme();
        EXPECT_EQ(theme.elevatedButton.foreground.rgba(), c.text);
        EXPECT_EQ(theme.colorScheme.onPrimary.rgba(), c.text);
    }
}

TEST(CustomColorsTest, LerpMovesEveryColourAndWithoutAnOtherPaletteKeepsThisOne)
{
    const kiosk::CustomColors base;
    kiosk::CustomColors other;
    other.warning = QColor::fromRgba(0x00000000);
    other.shimmerHighlight = QColor::fromRgba(0xFFFFFFFF);

    EXPECT_EQ(base.lerp(nullptr, 0.5), base);
    EXPECT_EQ(base.lerp(&other, 0.0), base);
    EXPECT_EQ(base.lerp(&other, 1.0), other);
    const kiosk::CustomColors half = base.lerp(&other, 0.5);
    // 0xFFEFAF41 half way to 0x00000000.
    EXPECT_EQ(half.warning.rgba(), 0x80785821u);
    EXPECT_EQ(half.shimmerHighlight.rgba(), 0xFFF6F6F6u);
    EXPECT_EQ(half.alert, base.alert);
}

} // namespace
