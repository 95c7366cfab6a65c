#include "QtClient/policies/PolicyManager.h"
#include "QtClient/policies/PolicyPayloads.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <sys/stat.h>

namespace {

struct FieldCase {
    const char* name;
    QJsonObject before;
    QVariantMap payload;
    QJsonObject after;
    bool changed;
};

// One key of the object through the rule, for every case, with the payload's key and accessors.
template <typename T>
void checkFieldRule(const std::vector<FieldCase>& cases, bool (KioskPayload::*has)() const,
                    T (KioskPayload::*get)() const)
{
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject object = c.before;
        bool changed = false;
        updateSettingsField(object, "key", KioskPayload(c.payload), has, get, changed);
        EXPECT_EQ(object, c.after);
        EXPECT_EQ(changed, c.changed);
    }
}

TEST(KioskSettings, FieldRule)
{
    const QJsonObject empty;
    checkFieldRule<QString>(
        {
            { "added", empty, { { "app_name", "Store" } }, { { "key", "Store" } }, true },
            { "equal", { { "key", "Store" } }, { { "app_name", "Store" } }, { { "key", "Store" } }, false },
            { "replaced", { { "key", "Old" } }, { { "app_name", "Store" } }, { { "key", "Store" } }, true },
            { "empty text is written", empty, { { "app_name", "" } }, { { "key", "" } }, true },
            { "number equal as text", { { "key", 5 } }, { { "app_name", "5" } }, { { "key", 5 } }, false },
            { "removed", { { "key", "Store" } }, {}, empty, true },
            { "absent stays absent", empty, {}, empty, false },
        },
        &KioskPayload::has_app_name, &KioskPayload::app_name);
    checkFieldRule<bool>(
        {
            { "string true equals true", { { "key", "true" } }, { { "use_color_tray_icon", true } }, { { "key", "true" } }, false },
            { "false replaced", { { "key", false } }, { { "use_color_tray_icon", true } }, { { "key", true } }, true },
            { "false added", empty, { { "use_color_tray_icon", false } }, { { "key", false } }, true },
        },
        &KioskPayload::has_use_color_tray_icon, &KioskPayload::use_color_tray_icon);
}

class KioskSettingsFile : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = bvtest::testPath("bundle/custom");
        m_settings = m_folder + "/settings.json";
        qputenv("BVCLD_KIOSK_SETTINGS_PATH", m_settings.toUtf8());
        QDir().mkpath(bvtest::testPath("bundle"));
    }
    void TearDown() override { qunsetenv("BVCLD_KIOSK_SETTINGS_PATH"); }

    QJsonObject settings() const { return QJsonDocument::fromJson(bvtest::readFile(m_settings)).object(); }
    QString image(const char* name) const { return m_folder + "/" + name; }
    static ino_t inode(const QString& path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    }
    static int mode(const QString& path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }

    QString m_folder;
    QString m_settings;
};

const QVariantMap kBranding {
    { "app_name", "Store" },
    { "app_logo_filename", "logo.png" },
    { "app_logo", QByteArray("PNG bytes").toBase64() },
    { "theme_color", "#336699" },
    { "use_color_tray_icon", true },
    { "win_shortcut_icon_filename", "shortcut.ico" },
    { "win_shortcut_icon", QByteArray("ICO bytes").toBase64() },
};

TEST_F(KioskSettingsFile, TheSamePayloadWritesTheSettingsOnceAndTheImagesEveryTime)
{
    bvtest::LogCapture log;
    PolicyManager manager;
    manager.applyKioskPolicy(nullptr);
    const KioskPayload payload(kBranding);
    manager.applyKioskPolicy(&payload);

    const QJsonObject expected { { "kiosk_app_name", "Store" },       { "kiosk_app_logo_filename", "logo.png" },
                                 { "primary_color", "#336699" },      { "use_color_tray_icon", true },
                                 { "win_shortcut_icon_filename", "shortcut.ico" } };
    EXPECT_EQ(settings(), expected);
    // Indented with four spaces, keys sorted.
    EXPECT_TRUE(bvtest::readFile(m_settings).startsWith("{\n    \"kiosk_app_logo_filename\": \"logo.png\",\n"));
    EXPECT_EQ(bvtest::readFile(image("logo_image")), "PNG bytes");
    EXPECT_EQ(bvtest::readFile(image("shortcut.ico")), "ICO bytes");
    EXPECT_EQ(mode(m_folder), 0755);
    EXPECT_EQ(mode(m_settings), 0644);
    EXPECT_EQ(mode(image("logo_image")), 0644);

    const ino_t settingsFile = inode(m_settings);
    const ino_t logoFile = inode(image("logo_image"));
    manager.applyKioskPolicy(&payload);
    EXPECT_EQ(inode(m_settings), settingsFile);
    // A new file renamed over the old one: never rewritten in place.
    EXPECT_NE(inode(image("logo_image")), logoFile);
    EXPECT_EQ(log.text().count("[updateSettingsFile] Kiosk settings were updated from policy"), 1);
    // Nothing but the three files is left in the folder.
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden),
              QStringList({ "logo_image", "settings.json", "shortcut.ico" }));
}

TEST_F(KioskSettingsFile, KeysOfOthersSurviveAndMissingPayloadKeysGo)
{
    QDir().mkpath(m_folder);
    ASSERT_TRUE(bvtest::writeFile(image("logo_image"), "old logo"));
    ASSERT_TRUE(bvtest::writeFile(image("shortcut.ico"), "old icon"));
    PolicyManager manager;
    ASSERT_TRUE(bvtest::writeFile(m_settings, R"({"added_by_hand": [1, 2], "primary_color": "#000000",
                                                  "use_color_tray_icon": "true"})"));
    // A logo without its file name is no logo.
    const KioskPayload payload(QVariantMap { { "app_name", "Store" }, { "app_logo", QByteArray("x").toBase64() },
                                             { "use_color_tray_icon", true } });
    manager.applyKioskPolicy(&payload);
    EXPECT_EQ(settings(), (QJsonObject { { "added_by_hand", QJsonArray { 1, 2 } },
                                         { "kiosk_app_name", "Store" },
                                         { "use_color_tray_icon", "true" } }));
    EXPECT_FALSE(QFileInfo::exists(image("logo_image")));
    EXPECT_FALSE(QFileInfo::exists(image("shortcut.ico")));

    // Without a kiosk payload only the settings go.
    const KioskPayload withIcon(QVariantMap { { "win_shortcut_icon", QByteArray("i").toBase64() },
                                              { "win_shortcut_icon_filename", "s.ico" } });
    manager.applyKioskPolicy(&withIcon);
    manager.applyKioskPolicy(nullptr);
    EXPECT_FALSE(QFileInfo::exists(m_settings));
    EXPECT_EQ(bvtest::readFile(image("shortcut.ico")), "i");
}

TEST_F(KioskSettingsFile, AnUnusableSettingsFileCountsAsEmpty)
{
    const KioskPayload payload(QVariantMap { { "app_name", "Store" } });
    const QJsonObject daemonsOnly { { "kiosk_app_name", "Store" } };
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
    };
    const std::vector<Case> cases {
        { "malformed", [](const QString& path) { bvtest::writeFile(path, R"({"hand": 1,)"); } },
        { "an array", [](const QString& path) { bvtest::writeFile(path, R"([{"hand": 1}])"); } },
        { "larger than 1 MiB",
          [](const QString& path) {
              bvtest::writeFile(path, "{\"hand\": \"" + QByteArray(1024 * 1024, 'x') + "\"}");
          } },
        // Opening a FIFO for reading would wait for a writer for ever.
        { "a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0); } },
    };
    PolicyManager manager;
    QDir().mkpath(m_folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_settings);
        c.make(m_settings);
        manager.applyKioskPolicy(&payload);
        EXPECT_EQ(settings(), daemonsOnly);
        EXPECT_TRUE(QFileInfo(m_settings).isFile());
    }
}

} // namespace
